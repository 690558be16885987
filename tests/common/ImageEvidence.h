// Evidence of a failed image comparison: the actual picture and a difference picture, written as
// PNG files beside the test's other output in the build tree (test-output/<suite>/<test>-…), so
// the failure can be looked at rather than guessed from numbers. Tests using this link libpng.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrava {

namespace evidence {

inline std::filesystem::path folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string suite = info->test_suite_name();
    std::replace(suite.begin(), suite.end(), '/', '_');
    const auto dir = std::filesystem::path(KESTRAVA_BINARY_DIR) / "test-output" / suite;
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string stem() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

inline bool writeRGBA(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Linear floats to display bytes: clamped, sRGB-encoded colour; alpha as it is.
inline uint8_t display(float v, bool colour) {
    v = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f);
    if (colour) v = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
    return uint8_t(std::lround(v * 255));
}

} // namespace evidence

// Writes <test>-actual.png and <test>-diff.png (the absolute difference per channel, scaled by
// `gain`, opaque) for two RGBA8 pictures of width × height; returns a line naming both files.
inline std::string keepImageEvidence(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected,
                                     int width, int height, int gain = 4) {
    const auto dir = evidence::folder();
    const std::string stem = evidence::stem();
    std::vector<uint8_t> diff(actual.size(), 255);
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        if (i % 4 != 3) diff[i] = uint8_t(std::min(255, std::abs(int(actual[i]) - int(expected[i])) * gain));
    const auto a = dir / (stem + "-actual.png"), d = dir / (stem + "-diff.png");
    const bool written = evidence::writeRGBA(a, actual, width, height) && evidence::writeRGBA(d, diff, width, height);
    return written ? "pictures: " + a.string() + " and " + d.string() : "the pictures could not be written";
}

// The same for linear RGBA floats (four per pixel), shown clamped and sRGB-encoded.
inline std::string keepImageEvidence(const std::vector<float>& actual, const std::vector<float>& expected, int width,
                                     int height, int gain = 4) {
    auto bytes = [](const std::vector<float>& f) {
        std::vector<uint8_t> out(f.size());
        for (size_t i = 0; i < f.size(); ++i) out[i] = evidence::display(f[i], i % 4 != 3);
        return out;
    };
    return keepImageEvidence(bytes(actual), bytes(expected), width, height, gain);
}

} // namespace kestrava
