// libFuzzer harness for the texture decoders (PNG, JPEG, WebP, KTX2, chosen by the first bytes as
// the renderer chooses them): any bytes either decode into width × height × 4 bytes or are
// refused with ImageError; anything else is a fault. The byte budget keeps huge declared sizes
// from being allocated, as the renderer's texture budget does.
//
//   image_fuzz -max_len=65536 -rss_limit_mb=4096 CORPUS_DIR SEED_DIR
#include "image/ImageError.h"
#include "modelreading/TextureFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const kestrava::DecodedImage image = kestrava::decodeTextureFile({data, size}, uint64_t(64) << 20);
        if (image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != size_t(image.width) * size_t(image.height) * 4)
            std::abort();
    } catch (const kestrava::ImageError&) {}
    return 0;
}
