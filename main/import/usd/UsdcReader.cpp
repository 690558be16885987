/*
 * Decodes a binary USD file held in memory into the same Layer records the text form yields.
 * Crate::read checks the header, indexes the sections by name and loads the tables in order:
 * tokens, strings, fields, field sets, paths, and at last the specs, which turn into prims,
 * variants and properties. The tables refer to one another by index, so a spec can be decoded only
 * once the others are loaded. Values are packed 64-bit words that hold either a small value or an
 * offset into the whole file. Problems surface as exceptions, which readUsdc turns into a
 * LibraryError that names the file.
 */
#include "usd/UsdcReader.h"

#include "kestrava/core/LibraryError.h"
#include "usd/UsdCompression.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

namespace kestrava::usd {

namespace {

// The text is a fragment: readUsdc puts the file name and "is damaged: " before it and a full stop
// after it, so messages start in lower case and end without punctuation. Being noreturn, it may
// also end a function that has to return a value.
[[noreturn]] void damaged(const std::string& what) { throw std::runtime_error(what); }

// What a sound file may hold but this reader does not read; the message follows the file name.
struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Type numbers of the values a crate file holds.
enum Type : int {
    // The numbers are those stored in the file and run on from 1 without gaps, so tToken is 11 and
    // tTimeCode 56. Inserting or reordering an entry would shift each one after it and misread
    // values.
    tBool = 1,
    tUChar,
    tInt,
    tUInt,
    tInt64,
    tUInt64,
    tHalf,
    tFloat,
    tDouble,
    tString,
    tToken,
    tAssetPath,
    tMatrix2d,
    tMatrix3d,
    tMatrix4d,
    tQuatd,
    tQuatf,
    tQuath,
    tVec2d,
    tVec2f,
    tVec2h,
    tVec2i,
    tVec3d,
    tVec3f,
    tVec3h,
    tVec3i,
    tVec4d,
    tVec4f,
    tVec4h,
    tVec4i,
    tDictionary,
    tTokenListOp,
    tStringListOp,
    tPathListOp,
    tReferenceListOp,
    tIntListOp,
    tInt64ListOp,
    tUIntListOp,
    tUInt64ListOp,
    tPathVector,
    tTokenVector,
    tSpecifier,
    tPermission,
    tVariability,
    tVariantSelectionMap,
    tTimeSamples,
    tPayload,
    tDoubleVector,
    tLayerOffsetVector,
    tStringVector,
    tValueBlock,
    tValue,
    tUnregisteredValue,
    tUnregisteredValueListOp,
    tPayloadListOp,
    tTimeCode,
};

// The underlying type matches the decoded integers that readSpecs switches on. Spec types not
// listed here are skipped there.
enum SpecType : int64_t { sAttribute = 1, sPrim = 6, sPseudoRoot = 7, sRelationship = 8, sVariant = 10 };

// Scalar component kinds and how many a value of each type has.
struct Shape {
    // none marks a type that is not made of plain numbers; value() then goes on to its second
    // switch.
    enum Component { none, boolean, u8, i32, u32, i64, u64, f16, f32, f64 } component = none;
    // Components in one element, not the length of an array: 3 for tVec3f, 16 for tMatrix4d.
    int count = 0;
};

// Splits the types into those numbersAt can read as a run of equal components and the rest, which
// come back as none with a count of 0.
Shape shapeOf(int type) {
    switch (type) {
    case tBool:
        return {Shape::boolean, 1};
    case tUChar:
        return {Shape::u8, 1};
    case tInt:
        return {Shape::i32, 1};
    case tUInt:
        return {Shape::u32, 1};
    case tInt64:
        return {Shape::i64, 1};
    case tUInt64:
        return {Shape::u64, 1};
    case tHalf:
        return {Shape::f16, 1};
    case tFloat:
        return {Shape::f32, 1};
    case tDouble:
    case tTimeCode:
        return {Shape::f64, 1};
    case tMatrix2d:
        return {Shape::f64, 4};
    case tMatrix3d:
        return {Shape::f64, 9};
    case tMatrix4d:
        return {Shape::f64, 16};
    case tQuatd:
        return {Shape::f64, 4};
    case tQuatf:
        return {Shape::f32, 4};
    case tQuath:
        return {Shape::f16, 4};
    case tVec2d:
        return {Shape::f64, 2};
    case tVec2f:
        return {Shape::f32, 2};
    case tVec2h:
        return {Shape::f16, 2};
    case tVec2i:
        return {Shape::i32, 2};
    case tVec3d:
        return {Shape::f64, 3};
    case tVec3f:
        return {Shape::f32, 3};
    case tVec3h:
        return {Shape::f16, 3};
    case tVec3i:
        return {Shape::i32, 3};
    case tVec4d:
        return {Shape::f64, 4};
    case tVec4f:
        return {Shape::f32, 4};
    case tVec4h:
        return {Shape::f16, 4};
    case tVec4i:
        return {Shape::i32, 4};
    default:
        return {};
    }
}

// Bytes one component takes in the file. The 0 for none makes numbersAt refuse the type before it
// divides by the element size.
int componentSize(Shape::Component c) {
    switch (c) {
    case Shape::boolean:
    case Shape::u8:
        return 1;
    case Shape::f16:
        return 2;
    case Shape::i32:
    case Shape::u32:
    case Shape::f32:
        return 4;
    case Shape::i64:
    case Shape::u64:
    case Shape::f64:
        return 8;
    case Shape::none:
        return 0;
    }
    return 0;
}

// Widens a 16-bit float: 1 sign bit, 5 exponent bits, 10 mantissa bits. For 0x3C00 the exponent is
// 15 and the mantissa 0, so the result is 1024 * 2^-10 = 1; for 0xC000 it is -(1024 * 2^-9) = -2.
double halfToDouble(uint16_t h) {
    const int exponent = (h >> 10) & 31, mantissa = h & 1023;
    const double sign = (h & 0x8000) ? -1 : 1;
    // Exponent 0 means zero or a subnormal, which has no implied leading 1024. Zero keeps its
    // sign.
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
    return sign * std::ldexp(mantissa + 1024, exponent - 25);
}

// Reads one component and widens it to double. The bytes are copied out because data in the file
// need not be aligned for its type, and they are taken in the host's byte order.
double component(const uint8_t* p, Shape::Component c) {
    switch (c) {
    case Shape::boolean:
    case Shape::u8:
        return p[0];
    case Shape::f16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return halfToDouble(v);
    }
    case Shape::i32: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Shape::u32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Shape::f32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case Shape::i64: {
        int64_t v;
        std::memcpy(&v, p, 8);
        // A double holds whole numbers exactly only up to 2^53, so larger 64-bit integers are
        // rounded: 9007199254740993 becomes 9007199254740992.
        return double(v);
    }
    case Shape::u64: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return double(v);
    }
    case Shape::f64: {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case Shape::none:
        break;
    }
    return 0;
}

// Quaternions are stored imaginary part first; the layer keeps the text form's (real, i, j, k).
void quaternionToTextOrder(int type, std::vector<double>& numbers) {
    if (type != tQuatd && type != tQuatf && type != tQuath) return;
    // Works on each group of four, so it serves a single quaternion and an array alike: stored
    // 0.1, 0.2, 0.3, 0.9 becomes 0.9, 0.1, 0.2, 0.3. The real part is saved first, and the others
    // move up from the back so that none is overwritten before it is copied.
    for (size_t i = 0; i + 3 < numbers.size(); i += 4) {
        const double real = numbers[i + 3];
        numbers[i + 3] = numbers[i + 2];
        numbers[i + 2] = numbers[i + 1];
        numbers[i + 1] = numbers[i];
        numbers[i] = real;
    }
}

// Forward reader over bytes it does not own. m_at never exceeds the size, which keeps the
// subtraction in remaining() from wrapping; take() is the one place that moves it.
class Cursor {
public:
    Cursor(std::span<const uint8_t> bytes, size_t at = 0) : m_bytes(bytes), m_at(at) {
        // A position exactly at the end is accepted; the first read of even one byte from there
        // fails in take().
        if (at > bytes.size()) damaged("an offset lies past the end of the file");
    }

    uint64_t remaining() const { return m_bytes.size() - m_at; }
    size_t at() const { return m_at; }

    std::span<const uint8_t> take(uint64_t size) {
        // The size comes from the file and may be huge, so it is compared with what is left rather
        // than added to m_at, where the sum could wrap.
        if (size > remaining()) damaged("a section is cut short");
        const std::span<const uint8_t> s = m_bytes.subspan(m_at, size_t(size));
        m_at += size_t(size);
        return s;
    }

    template <typename T>
    T read() {
        // T has to be trivially copyable, since it is filled byte by byte. Copying also avoids a
        // misaligned access.
        T v;
        std::memcpy(&v, take(sizeof(T)).data(), sizeof(T));
        return v;
    }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_at;
};

// One node of the path tree. parent is an index into m_paths, or -1 for the root; name serves
// prims and properties, while set and selection serve variants.
struct PathInfo {
    // unset stays on an index that no tree entry filled. references() reads it as no prim path
    // given, pathText() as damage.
    enum Kind { unset, root, prim, property, variant } kind = unset;
    int64_t parent = -1;
    std::string name, set, selection;
};

// token is the index of the field's name; rep is the packed value, left undecoded until readSpecs
// passes it to value().
struct Field {
    uint32_t token = 0;
    uint64_t rep = 0;
};

// Holds the decoded tables for one file. The bytes are only viewed, so they have to outlive the
// object, and the lookups by index work only after read() has filled the tables behind them.
class Crate {
public:
    Crate(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    Layer read() {
        Cursor header(m_bytes);
        if (std::memcmp(header.take(8).data(), "PXR-USDC", 8) != 0) damaged("it is not a USDC file");
        const std::span<const uint8_t> version = header.take(8);
        // Packs the version into one number that compares in order: 0.8.0 becomes 800 and 1.0.0
        // becomes 10000. The later checks against 700 and 800 rely on this form.
        m_version = version[0] * 10000 + version[1] * 100 + version[2];
        // Tested before any table is read, so that a sound but older file is reported as
        // unsupported and not as damaged.
        if (m_version < 400)
            throw Unsupported("is an old USDC file (version " + std::to_string(version[0]) + "." +
                              std::to_string(version[1]) + "), which this reader does not read.");
        const uint64_t tocOffset = header.read<uint64_t>();

        Cursor toc(m_bytes, offset(tocOffset));
        const uint64_t sectionCount = toc.read<uint64_t>();
        // An entry takes 32 bytes: a 16-byte name, a 64-bit start and a 64-bit size. Dividing the
        // remaining bytes avoids an overflow that multiplying the count could cause.
        if (sectionCount > toc.remaining() / 32) damaged("the table of contents is cut short");
        for (uint64_t i = 0; i < sectionCount; ++i) {
            const std::span<const uint8_t> name = toc.take(16);
            const uint64_t start = toc.read<uint64_t>(), size = toc.read<uint64_t>();
            // The size is compared with the bytes after start, because start + size could wrap to
            // a small number and pass.
            if (start > m_bytes.size() || size > m_bytes.size() - start)
                damaged("a section lies past the end of the file");
            // A name that fills all 16 bytes has no closing zero, so the search for one must stop
            // at 16.
            const std::string sectionName(reinterpret_cast<const char*>(name.data()),
                                          strnlen(reinterpret_cast<const char*>(name.data()), 16));
            m_sections[sectionName] = m_bytes.subspan(size_t(start), size_t(size));
        }
        readTokens();
        readStrings();
        readFields();
        readFieldSets();
        readPaths();
        return readSpecs();
    }

private:
    // Checks a file offset before it is narrowed to size_t. An offset equal to the file size
    // passes here and fails on the first read.
    size_t offset(uint64_t at) const {
        if (at > m_bytes.size()) damaged("an offset lies past the end of the file");
        return size_t(at);
    }

    // Each call gives a new cursor at the section's start, and its reads end with the section, not
    // with the file.
    Cursor section(const char* name) const {
        const auto found = m_sections.find(name);
        if (found == m_sections.end()) damaged(std::string("the section ") + name + " is missing");
        return Cursor(found->second);
    }

    std::vector<int64_t> compressedIntegers(Cursor& c, uint64_t count, int width) {
        // A block is a 64-bit compressed size followed by that many bytes. The cursor moves past
        // both, so blocks that follow one another can be read by repeated calls, as readPaths
        // does.
        const uint64_t size = c.read<uint64_t>();
        const std::span<const uint8_t> compressed = c.take(size);
        const uint64_t needed = encodedIntegersSize(count, width);
        // Two bits per value at the least: a count the compressed bytes cannot hold is damage.
        if (count > 0 && (count * 2 + 7) / 8 > maxDecompressedSize(size))
            damaged("an integer array claims too many values");
        // Returned only after the block has been consumed, so the cursor still stands at whatever
        // follows an empty array.
        if (count == 0) return {};
        return decodeIntegers(decompressAtMost(compressed, needed), count, width);
    }

    const std::string& token(int64_t index) const {
        // Indexes arrive signed because decoded integers do; a negative one is refused before the
        // cast could turn it into a large position.
        if (index < 0 || uint64_t(index) >= m_tokens.size()) damaged("a token index is out of range");
        return m_tokens[size_t(index)];
    }

    // Strings take two steps: the string table holds token indexes. If m_strings[2] is 7, string 2
    // is m_tokens[7].
    const std::string& string(int64_t index) const {
        if (index < 0 || uint64_t(index) >= m_strings.size()) damaged("a string index is out of range");
        return token(m_strings[size_t(index)]);
    }

    void readTokens() {
        Cursor c = section("TOKENS");
        const uint64_t count = c.read<uint64_t>(), size = c.read<uint64_t>(), compressedSize = c.read<uint64_t>();
        // Each token takes at least its closing zero, so a sound count cannot exceed the byte
        // size. The check also bounds the reserve below.
        if (count > size) damaged("the tokens claim more entries than bytes");
        const std::vector<uint8_t> text = decompressExactly(c.take(compressedSize), size);
        m_tokens.reserve(size_t(count));
        size_t start = 0;
        // Cuts the text at its zeros. The bytes a, 0, b, c, 0 with a count of 2 give "a" from
        // position 0 and "bc" from position 2. A last token without its zero is not added, so the
        // count check below reports it.
        for (size_t i = 0; i < text.size() && m_tokens.size() < count; ++i)
            if (text[i] == 0) {
                m_tokens.emplace_back(reinterpret_cast<const char*>(text.data() + start), i - start);
                start = i + 1;
            }
        if (m_tokens.size() != count) damaged("the tokens are cut short");
    }

    void readStrings() {
        Cursor c = section("STRINGS");
        const uint64_t count = c.read<uint64_t>();
        // An entry is a 4-byte token index. Only the number of entries is checked here; each index
        // is checked when string() looks it up.
        if (count > c.remaining() / 4) damaged("the strings are cut short");
        m_strings.resize(size_t(count));
        for (uint32_t& s : m_strings) s = c.read<uint32_t>();
    }

    void readFields() {
        Cursor c = section("FIELDS");
        const uint64_t count = c.read<uint64_t>();
        const std::vector<int64_t> tokens = compressedIntegers(c, count, 4);
        const uint64_t repsSize = c.read<uint64_t>();
        // Refuses a count the compressed bytes could not expand to, and so also keeps count * 8
        // below from overflowing.
        if (count > maxDecompressedSize(repsSize) / 8) damaged("the fields claim more values than they hold");
        const std::vector<uint8_t> reps = decompressExactly(c.take(repsSize), count * 8);
        m_fields.resize(size_t(count));
        for (size_t i = 0; i < m_fields.size(); ++i) {
            // The two blocks run in parallel: name i belongs to value i. The name index is checked
            // later, by token().
            m_fields[i].token = uint32_t(tokens[i]);
            std::memcpy(&m_fields[i].rep, reps.data() + 8 * i, 8);
        }
    }

    void readFieldSets() {
        Cursor c = section("FIELDSETS");
        // The cursor is passed by reference and the count is read as an argument, so it already
        // stands past the count when compressedIntegers starts. The list is flat: runs of field
        // indexes, each ended by -1, which fieldSet() walks.
        m_fieldSets = compressedIntegers(c, c.read<uint64_t>(), 4);
    }

    void readPaths() {
        Cursor c = section("PATHS");
        const uint64_t pathCount = c.read<uint64_t>(), encodedCount = c.read<uint64_t>();
        // Each path needs a tree entry of its own, so more paths than entries means damage. The
        // check also limits the resize of m_paths.
        if (pathCount > encodedCount) damaged("the paths claim more entries than they encode");
        // Three parallel arrays describe the tree, one item per entry: which path it fills, the
        // token of its last element and the jump to its relatives.
        const std::vector<int64_t> pathIndexes = compressedIntegers(c, encodedCount, 4);
        const std::vector<int64_t> elementTokens = compressedIntegers(c, encodedCount, 4);
        const std::vector<int64_t> jumps = compressedIntegers(c, encodedCount, 4);
        m_paths.resize(size_t(pathCount));
        if (encodedCount == 0) return;

        // The tree is stored depth-first: each entry says whether a child follows it and how far
        // away its next sibling is. A stack of pending siblings replaces recursion.
        std::vector<bool> visited(size_t(encodedCount), false);
        // Holds an entry's position and its parent's path index. Entry 0 has no parent, which
        // makes it the root.
        std::vector<std::pair<uint64_t, int64_t>> pending = {{0, -1}};
        while (!pending.empty()) {
            auto [i, parent] = pending.back();
            pending.pop_back();
            while (true) {
                // Each entry may be visited once. Without this, a damaged jump that leads back to
                // an earlier entry would keep the loop running for ever.
                if (i >= encodedCount || visited[size_t(i)]) damaged("the path tree is damaged");
                visited[size_t(i)] = true;
                // i now names the following entry: the first child when there is one, otherwise
                // the next sibling.
                const uint64_t here = i++;
                const int64_t index = pathIndexes[size_t(here)];
                if (index < 0 || uint64_t(index) >= pathCount) damaged("a path index is out of range");
                PathInfo info;
                if (parent < 0) {
                    info.kind = PathInfo::root;
                } else {
                    // The sign carries the kind: -12 is a property named by token 12, while 12 is
                    // a prim or a variant named by it.
                    const int64_t t = elementTokens[size_t(here)];
                    const std::string& element = token(t < 0 ? -t : t);
                    info.parent = parent;
                    if (t < 0) {
                        info.kind = PathInfo::property;
                        info.name = element;
                    } else if (!element.empty() && element[0] == '{') {
                        // For "{shape=round}" eq is 6, so the set is the 5 characters from 1,
                        // "shape", and the selection is the 13 - 6 - 2 = 5 characters from 7,
                        // "round".
                        const size_t eq = element.find('=');
                        if (eq == std::string::npos || element.back() != '}') damaged("a variant path is damaged");
                        info.kind = PathInfo::variant;
                        info.set = element.substr(1, eq - 1);
                        info.selection = element.substr(eq + 1, element.size() - eq - 2);
                    } else {
                        info.kind = PathInfo::prim;
                        info.name = element;
                    }
                }
                m_paths[size_t(index)] = std::move(info);
                const int64_t jump = jumps[size_t(here)];
                // A positive jump means a child comes next and the sibling lies that many entries
                // ahead; 0 means only a sibling, which comes next; -1 means only a child; anything
                // lower ends the branch. With entry 4 and jump 3, the child is entry 5 and the
                // sibling entry 7.
                const bool hasChild = jump > 0 || jump == -1, hasSibling = jump >= 0;
                if (hasChild) {
                    // The sibling is put aside with the current parent before parent changes to
                    // this entry for the child. When there is only a sibling, the loop simply goes
                    // on with the same parent.
                    if (hasSibling) pending.emplace_back(here + uint64_t(jump), parent);
                    parent = index;
                } else if (!hasSibling) {
                    break;
                }
            }
        }
    }

    std::string pathText(int64_t index, int depth = 0) const {
        // The depth limit ends the recursion on a damaged file: when two entries fill the same
        // path index, the later replaces the earlier, and the parents can then form a ring.
        if (index < 0 || uint64_t(index) >= m_paths.size() || depth > 1000) damaged("a path index is out of range");
        const PathInfo& p = m_paths[size_t(index)];
        switch (p.kind) {
        case PathInfo::root:
            return "/";
        case PathInfo::prim: {
            const std::string parent = pathText(p.parent, depth + 1);
            // The root's text already is a slash, so adding another would give "//World" in place
            // of "/World".
            return parent == "/" ? "/" + p.name : parent + "/" + p.name;
        }
        case PathInfo::property:
            return pathText(p.parent, depth + 1) + "." + p.name;
        case PathInfo::variant:
            return pathText(p.parent, depth + 1) + "{" + p.set + "=" + p.selection + "}";
        case PathInfo::unset:
            break;
        }
        damaged("a path is missing");
    }

    // The record a prim or variant path names, made on first use.
    Spec& specAt(Layer& layer, int64_t index, int depth = 0) const {
        // Climbs to the root and makes records on the way back down, so a child listed before its
        // parent still finds its place. The depth limit guards against a ring of parents, as in
        // pathText().
        if (index < 0 || uint64_t(index) >= m_paths.size() || depth > 1000) damaged("a path index is out of range");
        const PathInfo& p = m_paths[size_t(index)];
        switch (p.kind) {
        case PathInfo::root:
            return layer.root;
        case PathInfo::prim:
            return specAt(layer, p.parent, depth + 1).childOrAdd(p.name);
        case PathInfo::variant:
            return specAt(layer, p.parent, depth + 1).variantOrAdd(p.set, p.selection);
        default:
            damaged("a spec's path is not a prim's");
        }
    }

    // Values -------------------------------------------------------------------------------

    std::vector<double> numbersAt(Cursor& c, Shape shape, uint64_t count) {
        const int size = componentSize(shape.component) * shape.count;
        // size is the bytes of a whole element. Testing it for 0 first protects the division. Ten
        // tVec3f values need 10 * 12 = 120 bytes and give 30 doubles, with the components of an
        // element side by side.
        if (size == 0 || count > c.remaining() / uint64_t(size)) damaged("an array is cut short");
        const std::span<const uint8_t> raw = c.take(count * uint64_t(size));
        std::vector<double> out(size_t(count) * size_t(shape.count));
        const int step = componentSize(shape.component);
        for (size_t i = 0; i < out.size(); ++i) out[i] = component(raw.data() + i * size_t(step), shape.component);
        return out;
    }

    std::vector<double> compressedNumbers(Cursor& c, Shape shape, uint64_t count) {
        if (shape.component == Shape::i32 || shape.component == Shape::u32 || shape.component == Shape::i64 ||
            shape.component == Shape::u64) {
            const int width = componentSize(shape.component);
            std::vector<int64_t> ints = compressedIntegers(c, count, width);
            std::vector<double> out(ints.size());
            // Decoded integers are signed 64-bit, so unsigned types are cast back before widening:
            // a u32 that arrives as -1 has to become 4294967295.
            for (size_t i = 0; i < ints.size(); ++i)
                out[i] = shape.component == Shape::u32   ? double(uint32_t(ints[i]))
                         : shape.component == Shape::u64 ? double(uint64_t(ints[i]))
                                                         : double(ints[i]);
            return out;
        }
        if (shape.component != Shape::f16 && shape.component != Shape::f32 && shape.component != Shape::f64)
            damaged("a compressed array has a type that is never compressed");
        // Floating-point arrays come in two forms. 'i' holds them as 32-bit integers; 't' holds a
        // table of distinct values and an index into it for each item. The table 0.5, 2 with
        // indexes 1, 0, 1 gives 2, 0.5, 2.
        const uint8_t code = c.read<uint8_t>();
        if (code == 'i') {
            const std::vector<int64_t> ints = compressedIntegers(c, count, 4);
            return std::vector<double>(ints.begin(), ints.end());
        }
        if (code != 't') damaged("a compressed array has an unknown form");
        const uint32_t tableSize = c.read<uint32_t>();
        // The table itself is stored plainly in the array's own component type, and numbersAt
        // checks its size against the bytes left.
        const std::vector<double> table = numbersAt(c, {shape.component, 1}, tableSize);
        const std::vector<int64_t> indexes = compressedIntegers(c, count, 4);
        std::vector<double> out(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i) {
            if (indexes[i] < 0 || uint64_t(indexes[i]) >= table.size()) damaged("a table index is out of range");
            out[i] = table[size_t(indexes[i])];
        }
        return out;
    }

    std::vector<std::string> indexedTexts(Cursor& c, uint64_t count, int kind /*0 token, 1 string, 2 path*/) {
        // Items are 4-byte indexes, whichever table they point into. This bounds the reserve; each
        // index is checked by the lookup itself.
        if (count > c.remaining() / 4) damaged("a list is cut short");
        std::vector<std::string> out;
        out.reserve(size_t(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t index = c.read<uint32_t>();
            out.push_back(kind == 0 ? token(index) : kind == 1 ? string(index) : pathText(index));
        }
        return out;
    }

    std::vector<Reference> references(Cursor& c, uint64_t count, bool payload) {
        // A reference takes 4 bytes of asset, 4 of path, 16 of layer offset and 8 for the count of
        // custom data: 32. A payload has no custom data, and only from version 0.8.0 a layer
        // offset, so it takes 24 or 8.
        const uint64_t itemSize = payload ? (m_version >= 800 ? 24 : 8) : 32;
        if (count > c.remaining() / itemSize) damaged("a list is cut short");
        std::vector<Reference> out;
        for (uint64_t i = 0; i < count; ++i) {
            Reference r;
            r.asset = string(c.read<uint32_t>());
            const uint32_t path = c.read<uint32_t>();
            if (path >= m_paths.size()) damaged("a path index is out of range");
            // An unset path stands for a reference that names no prim, so it becomes an empty text
            // where pathText() would throw.
            r.primPath = m_paths[path].kind == PathInfo::unset ? "" : pathText(path);
            // The offset is not kept, but its bytes have to be passed over or the next item would
            // be read from the wrong place.
            if (!payload || m_version >= 800) c.take(16); // layer offset
            // Custom data would follow the count with a length this code cannot work out, so the
            // items after it could not be found.
            if (!payload && c.read<uint64_t>() != 0)
                throw Unsupported("uses a reference with custom data, which this reader does not read.");
            // The root is no prim to refer to, so it is treated like a path that was not given.
            if (r.primPath == "/") r.primPath.clear();
            out.push_back(std::move(r));
        }
        return out;
    }

    // Explicit, added, prepended and appended items, in that order; deleted and ordered ones
    // change nothing this reader composes.
    template <typename ReadItems>
    void listOp(Cursor& c, ReadItems readItems) {
        const uint8_t header = c.read<uint8_t>();
        constexpr uint8_t kExplicit = 2, kAdded = 4, kDeleted = 8, kOrdered = 16, kPrepended = 32, kAppended = 64;
        // The flags are tried in the order the lists lie in the file, which differs from their
        // numeric order. Each list present is a 64-bit count and its items. A header of 96 = 32 +
        // 64 means a prepended list, then an appended one. Ignored lists are still passed to
        // readItems, so the cursor moves over them.
        for (uint8_t flag : {kExplicit, kAdded, kPrepended, kAppended, kDeleted, kOrdered})
            if (header & flag) readItems(c, c.read<uint64_t>(), flag == kDeleted || flag == kOrdered);
    }

    Value value(uint64_t rep) {
        // The word holds the type in bits 48 to 55, three flags in bits 61 to 63 and the payload
        // in the low 48 bits. 0x400900003F800000 is type 9, a double, inlined, with the payload
        // 0x3F800000, which reads as 1.
        const int type = int((rep >> 48) & 0xFF);
        const bool isArray = rep >> 63, inlined = (rep >> 62) & 1, compressed = (rep >> 61) & 1;
        const uint64_t payload = rep & ((uint64_t(1) << 48) - 1);
        Value v;
        const Shape shape = shapeOf(type);

        if (shape.component != Shape::none) {
            // Only a lone scalar is a number; a vector, a matrix or an array of any type becomes a
            // flat list of numbers.
            v.kind = isArray ? Value::Kind::numbers : (shape.count == 1 ? Value::Kind::number : Value::Kind::numbers);
            v.isArray = isArray;
            if (isArray) {
                if (payload == 0) return v; // an empty array
                Cursor c(m_bytes, offset(payload));
                // Array lengths grew from 32 to 64 bits with version 0.7.0. Reading the wrong
                // width would also misplace the items after it.
                const uint64_t count = m_version >= 700 ? c.read<uint64_t>() : c.read<uint32_t>();
                v.numbers = compressed ? compressedNumbers(c, shape, count) : numbersAt(c, shape, count);
            } else if (inlined) {
                uint8_t raw[8];
                std::memcpy(raw, &payload, 8);
                if (shape.count > 1) {
                    // Vectors of small integers sit in the value as bytes; matrices as their diagonal.
                    const int side = type == tMatrix2d ? 2 : type == tMatrix3d ? 3 : type == tMatrix4d ? 4 : 0;
                    if (side) {
                        // Elements off the diagonal are zero. For a tMatrix4d the bytes 1, 1, 1, 1
                        // land at 0, 5, 10 and 15, the identity. Bytes are signed, so 0xFF is -1.
                        v.numbers.assign(size_t(side * side), 0);
                        for (int i = 0; i < side; ++i) v.numbers[size_t(i * side + i)] = int8_t(raw[i]);
                    } else {
                        for (int i = 0; i < shape.count; ++i) v.numbers.push_back(int8_t(raw[i]));
                    }
                } else if (type == tDouble) {
                    // An inlined double is stored as a 32-bit float, so it cannot take the general
                    // branch below, which would read 8 bytes as a double.
                    float f;
                    std::memcpy(&f, raw, 4);
                    v.numbers = {f};
                } else if (type == tInt64) {
                    // Extends the sign of the 48-bit payload: shifting left puts bit 47 in the
                    // sign position and shifting back copies it down, so 0xFFFFFFFFFFFF gives -1.
                    v.numbers = {double(int64_t(payload << 16) >> 16)};
                } else {
                    v.numbers = {component(raw, shape.component)};
                }
            } else {
                Cursor c(m_bytes, offset(payload));
                v.numbers = numbersAt(c, shape, 1);
            }
            // Done once for inlined, plain and compressed values together; other types pass
            // through unchanged.
            quaternionToTextOrder(type, v.numbers);
            return v;
        }

        switch (type) {
        case tToken:
        case tString:
        case tAssetPath: {
            // Asset paths are looked up as tokens; only tString goes through the string table.
            const int kind = type == tString ? 1 : 0;
            if (isArray) {
                v.kind = Value::Kind::texts;
                v.isArray = true;
                if (payload == 0) return v;
                Cursor c(m_bytes, offset(payload));
                const uint64_t count = m_version >= 700 ? c.read<uint64_t>() : c.read<uint32_t>();
                v.texts = indexedTexts(c, count, kind);
            } else {
                v.kind = Value::Kind::text;
                v.text = kind == 1 ? string(int64_t(payload)) : token(int64_t(payload));
            }
            return v;
        }
        case tSpecifier:
        case tVariability:
        case tPermission:
            v.kind = Value::Kind::number;
            // These small enumerations are the payload itself and not an offset.
            v.numbers = {double(payload)};
            return v;
        case tTokenVector:
        case tStringVector:
        case tPathVector: {
            Cursor c(m_bytes, offset(payload));
            v.kind = Value::Kind::texts;
            v.texts = indexedTexts(c, c.read<uint64_t>(), type == tTokenVector ? 0 : type == tStringVector ? 1 : 2);
            return v;
        }
        case tDoubleVector: {
            Cursor c(m_bytes, offset(payload));
            v.kind = Value::Kind::numbers;
            v.numbers = numbersAt(c, {Shape::f64, 1}, c.read<uint64_t>());
            return v;
        }
        case tTokenListOp:
        case tStringListOp:
        case tPathListOp: {
            Cursor c(m_bytes, offset(payload));
            const int kind = type == tTokenListOp ? 0 : type == tStringListOp ? 1 : 2;
            v.kind = Value::Kind::texts;
            listOp(c, [&](Cursor& items, uint64_t count, bool ignored) {
                std::vector<std::string> texts = indexedTexts(items, count, kind);
                // The lists of one operation are joined into a single list in the order listOp
                // hands them over, so explicit, added, prepended and appended items are no longer
                // told apart.
                if (!ignored) v.texts.insert(v.texts.end(), texts.begin(), texts.end());
            });
            return v;
        }
        case tReferenceListOp:
        case tPayloadListOp: {
            Cursor c(m_bytes, offset(payload));
            v.kind = Value::Kind::references;
            listOp(c, [&](Cursor& items, uint64_t count, bool ignored) {
                std::vector<Reference> refs = references(items, count, type == tPayloadListOp);
                if (!ignored) v.references.insert(v.references.end(), refs.begin(), refs.end());
            });
            return v;
        }
        case tPayload: {
            Cursor c(m_bytes, offset(payload));
            v.kind = Value::Kind::references;
            v.references = references(c, 1, true);
            return v;
        }
        case tVariantSelectionMap: {
            Cursor c(m_bytes, offset(payload));
            const uint64_t count = c.read<uint64_t>();
            // An entry is two 4-byte string indexes, the variant set and its selection.
            if (count > c.remaining() / 8) damaged("a variant selection is cut short");
            v.kind = Value::Kind::dictionary;
            for (uint64_t i = 0; i < count; ++i) {
                const std::string& key = string(c.read<uint32_t>());
                v.dictionary[key] = string(c.read<uint32_t>());
            }
            return v;
        }
        case tValueBlock:
            v.kind = Value::Kind::blocked;
            return v;
        case tTimeSamples:
            return earliestSample(payload);
        default:
            return v; // dictionaries and the rest: not read
        }
    }

    // Time samples are two records, each led by a 64-bit distance from its own start to what
    // follows its nested data: the first is followed by the value rep of the times (a list of
    // doubles), the second by the count of values and their value reps, in the order of the
    // times. The sample at the earliest time that is not blocked stands for the attribute; none
    // when there is none.
    Value earliestSample(uint64_t at) {
        // past() leads to the times' value word, and the second record starts right after its 8
        // bytes. With at = 1000 and both distances 8, the times' word is at 1008, the second
        // record at 1016, the count at 1024 and the value words from 1032.
        const uint64_t timesAt = past(at);
        Cursor times(m_bytes, offset(timesAt));
        const uint64_t timesRep = times.read<uint64_t>();
        Cursor values(m_bytes, offset(past(timesAt + 8)));
        // value() would call this method again for such a word, and a damaged file could point it
        // back at itself without end.
        if (isTimeSamples(timesRep)) damaged("time samples nest");
        const std::vector<double> when = value(timesRep).numbers;
        const uint64_t count = values.read<uint64_t>();
        // Each time needs exactly one value. The second test bounds the allocation by the 8 bytes
        // a value word takes.
        if (count != when.size() || count > values.remaining() / 8) damaged("time samples are cut short");
        std::vector<uint64_t> reps(static_cast<size_t>(count));
        for (uint64_t& r : reps) r = values.read<uint64_t>();
        std::optional<size_t> earliest;
        for (size_t i = 0; i < reps.size(); ++i) {
            if (isTimeSamples(reps[i])) damaged("time samples nest");
            if (int((reps[i] >> 48) & 0xFF) == tValueBlock) continue;
            // The times need not be sorted. With equal times the first one listed stays, because
            // the comparison is strict.
            if (!earliest || when[i] < when[*earliest]) earliest = i;
        }
        // Only the chosen sample is decoded; for the others the value word alone is looked at,
        // which spares reading large arrays.
        return earliest ? value(reps[*earliest]) : Value{};
    }

    // Where the data after a record that starts at `at` begins.
    uint64_t past(uint64_t at) const {
        Cursor c(m_bytes, offset(at));
        const int64_t jump = c.read<int64_t>();
        // The distance counts its own 8 bytes, so less than that would point back into itself. It
        // is compared with the bytes after the record's start, so the sum below cannot wrap.
        if (jump < 8 || uint64_t(jump) > m_bytes.size() - at) damaged("time samples lie outside the file");
        return at + uint64_t(jump);
    }

    static bool isTimeSamples(uint64_t rep) { return int((rep >> 48) & 0xFF) == tTimeSamples; }

    // Specs ----------------------------------------------------------------------------------

    // Def, over and class are stored as 0, 1 and 2; anything else is read as an over, which
    // defines nothing.
    static Spec::Specifier specifier(double stored) {
        return stored == 0 ? Spec::Specifier::def : stored == 2 ? Spec::Specifier::klass : Spec::Specifier::over;
    }

    // Inherits and specializes are path list-ops here; composition reads them as arcs to prims
    // of the same layer, the form the text reader gives them.
    static Value pathsAsArcs(Value paths) {
        Value v;
        v.kind = Value::Kind::references;
        // The empty asset marks an arc within the same layer.
        for (std::string& p : paths.texts) v.references.push_back({{}, std::move(p)});
        return v;
    }

    std::vector<Field> fieldSet(int64_t start) const {
        std::vector<Field> out;
        for (int64_t i = start;; ++i) {
            // Checked at each step, so a negative start and a run without its closing -1 both end
            // here. In the list 4, 9, -1, 2, -1, start 0 gives fields 4 and 9, and start 3 gives
            // field 2.
            if (i < 0 || uint64_t(i) >= m_fieldSets.size()) damaged("a field set is cut short");
            const int64_t f = m_fieldSets[size_t(i)];
            if (f == -1) break;
            if (f < 0 || uint64_t(f) >= m_fields.size()) damaged("a field index is out of range");
            out.push_back(m_fields[size_t(f)]);
        }
        return out;
    }

    Layer readSpecs() {
        Cursor c = section("SPECS");
        const uint64_t count = c.read<uint64_t>();
        // Three parallel arrays, one item per spec: its path, the start of its field set and its
        // type.
        const std::vector<int64_t> paths = compressedIntegers(c, count, 4);
        const std::vector<int64_t> sets = compressedIntegers(c, count, 4);
        const std::vector<int64_t> types = compressedIntegers(c, count, 4);
        Layer layer;
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::vector<Field> fields = fieldSet(sets[i]);
            if (paths[i] < 0 || uint64_t(paths[i]) >= m_paths.size()) damaged("a spec's path is out of range");
            switch (types[i]) {
            case sPseudoRoot:
                // The root's fields describe the layer as a whole, so they go to the layer's
                // metadata under their stored names.
                for (const Field& f : fields) layer.metadata[token(f.token)] = value(f.rep);
                break;
            case sPrim:
            case sVariant: {
                Spec& spec = specAt(layer, paths[i]);
                // Most fields are kept under their stored name. The specifier and type name have
                // members of their own, and variantSelection and inheritPaths are filed as
                // "variants" and "inherits".
                for (const Field& f : fields) {
                    const std::string& name = token(f.token);
                    Value v = value(f.rep);
                    if (name == "specifier")
                        spec.specifier = specifier(v.number(1));
                    else if (name == "typeName")
                        spec.typeName = v.text;
                    else if (name == "variantSelection")
                        spec.metadata["variants"] = std::move(v);
                    else if (name == "inheritPaths" || name == "specializes")
                        spec.metadata[name == "inheritPaths" ? "inherits" : name] = pathsAsArcs(std::move(v));
                    else
                        spec.metadata[name] = std::move(v);
                }
                // Done after the fields, so that a specifier among them cannot make a variant
                // define a prim.
                if (types[i] == sVariant) spec.specifier = Spec::Specifier::over;
                break;
            }
            case sAttribute:
            case sRelationship: {
                const PathInfo& p = m_paths[size_t(paths[i])];
                if (p.kind != PathInfo::property) damaged("a property's path is not a property's");
                // The owner is made here if its own spec has not come yet; that spec later fills
                // the same record.
                Property& property = specAt(layer, p.parent).properties[p.name];
                // Set before the fields are read, so a typeName field would replace it.
                if (types[i] == sRelationship) property.typeName = "rel";
                // A default value wins over time samples, whichever the field set lists first.
                bool hasDefault = false;
                for (const Field& f : fields) {
                    const std::string& name = token(f.token);
                    if (name == "typeName") {
                        property.typeName = value(f.rep).text;
                    } else if (name == "default" || (name == "timeSamples" && !hasDefault)) {
                        // If the default comes first, the samples are skipped; if the samples come
                        // first, the flag stays false and the default replaces them later. A
                        // blocked default also counts, so it hides the samples in either order.
                        hasDefault = name == "default";
                        property.value = value(f.rep);
                        property.hasValue =
                            property.value.kind != Value::Kind::blocked && property.value.kind != Value::Kind::none;
                    } else if (name == "targetPaths" || name == "connectionPaths") {
                        // Relationship targets and attribute connections share one list of path
                        // texts.
                        property.targets = value(f.rep).texts;
                    } else if (name == "interpolation" || name == "elementSize") {
                        // Only these two are kept as property metadata; other fields are passed
                        // over without decoding their values.
                        property.metadata[name] = value(f.rep);
                    }
                }
                break;
            }
            default:
                break;
            }
        }
        return layer;
    }

    // The whole file, since the offsets in value words count from its start and not from a
    // section's.
    std::span<const uint8_t> m_bytes;
    int m_version = 0;
    std::map<std::string, std::span<const uint8_t>> m_sections;
    std::vector<std::string> m_tokens;
    // Token indexes, not texts; string() resolves them.
    std::vector<uint32_t> m_strings;
    std::vector<Field> m_fields;
    std::vector<int64_t> m_fieldSets;
    // Ordered by path index, which need not be the order of the tree entries.
    std::vector<PathInfo> m_paths;
};

} // namespace

// Unsupported and bad_alloc both derive from std::exception, so their handlers have to stand
// before the general one, or both would be reported as damage.
Layer readUsdc(std::span<const uint8_t> bytes, const std::string& fileName) {
    Crate crate(bytes);
    try {
        Layer layer = crate.read();
        layer.identifier = fileName;
        return layer;
    } catch (const Unsupported& e) {
        throw LibraryError(fileName + " " + e.what());
    } catch (const std::bad_alloc&) {
        throw; // memory running out says nothing of the file
    } catch (const std::exception& e) {
        throw LibraryError(fileName + " is damaged: " + e.what() + ".");
    }
}

} // namespace kestrava::usd
