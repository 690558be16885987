// texture2png IN OUT.png: decodes a texture file (KTX2, WebP, PNG or JPEG) with the decoder the
// renderer uses and stores its pixels as an RGBA PNG. Blender 3.4 reads neither KTX2 nor WebP, so
// the Cycles comparison gives it the very pixels we render with.
#include "image/PNGEncode.h"
#include "kestrava/core/ReadFile.h"
#include "modelreading/TextureFile.h"

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: texture2png IN OUT.png\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> file = kestrava::readRegularFile(argv[1], uint64_t(1) << 30);
        const kestrava::DecodedImage image = kestrava::decodeTextureFile(file);
        kestrava::writePNG(image.rgba, image.width, image.height, true, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "texture2png: %s: %s\n", argv[1], e.what());
        return 1;
    }
}
