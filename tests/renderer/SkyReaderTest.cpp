// Reading Radiance .hdr skies: header and resolution line, flat and run-length scanlines, RGBE
// conversion, malformed data, and the bundled skies.
#include "kestrava/core/FileError.h"
#include "renderer/HDRImage.h"

#include "image/ImageError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace kestrava;

namespace {

using Bytes = std::vector<uint8_t>;

// The pixel budget of a scene, which the messages below name.
const uint64_t kSkyPixels = Budgets().skyPixels;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The left operand is taken by value and extended, so chains of literals work and the caller's
// vectors stay unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file with the given header text (first line included) and pixel data.
Bytes hdrFile(const std::string& header, const Bytes& pixels) { return bytesOf(header) + pixels; }

Bytes flatPixels(int count, Bytes pixel) {
    Bytes out;
    for (int i = 0; i < count; ++i) out = out + pixel;
    return out;
}

// One run-length scanline: each plane written as runs of at most 127 copies of one value.
Bytes rleScanline(int width, const uint8_t rgbe[4]) {
    // The marker is 2, 2 and the width with its high byte first: 1024 becomes 2, 2, 4, 0.
    Bytes out{2, 2, uint8_t(width >> 8), uint8_t(width & 0xFF)};
    for (int plane = 0; plane < 4; ++plane) {
        // A count byte above 128 means a run of count - 128, so 127 is the longest run a byte can
        // state. Width 1024 takes eight runs of 127 and one of 8 per plane, 76 bytes for the whole
        // scanline with its marker.
        for (int left = width; left > 0;) {
            int n = std::min(left, 127);
            out.push_back(uint8_t(128 + n));
            out.push_back(rgbe[plane]);
            left -= n;
        }
    }
    return out;
}

// Turns the outcome of decoding into text, so that one comparison covers both success and the
// exact message. An exception of another type passes through and fails the test.
std::string messageOf(const Bytes& file) {
    try {
        decodeHDR(file, kSkyPixels);
    } catch (const ImageError& e) {
        return e.what();
    }
    return "(no error)";
}

// What the header check alone makes of the same bytes in a file.
std::string headerMessageOf(const Bytes& file, const std::string& name) {
    // Both parameterized suites write here under their case names. Keep those names distinct
    // across the suites, or tests running in parallel could overwrite each other's files.
    const auto dir = std::filesystem::path(KESTRAVA_BINARY_DIR) / "tests" / "sky-reader";
    std::filesystem::create_directories(dir);
    const auto path = dir / (name + ".hdr");
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the check opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(file.data()), file.size());
    try {
        checkHDRFile(path);
    } catch (const ImageError& e) {
        return e.what();
    }
    return "(no error)";
}

const Bytes onePixel{128, 64, 32, 129}; // (1, 0.5, 0.25)

} // namespace

// The name serves as both test name and file name, so it should hold only letters and digits. The
// error must match the whole message.
struct HeaderCase {
    const char* name;
    std::string header;
    const char* error; // nullptr: accepted
};

class SkyHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(SkyHeader, AcceptsOrRefuses) {
    const HeaderCase& c = GetParam();
    // The header is followed by exactly the one pixel a 1 × 1 image needs, so an accepted case
    // cannot fail for lack of data.
    Bytes file = hdrFile(c.header, onePixel);
    // The header check, which reads no pixel, comes to the same answer.
    EXPECT_EQ(headerMessageOf(file, c.name), c.error ? c.error : "(no error)");
    if (c.error) {
        EXPECT_EQ(messageOf(file), c.error);
    } else {
        HDRImage image = decodeHDR(file, kSkyPixels);
        EXPECT_EQ(image.width, 1);
        EXPECT_EQ(image.height, 1);
    }
}

// The cases tell apart the stages of refusal. A number too big to parse counts as a bad resolution
// line, while 0 and -1 parse and fail as sizes. 100000 × 100000 is 10^10 pixels and fails on the
// budget. That message spells out 67108864, so a change to the default sky budget must be made
// here too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkyHeader,
    testing::Values(HeaderCase{"radiance", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n", nullptr},
                    HeaderCase{"anyFirstLine", "#?whatever follows\n\n-Y 1 +X 1\n", nullptr},
                    HeaderCase{"bareMarker", "#?\n\n-Y 1 +X 1\n", nullptr},
                    HeaderCase{"doubleSpaces", "#?RGBE\n\n-Y  1  +X  1\n", nullptr},
                    HeaderCase{"outerSpaces", "#?RGBE\n\n   -Y 1 +X 1  \n", nullptr},
                    HeaderCase{"plusSignSize", "#?RGBE\n\n-Y +1 +X 1\n", nullptr},
                    HeaderCase{"otherMarker", "#!RADIANCE\n\n-Y 1 +X 1\n", "not a Radiance .hdr file"},
                    HeaderCase{"empty", "", "not a Radiance .hdr file"},
                    HeaderCase{"oneByte", "#", "not a Radiance .hdr file"},
                    HeaderCase{"bottomUp", "#?RGBE\n\n+Y 1 +X 1\n", "unsupported .hdr orientation"},
                    HeaderCase{"rightToLeft", "#?RGBE\n\n-Y 1 -X 1\n", "unsupported .hdr orientation"},
                    HeaderCase{"columnMajor", "#?RGBE\n\n+X 1 -Y 1\n", "unsupported .hdr orientation"},
                    HeaderCase{"carriageReturns", "#?RGBE\r\n\r\n-Y 1 +X 1\r\n", "unsupported .hdr orientation"},
                    HeaderCase{"tabs", "#?RGBE\n\n-Y\t1\t+X\t1\n", "unsupported .hdr orientation"},
                    HeaderCase{"fiveTokens", "#?RGBE\n\n-Y 1 +X 1 2\n", "unsupported .hdr orientation"},
                    HeaderCase{"notANumber", "#?RGBE\n\n-Y 1 +X one\n", "unsupported .hdr orientation"},
                    HeaderCase{"hugeNumber", "#?RGBE\n\n-Y 1 +X 99999999999999999999\n",
                               "unsupported .hdr orientation"},
                    HeaderCase{"noResolution", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n", "unsupported .hdr orientation"},
                    HeaderCase{"zeroHeight", "#?RGBE\n\n-Y 0 +X 1\n", "the .hdr image size must be positive"},
                    HeaderCase{"negativeWidth", "#?RGBE\n\n-Y 1 +X -1\n", "the .hdr image size must be positive"},
                    HeaderCase{"tooLarge", "#?RGBE\n\n-Y 100000 +X 100000\n",
                               "the sky is 100000 × 100000 pixels, more than the 67108864 a sky may have"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkyReader, ConvertsRGBE) {
    // Exponent 0 is black whatever the mantissas; 128 × 2^(129 − 136) = 1.
    Bytes file =
        hdrFile("#?RGBE\n\n-Y 1 +X 3\n", Bytes{200, 100, 50, 0} + Bytes{128, 64, 255, 129} + Bytes{1, 2, 3, 140});
    HDRImage image = decodeHDR(file, kSkyPixels);
    // The third pixel has exponent 140, a factor of 2^(140 − 136) = 16, so 1, 2, 3 become 16, 32,
    // 48. Scaling by powers of two is exact in floats, which is why plain equality works. Alpha is
    // 1 even for the black pixel.
    std::vector<float> expected{0, 0, 0, 1, 1.0f, 0.5f, 255.0f / 128, 1, 16, 32, 48, 1};
    EXPECT_EQ(image.rgba, expected);
}

TEST(SkyReader, RowsRunTopToBottom) {
    // The red pixel is stored first and must come out first, as the top row.
    Bytes file = hdrFile("#?RGBE\n\n-Y 2 +X 1\n", Bytes{128, 0, 0, 129} + Bytes{0, 0, 128, 129});
    HDRImage image = decodeHDR(file, kSkyPixels);
    EXPECT_EQ(image.rgba, (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 1}));
}

// One scanline's opening bytes and the way the decoder must read them. When rle is false, start is
// simply the first pixel.
struct ScanlineCase {
    const char* name;
    int width;
    Bytes start; // the first four bytes of the scanline
    bool rle;
};

class SkyScanline : public testing::TestWithParam<ScanlineCase> {};

// A flat scanline whose first pixel happens to look like a run-length marker stays flat; a real
// marker (width spelled correctly, 8 ≤ width ≤ 32767) switches to run-length planes.
TEST_P(SkyScanline, PicksFlatOrRunLength) {
    const ScanlineCase& c = GetParam();
    const uint8_t rgbe[4] = {128, 64, 32, 129};
    Bytes pixels;
    if (c.rle) {
        pixels = rleScanline(c.width, rgbe);
        // Guards the table itself: the marker listed in the case must be the one rleScanline wrote
        // for this width.
        ASSERT_TRUE(std::equal(c.start.begin(), c.start.end(), pixels.begin()));
    } else {
        // The four start bytes already make up one pixel, so one fewer follows.
        pixels = c.start + flatPixels(c.width - 1, Bytes(rgbe, rgbe + 4));
    }
    HDRImage image = decodeHDR(hdrFile("#?RGBE\n\n-Y 1 +X " + std::to_string(c.width) + "\n", pixels), kSkyPixels);
    ASSERT_EQ(image.rgba.size(), size_t(c.width) * 4);
    // In a flat scanline, pixel 0 holds the marker-like bytes and is checked separately below. The
    // assertions stop at the first wrong pixel instead of reporting up to 40000 of them.
    for (int x = c.rle ? 0 : 1; x < c.width; ++x) {
        ASSERT_EQ(image.rgba[x * 4 + 0], 1.0f) << x;
        ASSERT_EQ(image.rgba[x * 4 + 1], 0.5f) << x;
        ASSERT_EQ(image.rgba[x * 4 + 2], 0.25f) << x;
    }
    if (!c.rle) {
        // The marker bytes were read as a pixel: 2 × 2^(E − 136).
        float f = c.start[3] == 0 ? 0.0f : std::ldexp(1.0f, c.start[3] - 136);
        // For the start 2, 2, 4, 1 the factor is 2^(1 − 136) = 2^-135, so red must be 2 × 2^-135
        // and blue 4 × 2^-135. Such tiny values still fit a float, as subnormals.
        EXPECT_EQ(image.rgba[0], 2 * f);
        EXPECT_EQ(image.rgba[2], c.start[2] * f);
    }
}

// Widths 7 and 40000 spell their own width correctly (40000 = 156 × 256 + 64) but fall outside the
// run-length range, whose two ends, 8 and 32767, are covered as well. In width1024WrongWidth the
// marker says 1025, so it is only a pixel.
INSTANTIATE_TEST_SUITE_P(Cases, SkyScanline,
                         testing::Values(ScanlineCase{"width7", 7, {2, 2, 0, 7}, false},
                                         ScanlineCase{"width40000", 40000, {2, 2, 156, 64}, false},
                                         ScanlineCase{"width1024Marker", 1024, {2, 2, 4, 0}, true},
                                         ScanlineCase{"width1024WrongWidth", 1024, {2, 2, 4, 1}, false},
                                         ScanlineCase{"width8Marker", 8, {2, 2, 0, 8}, true},
                                         ScanlineCase{"width32767Marker", 32767, {2, 2, 127, 255}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SkyReader, RunLengthCopiesAndRuns) {
    // Width 8: red plane as a copy packet of 8 bytes; the other planes mix runs, copies and an empty
    // packet.
    Bytes line{2, 2, 0, 8};
    // A count up to 128 is followed by that many literal bytes, here 8 and then the values 1 to 8.
    line = line + Bytes{8, 1, 2, 3, 4, 5, 6, 7, 8};         // red: copied
    // The empty packet is a lone 0 with no value after it. The run of 4 and the copy of 4 then
    // fill the width exactly.
    line = line + Bytes{0, 128 + 4, 10, 4, 11, 12, 13, 14}; // green: empty, run, copy
    line = line + Bytes{128 + 8, 0};                        // blue: run
    // With exponent 136 the factor is 1, so each decoded float equals its mantissa and the loop
    // can compare whole numbers.
    line = line + Bytes{128 + 8, 136};                      // exponent: 2^0
    HDRImage image = decodeHDR(hdrFile("#?RGBE\n\n-Y 1 +X 8\n", line), kSkyPixels);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(image.rgba[x * 4 + 0], float(x + 1));
        EXPECT_EQ(image.rgba[x * 4 + 1], float(x < 4 ? 10 : 11 + (x - 4)));
        EXPECT_EQ(image.rgba[x * 4 + 2], 0.0f);
        EXPECT_EQ(image.rgba[x * 4 + 3], 1.0f);
    }
}

// Bytes that must be refused with this exact message when decoded.
struct MalformedCase {
    const char* name;
    Bytes file;
    const char* error;
    bool inHeader = false; // the header check sees it: the file is too short for the size it states
};

class SkyMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(SkyMalformed, IsRefused) {
    const MalformedCase& c = GetParam();
    EXPECT_EQ(messageOf(c.file), c.error);
    // The header check reads no scanlines, so it accepts the files whose only damage lies inside
    // the run-length data.
    EXPECT_EQ(headerMessageOf(c.file, c.name), c.inHeader ? c.error : "(no error)");
}

const uint8_t kGrey[4] = {128, 128, 128, 129};

// rleEndsEarly fills 12 of 16 values in its last plane, then ends after a count byte.
// rleCopyCutShort promises 16 literal bytes and has 15. The two overlong cases reach 17 values in
// a 16-wide plane, and 64 spare zeros keep them from failing as too short instead. sizeBeyondData
// asks for 4096 × 16384 = 67108864 pixels, exactly the budget, so it is the 1044 bytes of data
// that get it refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SkyMalformed,
    testing::Values(MalformedCase{"flatEndsEarly", hdrFile("#?RGBE\n\n-Y 2 +X 2\n", flatPixels(3, onePixel)),
                                  "the .hdr pixel data ends too early", true},
                    MalformedCase{"noPixels", hdrFile("#?RGBE\n\n-Y 1 +X 1\n", {}),
                                  "the .hdr pixel data ends too early", true},
                    MalformedCase{"rleEndsEarly",
                                  hdrFile("#?RGBE\n\n-Y 2 +X 16\n",
                                          rleScanline(16, kGrey) + Bytes{2, 2,        0, 16,      128 + 16, 1, 128 + 16,
                                                                         1, 128 + 16, 1, 128 + 8, 1,        1, 1,
                                                                         1, 1,        1, 1,       1,        1, 1}),
                                  "the .hdr pixel data ends too early"},
                    MalformedCase{"rleCopyCutShort",
                                  hdrFile("#?RGBE\n\n-Y 1 +X 16\n",
                                          Bytes{2, 2, 0, 16, 128 + 16, 1, 128 + 16, 1, 128 + 16, 1, 16, 1, 1,
                                                1, 1, 1, 1,  1,        1, 1,        1, 1,        1, 1,  1, 1}),
                                  "the .hdr pixel data ends too early"},
                    MalformedCase{"rleRunTooLong",
                                  hdrFile("#?RGBE\n\n-Y 1 +X 16\n", Bytes{2, 2, 0, 16, 128 + 17, 1} + Bytes(64, 0)),
                                  "the .hdr pixel data has a run longer than its scanline"},
                    MalformedCase{"rleCopyTooLong",
                                  hdrFile("#?RGBE\n\n-Y 1 +X 16\n", Bytes{2, 2, 0, 16, 128 + 8, 1, 9} + Bytes(64, 0)),
                                  "the .hdr pixel data has a run longer than its scanline"},
                    // A size the file cannot possibly hold is refused before memory is taken for it.
                    MalformedCase{"sizeBeyondData", hdrFile("#?RGBE\n\n-Y 4096 +X 16384\n", rleScanline(16384, kGrey)),
                                  "the .hdr pixel data ends too early", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkyReader, LoadsFromFileAndReportsMissingFile) {
    auto dir = std::filesystem::path(KESTRAVA_BINARY_DIR) / "tests" / "sky-reader";
    // Created here as well, because this test may run alone or before the others that use the
    // directory.
    std::filesystem::create_directories(dir);
    auto path = dir / "one.hdr";
    Bytes file = hdrFile("#?RADIANCE\n\n-Y 1 +X 1\n", onePixel);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    EXPECT_EQ(loadHDR(path).rgba, (std::vector<float>{1, 0.5f, 0.25f, 1}));

    // A file that cannot be found is reported as FileError, distinct from the ImageError for bad
    // contents.
    EXPECT_THROW(loadHDR(dir / "missing.hdr"), FileError);
}

// The bundled skies: run-length and flat files, every scanline complete, the sun kept as a float.
TEST(SkyReader, ReadsTheBundledSkies) {
    const char* names[] = {"venice_sunset_1k.hdr", "studio_small_09.hdr", "kloofendal_48d_partly_cloudy_puresky.hdr",
                           "brown_photostudio_02.hdr"};
    for (const char* name : names) {
        HDRImage image = loadHDR(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "skies" / name);
        EXPECT_EQ(image.width, 1024) << name;
        EXPECT_EQ(image.height, 512) << name;
        float brightest = 0;
        // Steps by whole RGBA pixels. Red is checked for finite, non-negative values, alpha for 1,
        // and green serves as the measure of brightness.
        for (size_t i = 0; i < image.rgba.size(); i += 4) {
            ASSERT_TRUE(std::isfinite(image.rgba[i]) && image.rgba[i] >= 0) << name;
            ASSERT_EQ(image.rgba[i + 3], 1.0f) << name;
            brightest = std::max(brightest, image.rgba[i + 1]);
        }
        EXPECT_GT(brightest, 0.5f) << name;
        if (std::string(name).starts_with("kloofendal")) {
            // Fails if the decoder clamps or tone-maps its values, since the sun lies far above 1.
            EXPECT_GT(brightest, 10000.0f); // the sun
        }
    }
}

// A sky cut short anywhere, or with bytes flipped in its pixel data, is refused or read, never
// read out of bounds.
TEST(SkyReader, DamagedSkyFilesFailCleanly) {
    std::ifstream in(std::filesystem::path(KESTRAVA_ASSETS_DIR) / "skies" / "venice_sunset_1k.hdr", std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that failed to open would leave this empty, and the loop of cuts would then pass
    // without testing anything. The size also keeps the modulus below well above zero.
    ASSERT_GT(file.size(), 100000u);
    // Tries at most 37 lengths spread over the file, starting with 0. keep stays below the full
    // size, so every cut lacks at least one byte and must throw.
    for (size_t keep = 0; keep < file.size(); keep += file.size() / 37 + 1) {
        Bytes cut(file.begin(), file.begin() + keep);
        EXPECT_THROW(decodeHDR(cut, kSkyPixels), ImageError) << keep;
    }
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 rng(17);
    for (int round = 0; round < 20; ++round) {
        Bytes damaged = file;
        // The first 100 bytes are left alone, since a successful decode is expected to have the
        // original size. The right side of an assignment is evaluated first, so the new value is
        // drawn before the position.
        for (int k = 0; k < 50; ++k) damaged[100 + rng() % (damaged.size() - 100)] = uint8_t(rng());
        try {
            HDRImage image = decodeHDR(damaged, kSkyPixels);
            // Random damage may still decode, so either outcome passes. What must hold is that a
            // returned image is complete and that nothing but ImageError is thrown.
            EXPECT_EQ(image.rgba.size(), size_t(1024) * 512 * 4);
        } catch (const ImageError&) {}
    }
}
