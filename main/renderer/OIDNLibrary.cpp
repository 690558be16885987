#include "OIDNLibrary.h"

#include <dlfcn.h>

namespace kestrava {
namespace {

template <typename F>
bool resolve(void* handle, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    return fn != nullptr;
}

const OIDNLibrary* open() {
    void* handle = dlopen("libOpenImageDenoise.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static OIDNLibrary lib;
    bool ok =
        resolve(handle, "oidnNewDevice", lib.newDevice) && resolve(handle, "oidnCommitDevice", lib.commitDevice) &&
        resolve(handle, "oidnGetDeviceError", lib.getDeviceError) &&
        resolve(handle, "oidnNewSharedBuffer", lib.newSharedBuffer) &&
        resolve(handle, "oidnNewFilter", lib.newFilter) && resolve(handle, "oidnSetFilterImage", lib.setFilterImage) &&
        resolve(handle, "oidnSetFilterBool", lib.setFilterBool) &&
        resolve(handle, "oidnCommitFilter", lib.commitFilter) &&
        resolve(handle, "oidnExecuteFilter", lib.executeFilter) &&
        resolve(handle, "oidnReleaseFilter", lib.releaseFilter) &&
        resolve(handle, "oidnReleaseBuffer", lib.releaseBuffer) &&
        resolve(handle, "oidnReleaseDevice", lib.releaseDevice);
    if (!ok) {
        // A library without the version-2 interface is as good as none.
        dlclose(handle);
        return nullptr;
    }
    return &lib;
}

} // namespace

const OIDNLibrary* OIDNLibrary::load() {
    static const OIDNLibrary* lib = open();
    return lib;
}

} // namespace kestrava
