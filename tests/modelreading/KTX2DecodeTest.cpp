// Every fixture decodes through the bridge to the same RGBA bytes as the reference decode
// made when the fixture was generated (tests/modelreading/ktx2/make_fixtures.py).
#include "ImageEvidence.h"
#include "modelreading/ktx2/KTX2Bridge.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks KTX2 decoding byte for byte. A parameterised test loads a .ktx2 file and the .png with
// the same base name, sends the first through the bridge and reads the second with libpng as the
// expected RGBA. The table at the end supplies the size and sRGB flag that the bridge must also
// report.
const std::string kFixtureDir = KESTRAVA_SOURCE_DIR "/tests/modelreading/ktx2/";

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

Image readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Image out;
    // Either libpng failure returns an empty Image, which the test's size assertion then reports.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // The format must be set before PNG_IMAGE_SIZE, which depends on it: four one-byte channels
    // make 13 × 7 pixels 364 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out = {};
    return out;
}

struct Fixture {
    const char* name;
    uint32_t width, height;
    int32_t srgb;
};

class KTX2Decode : public testing::TestWithParam<Fixture> {};

TEST_P(KTX2Decode, MatchesReferenceDecode) {
    const Fixture& f = GetParam();
    const auto file = readFile(kFixtureDir + f.name + ".ktx2");
    const Image ref = readPng(kFixtureDir + f.name + ".png");
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(ref.rgba.size(), size_t(f.width) * f.height * 4);

    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int32_t srgb = -1;
    char message[256] = {};
    ASSERT_EQ(pt_ktx2_decode_rgba8(file.data(), file.size(), &pixels, &width, &height, &srgb, message, sizeof message),
              0)
        << message;
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, f.width);
    EXPECT_EQ(height, f.height);
    EXPECT_EQ(srgb, f.srgb);

    size_t mismatches = 0;
    for (size_t i = 0; i < ref.rgba.size(); ++i) {
        // The counter moves only when bytes differ, and just the first eight differences are
        // printed. At width 13, byte 57 is texel 1,1 channel 1.
        if (pixels[i] != ref.rgba[i] && mismatches++ < 8)
            ADD_FAILURE() << "texel " << i / 4 % width << "," << i / 4 / width << " channel " << i % 4 << ": "
                          << int(pixels[i]) << " != " << int(ref.rgba[i]);
    }
    // The streamed message is evaluated only on failure, so evidence is kept just then, and it
    // copies the pixels before they are freed.
    EXPECT_EQ(mismatches, 0u) << kestrava::keepImageEvidence(std::vector<uint8_t>(pixels, pixels + ref.rgba.size()),
                                                             ref.rgba, int(width), int(height));
    pt_ktx2_free(pixels);
}

// Names serve as both file stems and test names, so they must keep to letters, digits and
// underscores. Sizes such as 13 × 7 do not fill whole 4 × 4 blocks, which exercises cropping at
// the right and bottom edges.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, KTX2Decode,
    testing::Values(Fixture{"etc1s_srgb_1x1", 1, 1, 1}, Fixture{"etc1s_srgb_3x2", 3, 2, 1},
                    Fixture{"etc1s_srgb_13x7", 13, 7, 1}, Fixture{"etc1s_linear_64x64", 64, 64, 0},
                    Fixture{"etc1s_alpha_64x64", 64, 64, 1}, Fixture{"etc1s_srgb_257x129", 257, 129, 1},
                    Fixture{"uastc_zstd_srgb_1x1", 1, 1, 1}, Fixture{"uastc_zstd_linear_3x2", 3, 2, 0},
                    Fixture{"uastc_raw_srgb_13x7", 13, 7, 1}, Fixture{"uastc_zstd_srgb_64x64", 64, 64, 1},
                    Fixture{"uastc_raw_alpha_64x64", 64, 64, 1}, Fixture{"uastc_zstd_linear_257x129", 257, 129, 0},
                    Fixture{"uastc_raw_la_32x32", 32, 32, 1}),
    [](const testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

} // namespace
