// Bounds-checked little-endian reads from a byte span; a read past the end sets a sticky
// failure flag and yields zero, so parsers check once at the end of a structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrava::ktx2 {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes, size_t offset = 0)
        : m_bytes(bytes), m_pos(offset), m_failed(offset > bytes.size()) {}

    uint8_t u8() { return static_cast<uint8_t>(read(1)); }
    uint16_t u16() { return static_cast<uint16_t>(read(2)); }
    uint32_t u32() { return static_cast<uint32_t>(read(4)); }
    uint64_t u64() { return read(8); }

    void skip(size_t count) {
        if (m_failed || count > m_bytes.size() - m_pos) {
            m_failed = true;
            return;
        }
        m_pos += count;
    }

    bool failed() const { return m_failed; }
    size_t position() const { return m_pos; }

private:
    uint64_t read(size_t count) {
        if (m_failed || count > m_bytes.size() - m_pos) {
            m_failed = true;
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i) value |= uint64_t(m_bytes[m_pos + i]) << (8 * i);
        m_pos += count;
        return value;
    }

    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace kestrava::ktx2
