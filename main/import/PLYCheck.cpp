// PLY files declare their element counts and list lengths up front; a reader that trusts them
// reserves memory for data the file does not hold. This walks the header and the data once,
// refuses any count that the remaining bytes cannot hold, and counts the triangles the faces make.
#include "ModelReaders.h"

#include "kestrava/core/LibraryError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::importing {

namespace {

struct Property {
    int size = 0;      // bytes of a scalar, or of a list's value
    int countSize = 0; // bytes of a list's count; 0 for a scalar
};

struct Element {
    uint64_t count = 0;
    std::vector<Property> properties;
    bool faces = false; // the "face" element: its first list holds a face's corners
};

// Gives 0 for an unknown name, which run() treats as damage.
int typeSize(std::string_view type) {
    if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
    if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
    if (type == "int" || type == "uint" || type == "int32" || type == "uint32" || type == "float" || type == "float32")
        return 4;
    if (type == "double" || type == "float64") return 8;
    return 0;
}

// The words are views into the line, so they last only as long as the file's bytes. Counting '\r'
// as a space lets headers with Windows line ends through.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Serves one file: run() reads the header into a list of elements, sets m_at to the first byte of
// data and walks that data as text or binary. m_at must never pass the end, or remaining() would
// wrap round to a huge number and the checks built on it would let anything through.
class Walker {
public:
    uint64_t triangles = 0;

    Walker(std::span<const uint8_t> bytes, std::string fileName) : m_bytes(bytes), m_fileName(std::move(fileName)) {}

    void run() {
        const std::string_view text(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
        size_t at = 0;
        std::string format;
        std::vector<Element> elements;
        bool ended = false;
        for (int lineNumber = 0; at < text.size() && !ended; ++lineNumber) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            const std::vector<std::string_view> w = words(text.substr(at, end - at));
            // This is one past the end when the last line has no newline, which is why m_at is
            // capped after the loop.
            at = end + 1;
            if (lineNumber == 0) {
                if (w.size() != 1 || w[0] != "ply") damaged();
                continue;
            }
            if (w.empty() || w[0] == "comment" || w[0] == "obj_info") continue;
            if (w[0] == "format" && w.size() >= 2) {
                format = std::string(w[1]);
            } else if (w[0] == "element" && w.size() == 3) {
                Element e;
                e.faces = w[1] == "face";
                const auto [p, ec] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
                // The whole word must be a number: "12x", "-1" and a value too large for 64 bits
                // are all refused.
                if (ec != std::errc() || p != w[2].data() + w[2].size()) damaged();
                elements.push_back(std::move(e));
            } else if (w[0] == "property" && !elements.empty()) {
                // A property belongs to the element declared last; one that comes before any
                // element ends in damaged().
                Property prop;
                // "property list uchar int vertex_indices" has five words and gives countSize 1
                // and size 4.
                if (w.size() == 5 && w[1] == "list") {
                    prop.countSize = typeSize(w[2]);
                    prop.size = typeSize(w[3]);
                    if (!prop.countSize || !prop.size) damaged();
                } else if (w.size() == 3) {
                    prop.size = typeSize(w[1]);
                    if (!prop.size) damaged();
                } else {
                    damaged();
                }
                elements.back().properties.push_back(prop);
            } else if (w[0] == "end_header") {
                ended = true;
            } else {
                damaged();
            }
        }
        // Catches an empty file too, as the loop then never runs.
        if (!ended) damaged();
        m_at = std::min(at, m_bytes.size());
        if (format == "ascii")
            walkText(elements);
        else if (format == "binary_little_endian" || format == "binary_big_endian")
            walkBinary(elements, format == "binary_big_endian");
        else
            damaged();
    }

private:
    [[noreturn]] void damaged() const {
        throw LibraryError(m_fileName + " is damaged: its header or its data promise more than the file holds.");
    }

    uint64_t remaining() const { return m_bytes.size() - m_at; }

    // The caller makes sure that size bytes remain. Bytes are taken from the most significant
    // down, so the little-endian pair 03 00 is read as 00, then 03, and gives 3.
    uint64_t readCount(int size, bool bigEndian) {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const uint8_t byte = m_bytes[m_at + size_t(bigEndian ? i : size - 1 - i)];
            value = value << 8 | byte;
        }
        m_at += size_t(size);
        // Signed count types: a negative count is as wrong as one too large.
        if (size < 8 && (value >> (8 * size - 1))) damaged();
        return value;
    }

    // A face of n corners makes n - 2 triangles.
    void countFace(const Element& e, const Property& p, uint64_t corners) {
        // Compares addresses, so p must be the very object inside e.properties; a copy would never
        // match. Other lists of a face, such as texture coordinates, add no triangles. Four
        // corners add two, and fewer than three add none.
        if (e.faces && &p == &firstList(e) && corners >= 3) triangles += corners - 2;
    }
    // countFace() is called only for lists, so the loop finds one; the last line is there to
    // return something.
    static const Property& firstList(const Element& e) {
        for (const Property& p : e.properties)
            if (p.countSize) return p;
        return e.properties.front();
    }

    void walkBinary(const std::vector<Element>& elements, bool bigEndian) {
        for (const Element& e : elements) {
            uint64_t fixed = 0;
            // With three floats fixed is 12, so 120 remaining bytes allow at most 10 elements.
            // Dividing avoids a product that could overflow. An element without properties takes
            // no bytes, so its count is held to the remaining bytes, which bounds the loop.
            for (const Property& p : e.properties) fixed += uint64_t(p.countSize ? p.countSize : p.size);
            // Each element takes at least its scalars and its list counts; check before walking.
            if (fixed == 0 ? e.count > remaining() : e.count > remaining() / fixed) damaged();
            for (uint64_t i = 0; i < e.count; ++i)
                for (const Property& p : e.properties) {
                    // The check above left out the values in lists, which may have used up the
                    // bytes since, so each read is checked again.
                    if (remaining() < uint64_t(p.countSize ? p.countSize : p.size)) damaged();
                    if (!p.countSize) {
                        m_at += size_t(p.size);
                        continue;
                    }
                    const uint64_t n = readCount(p.countSize, bigEndian);
                    // Comes before the multiplication below, which then can neither overflow nor
                    // carry m_at past the end.
                    if (n > remaining() / uint64_t(p.size)) damaged();
                    countFace(e, p, n);
                    m_at += size_t(n * uint64_t(p.size));
                }
        }
    }

    // A token of text data takes at least two bytes (itself and a separator), but the last one.
    bool nextToken(std::string_view& token) {
        const std::string_view text(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
        while (m_at < text.size() && std::isspace(static_cast<unsigned char>(text[m_at]))) ++m_at;
        const size_t start = m_at;
        while (m_at < text.size() && !std::isspace(static_cast<unsigned char>(text[m_at]))) ++m_at;
        // Empty only when nothing but white space was left, which the callers take as data running
        // out.
        token = text.substr(start, m_at - start);
        return !token.empty();
    }

    void walkText(const std::vector<Element>& elements) {
        for (const Element& e : elements) {
            // At least 1, so that an element without properties does not divide by zero.
            const uint64_t perElement = std::max<uint64_t>(e.properties.size(), 1);
            // The + 1 stands for the separator the last token may lack: the 5 bytes of "1 2 3"
            // hold (5 + 1) / 2 = 3 tokens, enough for one element of three properties.
            if (e.count > (remaining() + 1) / 2 / perElement) damaged();
            std::string_view token;
            for (uint64_t i = 0; i < e.count; ++i)
                for (const Property& p : e.properties) {
                    if (!nextToken(token)) damaged();
                    // A scalar is only stepped over; whether it is a number is not looked at.
                    if (!p.countSize) continue;
                    uint64_t n = 0;
                    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
                    if (ec != std::errc() || n > (remaining() + 1) / 2) damaged();
                    countFace(e, p, n);
                    // The values must be consumed, or the next property would start in the middle
                    // of this list. Line breaks play no part, since all white space separates
                    // alike.
                    for (uint64_t k = 0; k < n; ++k)
                        if (!nextToken(token)) damaged();
                }
        }
    }

    // A view, not a copy: the caller's bytes must outlive the walker.
    std::span<const uint8_t> m_bytes;
    std::string m_fileName;
    size_t m_at = 0;
};

} // namespace

// The total comes back only after the whole file has been walked; anything that does not fit
// throws LibraryError instead.
uint64_t checkPLYCounts(std::span<const uint8_t> bytes, const std::string& fileName) {
    Walker walker(bytes, fileName);
    walker.run();
    return walker.triangles;
}

} // namespace kestrava::importing
