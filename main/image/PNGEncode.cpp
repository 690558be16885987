/*
 * Encodes RGBA rows as a PNG held wholly in memory, and saves one by handing those finished bytes
 * to the atomic file writer. The pixel buffer is measured against the stated size before libpng
 * sees it, so row pointers stay inside it. A picture that fails to encode therefore never reaches
 * the disk.
 */
#include "image/PNGEncode.h"

#include "image/ImageError.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace kestrava {

namespace {

// Encodes into an open file; false on any libpng failure.
bool encode(FILE* file, const std::vector<uint8_t>& bytes, int width, int height, bool alpha) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // With no handlers of our own, libpng's errors jump back here. Both pointers are set before
    // this point and not changed after it, so they still hold for the cleanup; keep objects with
    // destructors out of the code below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER); // rows stay RGBA in memory; drop the 4th byte
    const size_t stride = size_t(width) * 4;
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(bytes.data() + size_t(y) * stride));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Divides instead of multiplying, so large sides cannot overflow: 4 × 2 pixels need 32 bytes, and
// 31 give 31 / 4 / 4 = 1 row, too few. Surplus bytes pass.
bool fits(const std::vector<uint8_t>& bytes, int width, int height) {
    return width > 0 && height > 0 && bytes.size() / 4 / size_t(width) >= size_t(height);
}

} // namespace

std::vector<uint8_t> encodePNG(const std::vector<uint8_t>& bytes, int width, int height, bool alpha) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = fits(bytes, width, height) ? open_memstream(&buffer, &size) : nullptr;
    if (!stream) throw ImageError("could not encode a PNG image");
    const bool encoded = encode(stream, bytes, width, height, alpha);
    // Closing flushes the stream and settles `buffer` and `size`, so it comes before they are
    // read, also after a failed encode.
    const bool closed = std::fclose(stream) == 0;
    std::vector<uint8_t> png(buffer, buffer + size);
    std::free(buffer);
    if (!encoded || !closed) throw ImageError("could not encode a PNG image");
    return png;
}

void writePNG(const std::vector<uint8_t>& bytes, int width, int height, bool alpha, const std::string& path) {
    std::vector<uint8_t> png;
    try {
        png = encodePNG(bytes, width, height, alpha);
    } catch (const ImageError&) {
        throw ImageError("could not encode " + path);
    }
    try {
        writeFileAtomically(path, png);
    } catch (const FileError& e) {
        throw ImageError(e.what()); // names the path and the system's reason, e.g. a full disk
    }
}

} // namespace kestrava
