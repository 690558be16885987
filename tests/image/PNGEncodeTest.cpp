/*
 * Writes small pictures with writePNG and reads them back with libpng directly, so the checks look
 * at what is stored in the file. readPNG opens a file and has readInto decode it into a ReadBack,
 * which keeps its starting values when reading fails. The fixture asks for a folder before a test
 * and removes it afterwards. Two of the tests count the entries of that folder to find files a
 * write left behind.
 */
#include "image/PNGEncode.h"
#include "TestFolder.h"
#include "image/ImageError.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

struct ReadBack {
    int width = 0, height = 0, colorType = -1;
    bool srgb = false;
    std::vector<uint8_t> pixels; // as stored: 3 or 4 bytes per pixel
};

// libpng reports an error by jumping back to the setjmp below, which then returns non-zero; both
// structures are freed there and the result is false. No conversion of the pixels is asked for, so
// the rows arrive with the channels the file stores.
bool readInto(FILE* f, ReadBack& r) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    r.width = int(png_get_image_width(png, info));
    r.height = int(png_get_image_height(png, info));
    r.colorType = png_get_color_type(png, info);
    int intent = 0;
    r.srgb = png_get_sRGB(png, info, &intent) != 0;
    const size_t rowBytes = png_get_rowbytes(png, info);
    // The row size is known once png_read_info has run: 3 RGBA pixels make 12 bytes, so two rows
    // take 24.
    r.pixels.resize(rowBytes * r.height);
    for (int y = 0; y < r.height; ++y) png_read_row(png, r.pixels.data() + y * rowBytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

ReadBack readPNG(const fs::path& path) {
    ReadBack r;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return r;
    // An error halfway through may leave a width or some rows in r; resetting it keeps a damaged
    // file from looking like a readable one.
    if (!readInto(f, r)) r = ReadBack{};
    std::fclose(f);
    return r;
}

class PNGEncodeTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = kestrava::makeTestFolder("png"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// 3 × 2 pixels with distinct values, including a half-transparent one.
const std::vector<uint8_t> kPixels = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,   255, 0,
                                      10,  20, 30, 40,  50, 60,  70, 80,  90, 100, 110, 255};

} // namespace

TEST_F(PNGEncodeTest, StoresStraightAlphaOrDropsTheFourthByte) {
    for (bool alpha : {true, false}) {
        // Nothing in this test makes these two folders, so the first write has to; the second
        // finds them there.
        const fs::path path = m_dir / "nested" / "deeper" / (alpha ? "rgba.png" : "rgb.png");
        writePNG(kPixels, 3, 2, alpha, path.string());
        const ReadBack r = readPNG(path);
        // These stop the test on failure, because the loops below index pixels that an unread file
        // would not have.
        ASSERT_EQ(r.width, 3);
        ASSERT_EQ(r.height, 2);
        EXPECT_TRUE(r.srgb);
        EXPECT_EQ(r.colorType, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        const int channels = alpha ? 4 : 3;
        // The source has four bytes per pixel whatever is stored: without alpha, pixel 2 channel 1
        // compares stored byte 7 with source byte 9. Colours multiplied by alpha would show at
        // pixel 1, whose green 255 would become 128.
        for (int p = 0; p < 6; ++p)
            for (int c = 0; c < channels; ++c)
                EXPECT_EQ(r.pixels[p * channels + c], kPixels[p * 4 + c]) << "pixel " << p << " channel " << c;
    }
}

TEST_F(PNGEncodeTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind) {
    fs::create_directories(m_dir);
    const fs::path path = m_dir / "out.png";
    // The unnamed stream closes at the end of this statement, so the old contents are in the file
    // before writePNG replaces it.
    std::ofstream(path) << "old contents";
    writePNG(kPixels, 3, 2, true, path.string());
    EXPECT_EQ(readPNG(path).width, 3);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(PNGEncodeTest, FailuresNameThePathAndKeepTheOldFile) {
    fs::create_directories(m_dir);
    // Too few bytes for the size: nothing to encode, and the previous picture stays.
    const fs::path kept = m_dir / "kept.png";
    writePNG(kPixels, 3, 2, false, kept.string());
    try {
        // 4 × 4 pixels need 64 bytes and kPixels has 24.
        writePNG(kPixels, 4, 4, false, kept.string());
        FAIL() << "expected an ImageError";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), "could not encode " + kept.string());
    }
    EXPECT_EQ(readPNG(kept).width, 3);

    // The target is a folder: the rename cannot replace it.
    const fs::path folder = m_dir / "folder.png";
    fs::create_directories(folder / "inside");
    try {
        writePNG(kPixels, 3, 2, false, folder.string());
        FAIL() << "expected an ImageError";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), "could not write " + folder.string() + ": Is a directory");
    }
    // The two entries are kept.png and folder.png: neither failed write left a temporary file
    // beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);

    // A parent that is a file: the folder cannot be made, and the message says why.
    try {
        // The message is expected to name the parent, kept.png, and not the x.png that was asked
        // for.
        writePNG(kPixels, 3, 2, false, (kept / "x.png").string());
        FAIL() << "expected an ImageError";
    } catch (const ImageError& e) {
        EXPECT_EQ(std::string(e.what()), "could not create folder " + kept.string() + ": Not a directory");
    }
}
