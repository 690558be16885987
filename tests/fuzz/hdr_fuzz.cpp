// libFuzzer harness for the sky reader: any bytes either decode into width × height texels or are
// refused with ImageError; a crash, a sanitizer report, a timeout or running out of memory is a
// fault. The pixel budget is small so that the fuzzer spends its time on the parser.
//
//   hdr_fuzz -max_len=65536 -rss_limit_mb=4096 CORPUS_DIR resources/skies
#include "image/HDRDecode.h"
#include "image/ImageError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const kestrava::HDRImage image = kestrava::decodeHDR({data, size}, uint64_t(1) << 22);
        if (image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) std::abort();
    } catch (const kestrava::ImageError&) {}
    return 0;
}
