/*
 * Gives overrides a text form and holds two helpers for rotations and node names.
 * GLBOverrides::key writes each group of settings as text through the overloaded text functions
 * and joins the pieces, so that a changed setting shows up in the key. eulerXYZ turns three angles
 * into a rotation matrix, and threeNodeName rewrites a node name character by character, using the
 * UTF-8 decoder and the character tests above it.
 */
#include "modelreading/GLBOverrides.h"

#include <charconv>
#include <cmath>

namespace kestrava {
namespace {

// Shortest decimal text that reads back to the same float.
std::string text(float v) {
    char buf[32];
    // Without a precision, to_chars picks the shortest form and ignores the locale: 0.1f gives 0.1
    // and 1.0f gives 1. A float needs far fewer than 32 characters, so the error code can be
    // dropped.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

// Built by appending: GCC 12 warns falsely on chains of string concatenation here.
template <int N, typename V>
std::string components(const V& v) {
    std::string out = "(";
    for (int i = 0; i < N; ++i) {
        if (i) out += ',';
        out += text(v[i]);
    }
    out += ')';
    return out;
}
std::string text(float2 v) { return components<2>(v); }
std::string text(float3 v) { return components<3>(v); }

std::string text(const std::string& s) {
    // Quoted with escapes so that separators inside names cannot make two values collide.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Declared ahead of the template below, which calls text on a NodeTRS. Lookup by argument type
// does not reach into an unnamed namespace, so the overload has to be visible where the template
// is written.
std::string text(const NodeTRS& t);

template <typename T>
std::string text(const std::optional<T>& v) {
    // The prefix keeps an unset value apart from one that is set: none against some0 for a
    // roughness of zero.
    if (!v) return "none";
    std::string out = "some";
    out += text(*v);
    return out;
}

template <typename Range>
std::string list(const Range& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ",";
        out += text(item);
        first = false;
    }
    return out + "]";
}

std::string text(const NodeTRS& t) {
    return "NodeTRS(position:" + text(t.position) + ",rotationDeg:" + text(t.rotationDeg) + ",scale:" + text(t.scale) +
           ")";
}

// A new field of FabricAction has to be added here too, or changing it would leave the key as it
// was.
std::string text(const FabricAction& a) {
    return "FabricAction(materialNames:" + list(a.materialNames) + ",nodeNames:" + list(a.nodeNames) +
           ",texture:" + text(a.texture) + ",normal:" + text(a.normal) + ",color:" + text(a.color) +
           ",uvTiling:" + text(a.uvTiling) + ",roughness:" + text(a.roughness) + ",metalness:" + text(a.metalness) +
           ",normalScale:" + text(a.normalScale) + ",sheenColor:" + text(a.sheenColor) +
           ",sheenRoughness:" + text(a.sheenRoughness) + ")";
}

std::string text(const float4x4& m) {
    std::string out = "[";
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            if (c || r) out += ',';
            out += text(m[c][r]);
        }
    return out + "]";
}

// Decodes one UTF-8 code point at `i`; invalid bytes come back as themselves, one at a time.
char32_t decode(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return b;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        // `i` has not moved yet, so a broken sequence uses up its first byte alone and the next
        // call starts at the byte after it.
        if ((c >> 6) != 2) {
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points that join the character before them (combining marks, joiners, selectors).
bool extendsCharacter(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0x200D || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF);
}

} // namespace

// Hiding Door and Lid with nothing else set gives Door,Lid|none, where none is the root transform.
// Fabrics keep their list order, which matters because earlier actions win.
std::string GLBOverrides::key() const {
    std::vector<std::string> parts;
    std::string hidden;
    for (const std::string& name : hiddenNodes) hidden += (hidden.empty() ? "" : ",") + name;
    parts.push_back(hidden);
    parts.push_back(text(rootTransform));
    for (const auto& [name, trs] : nodeTransforms) parts.push_back(name + "=" + text(trs));
    for (const FabricAction& action : fabrics) parts.push_back(text(action));
    for (const PartCopy& copy : partCopies)
        parts.push_back(copy.file + "@" + text(copy.transform) + "#" + list(copy.hidden));
    std::string key;
    for (size_t i = 0; i < parts.size(); ++i) key += (i ? "|" : "") + parts[i];
    return key;
}

float4x4 eulerXYZ(float3 degrees) {
    // Quaternions are built from half the angle: 90 degrees about x gives a sine and cosine of 45
    // degrees, about 0.707 each.
    auto half = [](float deg) { return radians(deg) * 0.5f; };
    const float ax = half(degrees.x), ay = half(degrees.y), az = half(degrees.z);
    const quatf qx{std::sin(ax), 0, 0, std::cos(ax)};
    const quatf qy{0, std::sin(ay), 0, std::cos(ay)};
    const quatf qz{0, 0, std::sin(az), std::cos(az)};
    auto mul = [](quatf a, quatf b) {
        return quatf{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                     a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    };
    // The product is x times y times z, so on a vector the z turn acts first and the x turn last.
    // Another order gives another rotation.
    return float4x4::rotation(mul(mul(qx, qy), qz));
}

// Whitespace becomes an underscore and the characters [ ] . : / are dropped: Seat [1].L becomes
// Seat_1L.
std::string threeNodeName(const std::string& name) {
    std::string out;
    size_t i = 0;
    while (i < name.size()) {
        // One user-perceived character: a code point and whatever joins it (CR LF is one too).
        const size_t start = i;
        const char32_t first = decode(name, i);
        size_t end = i;
        if (first == U'\r' && end < name.size() && name[end] == '\n') end = ++i;
        while (i < name.size()) {
            // Looks ahead with a copy of the position, so a code point that does not join is left
            // for the next round.
            size_t next = i;
            if (!extendsCharacter(decode(name, next))) break;
            end = i = next;
        }
        // A reserved character followed by a combining mark is longer than one byte, so it is kept
        // together with its mark.
        const bool single = end - start == 1;
        if (isWhitespace(first))
            out += '_';
        else if (single && (first == '[' || first == ']' || first == '.' || first == ':' || first == '/'))
            continue;
        else
            out.append(name, start, end - start);
    }
    return out;
}

} // namespace kestrava
