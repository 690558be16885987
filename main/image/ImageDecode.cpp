#include "image/ImageDecode.h"

#include "image/ImageError.h"

#include <png.h>
#include <webp/decode.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

namespace kestrava {
namespace {

[[noreturn]] void undecodable() { throw ImageError("could not decode a texture"); }

bool startsWith(std::span<const uint8_t> data, std::span<const uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

constexpr uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kJPEG[3] = {0xFF, 0xD8, 0xFF};

bool isWebP(std::span<const uint8_t> data) {
    return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}

} // namespace

// Refuses sizes beyond the limit (which also keeps width × height × 4 far from overflowing) and
// pixels past what the caller's budget has left.
void checkImageSize(uint64_t width, uint64_t height, uint64_t maxBytes) {
    if (width == 0 || height == 0) undecodable();
    if (width > kMaxTextureSide || height > kMaxTextureSide)
        throw ImageError("texture too large: " + std::to_string(width) + " × " + std::to_string(height) +
                         " pixels (at most " + std::to_string(kMaxTextureSide) + " × " +
                         std::to_string(kMaxTextureSide) + ")");
    if (width * height * 4 > maxBytes)
        throw ImageError("the textures need more memory than a scene may use: a " + std::to_string(width) + " × " +
                         std::to_string(height) + " texture does not fit in the " +
                         std::to_string((maxBytes + (1u << 20) - 1) >> 20) + " MB left");
}

DecodedImage sizedImage(uint32_t width, uint32_t height, uint64_t maxBytes) {
    checkImageSize(width, height, maxBytes);
    DecodedImage image;
    image.width = int(width);
    image.height = int(height);
    image.rgba.resize(size_t(width) * height * 4);
    return image;
}

namespace {

DecodedImage decodePNG(std::span<const uint8_t> data, uint64_t maxBytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) undecodable();
    DecodedImage image;
    try {
        image = sizedImage(png.width, png.height, maxBytes);
    } catch (...) {
        png_image_free(&png);
        throw;
    }
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        undecodable();
    }
    return image;
}

// libjpeg reports errors by longjmp; the two steps below keep every C++ object outside the
// jump's reach.
struct JPEGError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// A decompressor whose errors jump back into the step that met them; destroyed with this object.
struct JPEGReader {
    jpeg_decompress_struct info{};
    JPEGError error{};

    JPEGReader() {
        info.err = jpeg_std_error(&error.mgr);
        error.mgr.error_exit = [](j_common_ptr cinfo) {
            std::longjmp(reinterpret_cast<JPEGError*>(cinfo->err)->jump, 1);
        };
        error.mgr.output_message = [](j_common_ptr) {}; // damaged-data warnings are not ours to print
        jpeg_create_decompress(&info);
    }
    ~JPEGReader() { jpeg_destroy_decompress(&info); }
    JPEGReader(const JPEGReader&) = delete;
    JPEGReader& operator=(const JPEGReader&) = delete;
};

bool readJPEGHeader(jpeg_decompress_struct& info, JPEGError& error, std::span<const uint8_t> data) {
    if (setjmp(error.jump)) return false;
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    // CMYK comes out as CMYK; everything else straight as RGBA with alpha 255.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    return true;
}

// The size the header states once readJPEGHeader has run (`read`: whether it succeeded). libjpeg
// refuses sides past its own limit once it has read them: such a size is stated all the same.
std::optional<ImageSize> statedJPEGSize(const jpeg_decompress_struct& info, bool read) {
    if (read || info.image_width > kMaxTextureSide || info.image_height > kMaxTextureSide)
        return ImageSize{info.image_width, info.image_height};
    return std::nullopt;
}

bool readJPEGPixels(jpeg_decompress_struct& info, JPEGError& error, uint8_t* out) {
    if (setjmp(error.jump)) return false;
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

// Adobe writes CMYK inverted (0 = full ink); plain CMYK is turned around to match.
void cmykToRGBA(std::vector<uint8_t>& pixels, bool inverted) {
    for (size_t i = 0; i < pixels.size(); i += 4) {
        int k = inverted ? pixels[i + 3] : 255 - pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            int v = inverted ? pixels[i + c] : 255 - pixels[i + c];
            pixels[i + c] = uint8_t((v * k + 127) / 255);
        }
        pixels[i + 3] = 255;
    }
}

DecodedImage decodeJPEG(std::span<const uint8_t> data, uint64_t maxBytes) {
    JPEGReader jpeg;
    const bool read = readJPEGHeader(jpeg.info, jpeg.error, data);
    if (!read) {
        // A side past libjpeg's limit is past ours: name ours instead.
        if (const std::optional<ImageSize> size = statedJPEGSize(jpeg.info, read))
            checkImageSize(size->width, size->height, maxBytes);
        undecodable();
    }
    DecodedImage image = sizedImage(jpeg.info.image_width, jpeg.info.image_height, maxBytes);
    if (!readJPEGPixels(jpeg.info, jpeg.error, image.rgba.data())) undecodable();
    if (jpeg.info.out_color_space == JCS_CMYK) cmykToRGBA(image.rgba, jpeg.info.saw_Adobe_marker);
    return image;
}

DecodedImage decodeWebP(std::span<const uint8_t> data, uint64_t maxBytes) {
    int width = 0, height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height)) undecodable();
    DecodedImage image = sizedImage(uint32_t(width), uint32_t(height), maxBytes);
    if (!WebPDecodeRGBAInto(data.data(), data.size(), image.rgba.data(), image.rgba.size(), width * 4)) undecodable();
    return image;
}

} // namespace

DecodedImage decodeImage(std::span<const uint8_t> data, uint64_t maxBytes) {
    DecodedImage image;
    if (startsWith(data, kPNG)) {
        image = decodePNG(data, maxBytes);
    } else if (startsWith(data, kJPEG)) {
        image = decodeJPEG(data, maxBytes);
    } else if (isWebP(data)) {
        image = decodeWebP(data, maxBytes);
    } else {
        undecodable();
    }

    // The decoders give straight alpha already, so there is nothing to un-premultiply; only the
    // colour of invisible pixels is dropped, as a premultiplied round trip would.
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        if (image.rgba[i + 3] == 0) image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = 0;
    return image;
}

bool isDecodableImage(std::span<const uint8_t> start) {
    return startsWith(start, kPNG) || startsWith(start, kJPEG) || isWebP(start);
}

std::optional<ImageSize> imageHeaderSize(std::span<const uint8_t> data) {
    if (startsWith(data, kPNG)) {
        // Reads the chunks up to the first of the pixel data.
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
        const ImageSize size{png.width, png.height};
        png_image_free(&png);
        return size;
    }
    if (startsWith(data, kJPEG)) {
        JPEGReader jpeg;
        const bool read = readJPEGHeader(jpeg.info, jpeg.error, data);
        return statedJPEGSize(jpeg.info, read);
    }
    if (isWebP(data)) {
        int width = 0, height = 0;
        if (!WebPGetInfo(data.data(), data.size(), &width, &height)) return std::nullopt;
        return ImageSize{uint32_t(width), uint32_t(height)};
    }
    return std::nullopt;
}

} // namespace kestrava
