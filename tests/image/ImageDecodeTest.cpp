// Image files to straight-alpha RGBA8: the three platform formats written here with their own
// libraries, and the refusals.
#include "image/ImageDecode.h"

#include "image/ImageError.h"

#include <gtest/gtest.h>

#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kestrava;

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes through libpng's simplified API in two passes, since the file size isn't known
// beforehand. The row stride of 0 means tightly packed rows, so `pixels` must hold exactly width ×
// height × channels bytes for `format`.
Bytes writePNG(int width, int height, uint32_t format, const Bytes& pixels) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = format;
    png_alloc_size_t size = 0;
    // With a null buffer nothing is written; the call only puts a sufficient size into `size`.
    EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) << png.message;
    // The second call replaced `size` with the number of bytes it really wrote, so the vector is
    // cut to that.
    out.resize(size);
    return out;
}

// Makes a picture of one flat colour, which leaves JPEG compression little to distort. With `grey`
// set only `r` is used; `g` and `b` are ignored.
Bytes writeJPEG(int width, int height, bool grey, uint8_t r, uint8_t g, uint8_t b) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // Because `mem` starts out null, libjpeg allocates the buffer with malloc and enlarges it as
    // needed; the caller has to free it.
    jpeg_mem_dest(&info, &mem, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on `in_color_space`, so that has to be set first, and the quality comes
    // after because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row;
    for (int x = 0; x < width; ++x) {
        if (grey) {
            row.push_back(r);
        } else {
            row.insert(row.end(), {r, g, b});
        }
    }
    // libjpeg advances `next_scanline` itself with each row written, so the same row serves for
    // the whole height.
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    // `mem` and `size` are final only after jpeg_finish_compress, so the copy can't be made
    // earlier.
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&info);
    std::free(mem);
    return out;
}

// Returns a placeholder when decoding succeeds, so a case that should have been refused fails with
// a readable difference. Exceptions other than ImageError pass through and fail the test.
std::string errorOf(const Bytes& data) {
    try {
        decodeImage(data);
    } catch (const ImageError& e) {
        return e.what();
    }
    return "(no error)";
}

// A 3 × 2 picture: top row opaque red, half-transparent green, invisible blue with colour;
// bottom row white, black with alpha 51, grey.
const Bytes kRGBA{255, 0, 0, 255, 0, 200, 0, 128, 10, 20, 250, 0, 255, 255, 255, 255, 50, 0, 0, 51, 128, 128, 128, 255};
// Differs from kRGBA only in the third pixel, whose colour 10, 20, 250 becomes 0 under alpha 0.
// The alpha-51 pixel tells straight from premultiplied output: its red must stay 50, where
// premultiplying would give 50 × 51 / 255 = 10.
const Bytes kExpected{255, 0, 0, 255, 0, 200, 0, 128, 0, 0, 0, 0, 255, 255, 255, 255, 50, 0, 0, 51, 128, 128, 128, 255};

} // namespace

TEST(ImageDecode, PNGKeepsStraightAlphaAndClearsInvisiblePixels) {
    DecodedImage image = decodeImage(writePNG(3, 2, PNG_FORMAT_RGBA, kRGBA));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.rgba, kExpected);
}

TEST(ImageDecode, WebPKeepsStraightAlphaAndClearsInvisiblePixels) {
    uint8_t* out = nullptr;
    // The stride is 3 pixels × 4 bytes = 12. Lossless encoding is what allows the exact comparison
    // below.
    size_t size = WebPEncodeLosslessRGBA(kRGBA.data(), 3, 2, 12, &out);
    ASSERT_GT(size, 0u);
    Bytes webp(out, out + size);
    WebPFree(out);
    DecodedImage image = decodeImage(webp);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.rgba, kExpected);
}

// `tolerance` is the permitted difference per colour channel: a few steps for lossy JPEG, 0 for
// PNG.
struct OpaqueCase {
    const char* name;
    Bytes file;
    uint8_t r, g, b;
    int tolerance;
};

class ImageDecodeOpaque : public testing::TestWithParam<OpaqueCase> {};

// Formats without alpha come out opaque, grey expanded to RGB.
TEST_P(ImageDecodeOpaque, IsOpaqueRGBA) {
    const OpaqueCase& c = GetParam();
    DecodedImage image = decodeImage(c.file);
    // Must stop the test on failure, because the loop reads four bytes at a time and relies on
    // whole pixels.
    ASSERT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        ASSERT_NEAR(image.rgba[i], c.r, c.tolerance) << i;
        ASSERT_NEAR(image.rgba[i + 1], c.g, c.tolerance) << i;
        ASSERT_NEAR(image.rgba[i + 2], c.b, c.tolerance) << i;
        ASSERT_EQ(image.rgba[i + 3], 255) << i;
    }
}

// Bytes(12, 33) is twelve bytes of 33, for 2 × 2 pixels × 3 channels, while Bytes{99, 99} lists
// two grey pixels.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageDecodeOpaque,
    testing::Values(OpaqueCase{"jpegRGB", writeJPEG(16, 8, false, 200, 40, 90), 200, 40, 90, 4},
                    OpaqueCase{"jpegGrey", writeJPEG(8, 8, true, 77, 0, 0), 77, 77, 77, 2},
                    OpaqueCase{"pngRGB", writePNG(2, 2, PNG_FORMAT_RGB, Bytes(12, 33)), 33, 33, 33, 0},
                    OpaqueCase{"pngGrey", writePNG(2, 1, PNG_FORMAT_GRAY, Bytes{99, 99}), 99, 99, 99, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    Bytes file;
    std::string error;
};

class ImageDecodeRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ImageDecodeRefusal, FailsWithItsMessage) { EXPECT_EQ(errorOf(GetParam().file), GetParam().error); }

// `keep` should not exceed the file's length, as resize would then pad with zeros instead of
// cutting.
Bytes truncated(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

// The PNG cut at 40 bytes still has its signature and IHDR chunk (8 + 25 = 33 bytes) but no
// picture data. The two oversized files exceed the limit by one pixel, one in width and one in
// height, so each side is checked by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageDecodeRefusal,
    testing::Values(RefusalCase{"empty", {}, "could not decode a texture"},
                    RefusalCase{"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "could not decode a texture"},
                    RefusalCase{"truncatedPNG", truncated(writePNG(3, 2, PNG_FORMAT_RGBA, kRGBA), 40),
                                "could not decode a texture"},
                    RefusalCase{"jpegHeaderOnly", truncated(writeJPEG(8, 8, false, 1, 2, 3), 3),
                                "could not decode a texture"},
                    RefusalCase{"riffNotWebP", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 0, 0},
                                "could not decode a texture"},
                    RefusalCase{"wideJPEG", writeJPEG(16385, 1, true, 0, 0, 0),
                                "texture too large: 16385 × 1 pixels (at most 16384 × 16384)"},
                    RefusalCase{"tallPNG", writePNG(1, 16385, PNG_FORMAT_GRAY, Bytes(16385, 0)),
                                "texture too large: 1 × 16385 pixels (at most 16384 × 16384)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cut short anywhere, each format either decodes to a whole image or is refused.
TEST(ImageDecode, TruncatedFilesFailCleanly) {
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(kRGBA.data(), 3, 2, 12, &out);
    Bytes webp(out, out + size);
    WebPFree(out);
    for (const Bytes& file : {writePNG(3, 2, PNG_FORMAT_RGBA, kRGBA), writeJPEG(24, 16, false, 9, 99, 199), webp}) {
        // Runs from the empty file to one byte short of the whole.
        for (size_t keep = 0; keep < file.size(); ++keep) {
            try {
                // The copy holds exactly `keep` bytes, so a decoder reading past the cut also
                // leaves the buffer.
                DecodedImage image = decodeImage(Bytes(file.begin(), file.begin() + keep));
                EXPECT_EQ(image.rgba.size(), size_t(image.width) * image.height * 4);
            } catch (const ImageError&) {}
        }
    }
}

// The size each format's header states, read without decoding, past the texture limit too.
TEST(ImageDecode, HeaderSizesAreReadWithoutDecoding) {
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(kRGBA.data(), 3, 2, 12, &out);
    const Bytes webp(out, out + size);
    WebPFree(out);
    using Size = std::optional<std::pair<uint32_t, uint32_t>>;
    // The 16385-pixel files that decoding refuses must still report their size here. The PNG cut
    // at 20 bytes ends just after the width (8 signature, 4 length, 4 type, 4 width), so with its
    // height missing no size may be returned.
    const struct {
        const char* what;
        Bytes file;
        Size size;
    } rows[] = {
        {"a PNG", writePNG(3, 2, PNG_FORMAT_RGBA, kRGBA), std::pair(3u, 2u)},
        {"a tall PNG", writePNG(1, 16385, PNG_FORMAT_GRAY, Bytes(16385, 0)), std::pair(1u, 16385u)},
        {"a JPEG", writeJPEG(16, 8, false, 1, 2, 3), std::pair(16u, 8u)},
        {"a wide JPEG", writeJPEG(16385, 1, true, 0, 0, 0), std::pair(16385u, 1u)},
        {"a WebP", webp, std::pair(3u, 2u)},
        {"a PNG cut inside its header", truncated(writePNG(3, 2, PNG_FORMAT_RGBA, kRGBA), 20), std::nullopt},
        {"a JPEG cut inside its header", truncated(writeJPEG(8, 8, false, 1, 2, 3), 3), std::nullopt},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt},
    };
    for (const auto& row : rows) {
        const std::optional<ImageSize> stated = imageHeaderSize(row.file);
        // Turns the result into an optional pair so that sizes and refusals compare in one check;
        // `row.what` names the failing row, and the remaining rows still run.
        EXPECT_EQ(stated ? Size(std::pair(stated->width, stated->height)) : std::nullopt, row.size) << row.what;
    }
}
