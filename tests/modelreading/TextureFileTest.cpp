// Texture files as a model holds them: KTX2 through the bridge, everything else through the image
// decoders.
#include "modelreading/TextureFile.h"

#include "image/ImageError.h"
#include "image/PNGEncode.h"
#include "modelreading/ktx2/KTX2Bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace kestrava;

namespace {

using Bytes = std::vector<uint8_t>;

std::string errorOf(const Bytes& data) {
    try {
        decodeTextureFile(data);
    } catch (const ImageError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(TextureFile, DamagedKTX2FailsWithTheBridgesReason) {
    Bytes ktx2{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    char message[256] = {};
    uint8_t* pixels = nullptr;
    uint32_t w = 0, h = 0;
    int32_t srgb = 0;
    ASSERT_EQ(pt_ktx2_decode_rgba8(ktx2.data(), ktx2.size(), &pixels, &w, &h, &srgb, message, 256), 1);
    ASSERT_NE(message[0], 0);
    EXPECT_EQ(errorOf(ktx2), std::string("KTX2: ") + message);
}

TEST(TextureFile, KTX2FromTheSampleModelDecodes) {
    // The balloon's textures are ETC1S KTX2 files inside the GLB; the first image begins at the
    // first KTX2 identifier in the binary chunk.
    FILE* f = std::fopen(KESTRAVA_ASSETS_DIR "/models/CesiumBalloonKTX2.glb", "rb");
    ASSERT_TRUE(f);
    Bytes glb;
    for (int c; (c = std::fgetc(f)) != EOF;) glb.push_back(uint8_t(c));
    std::fclose(f);
    const uint8_t id[7] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30};
    auto at = std::search(glb.begin(), glb.end(), id, id + 7);
    ASSERT_NE(at, glb.end());
    DecodedImage image = decodeTextureFile(Bytes(at, glb.end()));
    EXPECT_GT(image.width, 0);
    EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
}

TEST(TextureFile, OtherFilesGoToTheImageDecoders) {
    const Bytes pixel{10, 20, 30, 255};
    EXPECT_EQ(decodeTextureFile(encodePNG(pixel, 1, 1, true)).rgba, pixel);
    EXPECT_EQ(errorOf(Bytes{'h', 'e', 'l', 'l', 'o'}), "could not decode a texture");
}
