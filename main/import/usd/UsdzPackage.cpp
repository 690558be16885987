/*
 * Takes over the bytes of a zip archive and builds an index from entry name to the entry's place
 * in those bytes. The constructor does all the parsing: it finds the end-of-directory record from
 * the back, walks the central directory, checks each record and its local header, and throws at
 * the first thing it refuses. What it stores are views into m_bytes, so they hold only while that
 * buffer stays unchanged and alive. entry() is then a plain lookup.
 */
#include "usd/UsdzPackage.h"

#include "kestrava/core/LibraryError.h"

#include <algorithm>
#include <cstring>

namespace kestrava::usd {

namespace {

// Copies with memcpy because zip fields may start at an odd address. There is no bounds check
// here, so callers must first make sure that the four bytes at this offset exist.
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t u16(std::span<const uint8_t> b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

std::string lowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    std::string e = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

// Splits the name at both kinds of slash and looks for a whole part equal to "..": "a/../b" is
// refused, "a..b" passes. A colon anywhere is refused too, which covers drive prefixes such as
// "C:".
bool namedOutside(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return true;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string::npos) end = name.size();
        if (name.compare(at, end - at, "..") == 0 && end - at == 2) return true;
        at = end + 1;
    }
    return false;
}

} // namespace

UsdzPackage::UsdzPackage(std::vector<uint8_t> bytes, const std::string& fileName) : m_bytes(std::move(bytes)) {
    // Views the member, since the parameter has already been moved from.
    const std::span<const uint8_t> b(m_bytes);
    auto damaged = [&](const std::string& what) { throw LibraryError(fileName + " is damaged: " + what + "."); };

    // The end-of-directory record sits in the last 22 bytes plus a comment of at most 65535.
    if (b.size() < 22) damaged("it is too short to be a package");
    size_t end = std::string::npos;
    // Walks backwards one byte at a time, as the comment's length is unknown until the record is
    // found. Starting at size - 22 keeps the record's fixed fields within the file.
    for (size_t at = b.size() - 22;; --at) {
        if (u32(b, at) == 0x06054b50) {
            end = at;
            break;
        }
        if (at == 0 || b.size() - at > 22 + 65535) break;
    }
    if (end == std::string::npos) damaged("it has no zip directory");
    const uint16_t count = u16(b, end + 10);
    const uint32_t directorySize = u32(b, end + 12), directoryOffset = u32(b, end + 16);
    if (directoryOffset == 0xFFFFFFFF || count == 0xFFFF)
        throw LibraryError(fileName + " is a ZIP64 package, which this reader does not read.");
    // The offset is tested first so that the subtraction after it cannot wrap. A record takes at
    // least 46 bytes, so 3 entries need a directory of at least 138.
    if (directoryOffset > end || directorySize > end - directoryOffset || uint64_t(count) * 46 > directorySize)
        damaged("its zip directory lies outside the file");

    size_t at = directoryOffset;
    for (uint16_t i = 0; i < count; ++i) {
        if (directoryOffset + directorySize - at < 46 || u32(b, at) != 0x02014b50)
            damaged("its zip directory is cut short");
        const uint16_t flags = u16(b, at + 8), method = u16(b, at + 10);
        const uint32_t compressedSize = u32(b, at + 20), size = u32(b, at + 24);
        const uint16_t nameLength = u16(b, at + 28), extraLength = u16(b, at + 30), commentLength = u16(b, at + 32);
        const uint32_t local = u32(b, at + 42);
        // Must come before the name is read, and keeps the next record's start within the
        // directory, so the remaining length computed above cannot wrap.
        if (uint64_t(46) + nameLength + extraLength + commentLength > directoryOffset + directorySize - at)
            damaged("its zip directory is cut short");
        const std::string name(reinterpret_cast<const char*>(b.data() + at + 46), nameLength);
        at += 46 + size_t(nameLength) + extraLength + commentLength;

        if (namedOutside(name))
            throw LibraryError(fileName + " holds a file named \"" + name + "\", which points outside the package.");
        if (compressedSize == 0xFFFFFFFF || size == 0xFFFFFFFF || local == 0xFFFFFFFF)
            throw LibraryError(fileName + " is a ZIP64 package, which this reader does not read.");
        if (flags & 1) throw LibraryError(fileName + " holds encrypted files, which this reader does not read.");
        if (method != 0 || compressedSize != size)
            throw LibraryError(fileName + " holds compressed files; a USDZ package must store them uncompressed.");
        if (uint64_t(local) + 30 > b.size() || u32(b, local) != 0x04034b50) damaged("a file's header lies outside it");
        // The local header's own name and extra lengths are used, since its extra field may differ
        // from the directory's, often as padding for alignment. With the header at 0, a 9-byte
        // name and 25 extra bytes, the data starts at 64.
        const uint64_t data = uint64_t(local) + 30 + u16(b, local + 26) + u16(b, local + 28);
        if (data > b.size() || size > b.size() - data) damaged("a file lies outside it");
        if (name.empty() || name.back() == '/') continue; // a folder
        // Of two entries with the same name, the later one replaces the earlier.
        m_entries[name] = b.subspan(size_t(data), size);
        const std::string e = lowerExtension(name);
        if (m_root.empty() && (e == "usd" || e == "usda" || e == "usdc")) m_root = name;
    }
}

std::optional<std::span<const uint8_t>> UsdzPackage::entry(const std::string& name) const {
    const auto found = m_entries.find(name);
    if (found == m_entries.end()) return std::nullopt;
    return found->second;
}

} // namespace kestrava::usd
