/*
 * Wraps the C++ transcoder in a C interface that reports errors as a return code and a short text.
 * A decode checks its arguments, opens the container, refuses HDR, cube and array textures,
 * prepares the shared data, and only then allocates and fills the pixels of level 0. The outputs
 * are set together at the end, and the caller then owns the buffer.
 */
#include "modelreading/ktx2/KTX2Bridge.h"

#include "ktx2/Transcoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Shared by all calls, so the tables are built once per process and concurrent first callers wait
// until they are ready.
std::once_flag g_tablesOnce;

// Returns the failure code itself, so that callers can report and leave in one statement. A
// message size of 8 keeps seven characters and the terminating zero.
int32_t fail(const char* text, char* message, size_t messageSize) {
    if (message && messageSize) {
        const size_t n = std::min(std::strlen(text), messageSize - 1);
        std::memcpy(message, text, n);
        message[n] = '\0';
    }
    return 1;
}

} // namespace

extern "C" int32_t pt_ktx2_decode_rgba8(const uint8_t* data, uint64_t length, uint8_t** out_pixels, uint32_t* out_width,
                                        uint32_t* out_height, int32_t* out_srgb, char* message, size_t message_size) {
    using namespace kestrava::ktx2;
    std::call_once(g_tablesOnce, initialiseTranscoderTables);
    if (out_pixels) *out_pixels = nullptr;
    if (length > UINT32_MAX) return fail("KTX2 file is larger than 4 GB", message, message_size);
    if (!out_pixels || !out_width || !out_height || !out_srgb)
        return fail("KTX2 transcode failed", message, message_size);

    try {
        Transcoder transcoder;
        if (!data || !transcoder.init({data, size_t(length)}))
            return fail("not a KTX2 file Basis Universal can read", message, message_size);
        if (transcoder.isHdr()) return fail("HDR KTX2 textures are not supported", message, message_size);
        // A layer count of 0 marks a texture that is not an array, so both 0 and 1 pass.
        if (transcoder.faceCount() != 1 || transcoder.layerCount() >= 2)
            return fail("KTX2 cubemaps / arrays are not supported", message, message_size);
        if (!transcoder.startTranscoding())
            return fail("KTX2 start_transcoding failed (bad codebooks or zstd data)", message, message_size);
        const auto info = transcoder.levelInfo(0, 0, 0);
        if (!info) return fail("KTX2 level 0 is missing", message, message_size);

        // Widening the first factor keeps the product out of 32-bit arithmetic where size_t is 64
        // bits; 32768 × 32768 × 4 would otherwise wrap to 0.
        const size_t size = size_t(info->width) * info->height * 4;
        auto* pixels = static_cast<uint8_t*>(std::malloc(size));
        if (!pixels) return fail("out of memory", message, message_size);
        if (!transcoder.transcodeRgba32(0, 0, 0, pixels, info->width, info->height)) {
            std::free(pixels);
            return fail("KTX2 transcode failed", message, message_size);
        }
        *out_pixels = pixels;
        *out_width = info->width;
        *out_height = info->height;
        *out_srgb = transcoder.isSrgb() ? 1 : 0;
        return 0;
    } catch (const std::bad_alloc&) {
        // The codebooks and the inflated level live in containers sized by the file.
        return fail("out of memory", message, message_size);
    }
}

extern "C" void pt_ktx2_free(void* pixels) { std::free(pixels); }
