#include "DracoHeader.h"

#include <cstring>
#include <vector>

namespace kestrava {
namespace {

constexpr uint8_t kMesh = 1;
constexpr uint8_t kSequential = 0;
constexpr uint8_t kEdgebreaker = 1;
constexpr uint16_t kMetadataFlag = 0x8000;

constexpr uint16_t version(uint8_t major, uint8_t minor) { return uint16_t(major << 8 | minor); }

// Reads the stream's fields in order; any read past the end leaves it failed.
class Fields {
public:
    explicit Fields(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    size_t remaining() const { return m_ok ? m_bytes.size() - m_at : 0; }

    void skip(uint64_t count) {
        if (count > remaining())
            fail();
        else
            m_at += size_t(count);
    }

    // A little-endian integer of sizeof(T) bytes.
    template <typename T>
    T fixed() {
        T value = 0;
        if (remaining() < sizeof(T)) {
            fail();
            return 0;
        }
        for (size_t i = 0; i < sizeof(T); ++i) value |= T(T(m_bytes[m_at + i]) << (8 * i));
        m_at += sizeof(T);
        return value;
    }

    // A 32-bit value in at most five bytes of seven bits, the low bits first; bits past 32 are
    // dropped, as the decoder drops them.
    uint32_t varint() {
        uint64_t value = 0;
        for (int i = 0; i < 5; ++i) {
            const uint8_t byte = fixed<uint8_t>();
            value |= uint64_t(byte & 0x7f) << (7 * i);
            if (!(byte & 0x80)) return uint32_t(value);
        }
        fail();
        return 0;
    }

    // A 32-bit count: fixed before `since`, a varint from it on.
    uint32_t count(uint16_t stream, uint16_t since) { return stream < since ? fixed<uint32_t>() : varint(); }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

// A metadata element: its entries (a named value each), then its named sub-elements, depth first.
void skipMetadataElement(Fields& in) {
    std::vector<uint32_t> pending{1}; // elements still to read at each open level
    bool first = true;
    while (in.ok() && !pending.empty()) {
        if (pending.back() == 0) {
            pending.pop_back();
            continue;
        }
        --pending.back();
        if (!first) in.skip(in.fixed<uint8_t>()); // a sub-element's name
        first = false;
        for (uint32_t entries = in.varint(); in.ok() && entries > 0; --entries) {
            in.skip(in.fixed<uint8_t>()); // the entry's name
            const uint32_t size = in.varint();
            if (size == 0) in.fail();
            in.skip(size);
        }
        const uint32_t children = in.varint();
        if (children > in.remaining()) in.fail();
        pending.push_back(children);
    }
}

void skipMetadata(Fields& in) {
    for (uint32_t attributes = in.varint(); in.ok() && attributes > 0; --attributes) {
        in.varint(); // the attribute's unique id
        skipMetadataElement(in);
    }
    skipMetadataElement(in);
}

} // namespace

std::optional<DracoStreamSize> dracoStreamSize(std::span<const uint8_t> stream) {
    if (stream.size() < 5 || std::memcmp(stream.data(), "DRACO", 5) != 0) return std::nullopt;
    Fields in(stream.subspan(5));
    const uint8_t major = in.fixed<uint8_t>();
    const uint8_t minor = in.fixed<uint8_t>();
    const uint8_t type = in.fixed<uint8_t>();
    const uint8_t method = in.fixed<uint8_t>();
    const uint16_t flags = in.fixed<uint16_t>();
    const uint16_t v = version(major, minor);
    if (!in.ok() || type != kMesh || major < 1 || v > version(2, 2)) return std::nullopt;
    if (v >= version(1, 3) && (flags & kMetadataFlag)) skipMetadata(in);

    DracoStreamSize size;
    if (method == kSequential) {
        size.triangles = in.count(v, version(2, 2));
        size.vertices = in.count(v, version(2, 2));
    } else if (method == kEdgebreaker) {
        in.fixed<uint8_t>(); // the traversal's coding
        if (v < version(2, 2)) in.count(v, version(2, 0)); // vertices added by splits
        in.count(v, version(2, 0));                         // the connectivity's vertices
        size.triangles = in.count(v, version(2, 0));
        size.vertices = 3 * size.triangles;
    } else {
        return std::nullopt;
    }
    if (!in.ok()) return std::nullopt;
    return size;
}

} // namespace kestrava
