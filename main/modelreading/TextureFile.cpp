/*
 * Tells KTX2 data from other images by its leading bytes and sends it to the matching size reader
 * or decoder. Where a KTX2 header gives a size, that size is checked against the byte budget
 * before the transcoder runs. Reading only a size starts with the head of the file and goes on to
 * the whole file when the head is recognised but too short to give one.
 */
#include "modelreading/TextureFile.h"

#include "image/ImageError.h"
#include "kestrava/core/ReadFile.h"
#include "modelreading/ktx2/KTX2Bridge.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kestrava {
namespace {

constexpr uint8_t kKTX2Signature[7] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30};

// Text up to its first zero byte, with invalid UTF-8 sequences replaced by U+FFFD.
std::string repairedUTF8(const char* text, size_t capacity) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t n = strnlen(text, capacity);
    std::string out;
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        // The lead byte sets the length, 0 for a stray continuation byte: 0xC3 >> 5 is 6, so two
        // bytes. Below, leads under 0xC2 could only be overlong ASCII, and those over 0xF4 pass
        // U+10FFFF.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        // The second byte rules out overlong forms after E0 and F0, surrogates after ED (ED A0 80
        // would be U+D800) and values past U+10FFFF after F4.
        if (ok && len == 3) ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
        if (ok && len == 4) ok = !(c == 0xF0 && s[i + 1] < 0x90) && !(c == 0xF4 && s[i + 1] >= 0x90);
        if (ok) {
            out.append(text + i, len);
            i += len;
        } else {
            // Only one byte is skipped, so a valid character after a broken lead survives: C3 41
            // becomes U+FFFD, then "A".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool isKTX2(std::span<const uint8_t> data) {
    return data.size() >= sizeof kKTX2Signature &&
           std::equal(std::begin(kKTX2Signature), std::end(kKTX2Signature), data.begin());
}

// The size a KTX2 header states: pixelWidth and pixelHeight, after the identifier, vkFormat and
// typeSize. None for a header cut short or a side of 0, which the container refuses.
std::optional<ImageSize> ktx2Size(std::span<const uint8_t> data) {
    if (data.size() < 28) return std::nullopt;
    uint32_t size[2];
    std::memcpy(size, data.data() + 20, sizeof size);
    if (!size[0] || !size[1]) return std::nullopt;
    return ImageSize{size[0], size[1]};
}

std::optional<ImageSize> textureHeaderSize(std::span<const uint8_t> data) {
    return isKTX2(data) ? ktx2Size(data) : imageHeaderSize(data);
}

} // namespace

DecodedImage decodeKTX2(std::span<const uint8_t> data, uint64_t maxBytes) {
    // Refuse a texture past the budget before the transcoder allocates for it.
    if (const std::optional<ImageSize> size = ktx2Size(data)) checkImageSize(size->width, size->height, maxBytes);
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int32_t srgb = 0;
    char message[256] = {};
    if (pt_ktx2_decode_rgba8(data.data(), data.size(), &pixels, &width, &height, &srgb, message, sizeof message) != 0 ||
        !pixels)
        throw ImageError("KTX2: " + repairedUTF8(message, sizeof message));
    // The transcoder's pixels have no owning object, so both ways out must free them.
    try {
        DecodedImage image = sizedImage(width, height, maxBytes);
        std::memcpy(image.rgba.data(), pixels, image.rgba.size());
        pt_ktx2_free(pixels);
        return image;
    } catch (...) {
        pt_ktx2_free(pixels);
        throw;
    }
}

DecodedImage decodeTextureFile(std::span<const uint8_t> data, uint64_t maxBytes) {
    if (isKTX2(data)) return decodeKTX2(data, maxBytes);
    return decodeImage(data, maxBytes);
}

bool isTextureFile(std::span<const uint8_t> start) { return isKTX2(start) || isDecodableImage(start); }

std::optional<ImageSize> readTextureSize(const std::filesystem::path& path, uint64_t maxFileBytes) {
    // Headers of ordinary files end well within this.
    constexpr size_t headerBytes = 64 << 10;
    const FileStart start = readRegularFileStart(path, maxFileBytes, headerBytes);
    if (const std::optional<ImageSize> size = textureHeaderSize(start.bytes)) return size;
    // A start as long as the file has nothing more to give, and an unrecognised one does not
    // justify a full read.
    if (start.bytes.size() == start.size || !isTextureFile(start.bytes)) return std::nullopt;
    return textureHeaderSize(readRegularFile(path, maxFileBytes));
}

} // namespace kestrava
