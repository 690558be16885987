// Texture files as a model holds them: KTX2 through the bridge, everything else through the image
// decoders.
#include "modelreading/TextureFile.h"

#include "StatedPNG.h"
#include "TestFolder.h"
#include "image/ImageError.h"
#include "image/PNGEncode.h"
#include "modelreading/ktx2/KTX2Bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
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

// The size a texture file states is read from its header without a pixel being decoded, past
// the studio's limits too; the whole file is read only where the header runs past its start.
TEST(TextureFile, TheSizeItsHeaderStatesIsReadWithoutDecoding) {
    const TestFolder dir("texture-size");
    std::string ktx2(80, '\0');
    const char identifier[12] = {'\xAB', 'K', 'T', 'X', ' ', '2', '0', '\xBB', '\r', '\n', '\x1A', '\n'};
    const uint32_t ktx2Size[2] = {20000, 20000};
    std::memcpy(ktx2.data(), identifier, sizeof identifier);
    std::memcpy(ktx2.data() + 20, ktx2Size, sizeof ktx2Size);
    const Bytes png = encodePNG(Bytes(3 * 2 * 4, 200), 3, 2, true);
    using Size = std::optional<std::pair<uint32_t, uint32_t>>;
    const struct {
        const char* what;
        std::string bytes;
        Size size;
    } rows[] = {
        {"a PNG", std::string(png.begin(), png.end()), std::pair(3u, 2u)},
        {"a PNG stating 20000 × 20000", test::pngStating(20000, 20000), std::pair(20000u, 20000u)},
        {"a PNG whose header runs past its first 64 KB", test::pngStating(20000, 16, 100000), std::pair(20000u, 16u)},
        {"a KTX2 stating 20000 × 20000", ktx2, std::pair(20000u, 20000u)},
        {"a PNG cut inside its header", test::pngStating(20000, 20000).substr(0, 20), std::nullopt},
        {"a text", "This is a shopping list, not a picture.\n", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path file = dir / "texture";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << row.bytes;
        const std::optional<ImageSize> size = readTextureSize(file, uint64_t(1) << 30);
        EXPECT_EQ(size ? Size(std::pair(size->width, size->height)) : std::nullopt, row.size);
    }
}
