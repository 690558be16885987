// libFuzzer harness for the KTX2 bridge: any bytes either decode or are refused with a message;
// a crash, a sanitizer report, a leak or a timeout is a fault.
//
//   ktx2_fuzz -max_len=65536 -rss_limit_mb=4096 CORPUS_DIR tests/modelreading/ktx2
#include "modelreading/ktx2/KTX2Bridge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int32_t srgb = 0;
    char message[256];
    const int32_t result = pt_ktx2_decode_rgba8(data, size, &pixels, &width, &height, &srgb, message, sizeof message);
    if (result == 0) {
        // Touch every byte so a short buffer shows up as an overflow.
        uint32_t sum = 0;
        for (size_t i = 0; i < size_t(width) * height * 4; ++i) sum += pixels[i];
        if (sum == 0xFFFFFFFF) std::abort();
        pt_ktx2_free(pixels);
    } else if (result != 1 || pixels != nullptr || std::strlen(message) == 0) {
        std::abort();
    }
    return 0;
}
