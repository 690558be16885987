// Reads bits least-significant first from a byte span. Reading past the end sets a sticky
// failure flag and yields zero bits, so a damaged stream ends decoding instead of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrava::ktx2 {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // count ≤ 32
    uint32_t bits(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) value |= uint32_t(bit()) << i;
        return value;
    }

    uint32_t bit() {
        if (m_pos >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t b = (m_bytes[m_pos >> 3] >> (m_pos & 7)) & 1u;
        ++m_pos;
        return b;
    }

    // Variable-length count: chunks of chunkBits payload bits, each followed by a
    // continue flag.
    uint32_t vlc(uint32_t chunkBits) {
        uint32_t value = 0;
        for (uint32_t shift = 0;; shift += chunkBits) {
            const uint32_t chunk = bits(chunkBits + 1);
            if (shift < 32) value |= (chunk & ((1u << chunkBits) - 1)) << shift;
            if (!(chunk >> chunkBits)) break;
            if (shift + chunkBits >= 32 || m_failed) {
                m_failed = true; // longer than any count a valid stream sends
                break;
            }
        }
        return value;
    }

    void fail() { m_failed = true; }
    bool failed() const { return m_failed; }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace kestrava::ktx2
