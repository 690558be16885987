// Shared by the import tests: a private home folder, so the cache folder that the standard
// locations name belongs to this test alone, even while other checkouts run the same tests.
#pragma once

#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::importtest {

class PrivateHome {
public:
    PrivateHome() {
        if (const char* home = std::getenv("HOME")) m_previous = home;
        ::setenv("HOME", m_dir.path().toLocal8Bit().constData(), 1);
        QStandardPaths::setTestModeEnabled(true);
    }
    ~PrivateHome() {
        if (m_previous)
            ::setenv("HOME", m_previous->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    std::filesystem::path path() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
    std::optional<std::string> m_previous;
};

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A file's bytes as text.
inline std::string readText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return {bytes.begin(), bytes.end()};
}

inline void writeBytes(const std::filesystem::path& path, const void* data, size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    writeBytes(path, text.data(), text.size());
}

inline uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

} // namespace kestrava::importtest

#include <nlohmann/json.hpp>

namespace kestrava::importtest {

// The JSON document of a GLB file and its BIN chunk.
struct GLBParts {
    nlohmann::json document;
    std::vector<uint8_t> bin;
};

inline GLBParts splitGLB(const std::vector<uint8_t>& file) {
    GLBParts parts;
    const uint32_t jsonLength = u32At(file, 12);
    parts.document = nlohmann::json::parse(file.begin() + 20, file.begin() + 20 + jsonLength);
    const size_t binAt = 20 + jsonLength;
    if (binAt + 8 <= file.size()) parts.bin.assign(file.begin() + binAt + 8, file.end());
    return parts;
}

} // namespace kestrava::importtest

#include "renderer/Renderer.h"

#include <cmath>

namespace kestrava::importtest {

// Renders a product small and with few samples, writes the picture, and reports whether every
// accumulated value stayed finite.
inline bool rendersFinite(const std::filesystem::path& glb, const std::filesystem::path& png) {
    Settings s;
    s.glb = glb.string();
    s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr";
    s.width = 48;
    s.height = 36;
    Renderer r(s);
    r.renderBlocking(4);
    r.savePNG(png.string(), &r.accum(), nullptr, true);
    for (const gpu::Texture* t : {&r.accum(), &r.accumAlbedo(), &r.accumNormal()})
        for (const float v : r.readFloats(*t))
            if (!std::isfinite(v)) return false;
    return std::filesystem::file_size(png) > 0;
}

} // namespace kestrava::importtest
