// The few OpenImageDenoise 2 C functions the denoiser calls, declared here and resolved at run
// time: the library is optional and not linked. The system's copy is taken first, else the one
// scripts/install-deps unpacks and the build bundles in lib/kestrava-studio beside the program.
#pragma once

#include <cstddef>

namespace kestrava {

struct OIDNLibrary {
    using Device = void*;
    using Buffer = void*;
    using Filter = void*;

    static constexpr int deviceTypeDefault = 0;
    static constexpr int errorNone = 0;
    static constexpr int formatFloat3 = 3;
    static constexpr int qualityBalanced = 5;

    Device (*newDevice)(int type);
    void (*commitDevice)(Device);
    int (*getDeviceError)(Device, const char** message);
    Buffer (*newSharedBuffer)(Device, void* ptr, size_t byteSize);
    Filter (*newFilter)(Device, const char* type);
    void (*setFilterImage)(Filter, const char* name, Buffer, int format, size_t width, size_t height, size_t byteOffset,
                           size_t pixelByteStride, size_t rowByteStride);
    void (*setFilterBool)(Filter, const char* name, bool value);
    void (*setFilterInt)(Filter, const char* name, int value);
    void (*commitFilter)(Filter);
    void (*executeFilter)(Filter);
    void (*releaseFilter)(Filter);
    void (*releaseBuffer)(Buffer);
    void (*releaseDevice)(Device);

    // The library loaded once per process, or null when it or one of these functions is missing.
    static const OIDNLibrary* load();
};

} // namespace kestrava
