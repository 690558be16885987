/* A stand-in for the OpenImageDenoise 2 library whose filter always fails when it runs: every
 * object can be made and set up, and executing a filter leaves an error on its device. The job
 * tests load it in place of the real library, through the library path, to see a failing
 * denoiser end a job. */
#include <stdbool.h>
#include <stddef.h>

static int pending; /* 0: no error; otherwise the OIDN error code "unknown" */
static int object;  /* what every handle points to */

void* oidnNewDevice(int type) {
    (void)type;
    return &object;
}
void oidnCommitDevice(void* device) { (void)device; }
int oidnGetDeviceError(void* device, const char** message) {
    (void)device;
    const int error = pending;
    pending = 0;
    if (message) *message = error ? "the denoiser stand-in always fails" : NULL;
    return error;
}
void* oidnNewSharedBuffer(void* device, void* ptr, size_t byteSize) {
    (void)device, (void)ptr, (void)byteSize;
    return &object;
}
void* oidnNewFilter(void* device, const char* type) {
    (void)device, (void)type;
    return &object;
}
void oidnSetFilterImage(void* filter, const char* name, void* buffer, int format, size_t width, size_t height,
                        size_t byteOffset, size_t pixelByteStride, size_t rowByteStride) {
    (void)filter, (void)name, (void)buffer, (void)format, (void)width, (void)height, (void)byteOffset,
        (void)pixelByteStride, (void)rowByteStride;
}
void oidnSetFilterBool(void* filter, const char* name, bool value) { (void)filter, (void)name, (void)value; }
void oidnSetFilterInt(void* filter, const char* name, int value) { (void)filter, (void)name, (void)value; }
void oidnCommitFilter(void* filter) { (void)filter; }
void oidnExecuteFilter(void* filter) {
    (void)filter;
    pending = 1;
}
void oidnReleaseFilter(void* filter) { (void)filter; }
void oidnReleaseBuffer(void* buffer) { (void)buffer; }
void oidnReleaseDevice(void* device) { (void)device; }
