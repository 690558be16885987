// ktx2png IN.ktx2 OUT.png: decodes a KTX2 texture with our own transcoder and stores its pixels as
// a PNG. Blender reads no KTX2, so the Cycles comparison gives it the very pixels we render with.
#include "kestrava/core/ReadFile.h"
#include "modelreading/ktx2/KTX2Bridge.h"
#include "renderer/RendererPNG.h"

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ktx2png IN.ktx2 OUT.png\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> file = kestrava::readRegularFile(argv[1], uint64_t(1) << 30);
        uint8_t* pixels = nullptr;
        uint32_t width = 0, height = 0;
        int32_t srgb = 0;
        char reason[256] = {};
        if (pt_ktx2_decode_rgba8(file.data(), file.size(), &pixels, &width, &height, &srgb, reason, sizeof reason)) {
            std::fprintf(stderr, "ktx2png: %s: %s\n", argv[1], reason);
            return 1;
        }
        const std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * height * 4);
        pt_ktx2_free(pixels);
        kestrava::writePNG(rgba, int(width), int(height), true, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ktx2png: %s\n", e.what());
        return 1;
    }
}
