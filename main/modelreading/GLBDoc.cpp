#include "GLBDoc.h"

#include "DracoStreams.h"

#include "modelreading/LoadGLB.h"

#include "kestrava/core/FileError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kestrava {
namespace {

constexpr uint32_t kMagic = 0x46546C67;     // "glTF"
constexpr uint32_t kJsonChunk = 0x4E4F534A; // "JSON"
constexpr uint32_t kBinChunk = 0x004E4942;  // "BIN\0"

uint32_t u32(const Bytes& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<std::string> stringList(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& e : value) {
        if (!e.is_string()) return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

void refuseMeshopt(const nlohmann::json& root) {
    const std::vector<std::string> required = stringList(member(root, "extensionsRequired"));
    for (const char* name : {"EXT_meshopt_compression", "KHR_meshopt_compression"}) {
        if (std::find(required.begin(), required.end(), name) != required.end())
            throw GLBError(std::string(name) +
                           " (compressed geometry) is not supported; export the GLB uncompressed or with Draco");
    }
}

// Strict standard Base64: whole quads, padding only at the end, no whitespace.
std::optional<Bytes> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt; // data after padding
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(uint8_t(n >> 16));
        if (pad < 2) out.push_back(uint8_t(n >> 8));
        if (pad < 1) out.push_back(uint8_t(n));
    }
    return out;
}

// Undoes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(uint8_t(s[i + 1])) || !std::isxdigit(uint8_t(s[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// What the parser would build, told from the text alone in one pass without memory: every
// comma, colon and opening bracket outside strings starts one more value or member name (an
// empty container counts one too many), and the brackets give the nesting depth.
struct JsonShape {
    uint64_t values = 1;
    uint64_t depth = 0;
};

JsonShape shapeOf(std::span<const uint8_t> text) {
    JsonShape shape;
    uint64_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            ++shape.values;
            shape.depth = std::max(shape.depth, ++depth);
            break;
        case ']':
        case '}':
            if (depth) --depth;
            break;
        case ',':
        case ':':
            ++shape.values;
            break;
        default:
            break;
        }
    }
    return shape;
}

// Frees a tree without allocating. The library's own destructor first gathers the children of
// every container into a new list, which fails, and ends the program, when the memory has just
// run out. Here containers are emptied from the back, children first, with `stack` reserved to
// the tree's depth beforehand.
void release(nlohmann::json& root, std::vector<nlohmann::json*>& stack) noexcept {
    stack.clear();
    stack.push_back(&root);
    while (!stack.empty()) {
        nlohmann::json& top = *stack.back();
        nlohmann::json* last = nullptr;
        if (top.is_array() && !top.empty())
            last = &top.get_ref<nlohmann::json::array_t&>().back();
        else if (top.is_object() && !top.empty())
            last = &std::prev(top.get_ref<nlohmann::json::object_t&>().end())->second;
        if (!last) {
            stack.pop_back();
        } else if (last->is_structured() && !last->empty()) {
            stack.push_back(last);
        } else if (top.is_array()) {
            top.get_ref<nlohmann::json::array_t&>().pop_back();
        } else {
            auto& members = top.get_ref<nlohmann::json::object_t&>();
            members.erase(std::prev(members.end()));
        }
    }
}

// The document's parser, which stops once its load is cancelled: a JSON chunk at its budget takes
// seconds to parse.
class CancellableParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    CancellableParser(nlohmann::json& root, const std::atomic<bool>* cancelled)
        : json_sax_dom_parser(root), m_cancelled(cancelled) {}

    bool start_object(std::size_t elements) { return tick() && json_sax_dom_parser::start_object(elements); }
    bool start_array(std::size_t elements) { return tick() && json_sax_dom_parser::start_array(elements); }
    bool number_float(double value, const std::string& text) {
        return tick() && json_sax_dom_parser::number_float(value, text);
    }
    bool number_integer(std::int64_t value) { return tick() && json_sax_dom_parser::number_integer(value); }
    bool number_unsigned(std::uint64_t value) { return tick() && json_sax_dom_parser::number_unsigned(value); }
    bool string(std::string& value) { return tick() && json_sax_dom_parser::string(value); }

private:
    bool tick() {
        if ((++m_values & 0xFFFF) == 0) checkCancelled(m_cancelled);
        return true;
    }

    const std::atomic<bool>* m_cancelled;
    uint64_t m_values = 0;
};

} // namespace

GLBDoc::GLBDoc(std::filesystem::path url_, WarnSink warn_, const Budgets& budgets_, const std::atomic<bool>* cancelled_)
    : url(std::move(url_)), warn(std::move(warn_)), budgets(budgets_), cancelled(cancelled_) {
    checkCancelled(cancelled);
    m_file = readRegularFile(url, budgets.fileBytes);
    const Bytes& f = m_file;
    if (f.size() < 21 || u32(f, 0) != kMagic) throw GLBError(url.filename().string() + " is not a .glb file");
    const uint64_t L = u32(f, 12);
    if (u32(f, 16) != kJsonChunk) throw GLBError("first chunk is not JSON");
    if (f.size() < 20 + L)
        throw GLBError(url.filename().string() + " is cut short: its JSON chunk states " + std::to_string(L) +
                       " bytes, and the file holds " + std::to_string(f.size() - 20) + " after the header");
    if (f.size() >= L + 28 && u32(f, L + 24) == kBinChunk) {
        const uint64_t B = u32(f, L + 20);
        bin = std::span<const uint8_t>(f.data() + L + 28, std::min<uint64_t>(B, f.size() - (L + 28)));
    }
    const std::span<const uint8_t> text(f.data() + 20, size_t(L));
    if (text.size() > budgets.jsonBytes)
        throw GLBError(url.filename().string() + " has more than " + std::to_string(budgets.jsonBytes >> 20) +
                       " MB of glTF JSON");
    const JsonShape shape = shapeOf(text);
    if (shape.values > budgets.jsonValues)
        throw GLBError(url.filename().string() + " has more than " + std::to_string(budgets.jsonValues) +
                       " values in its glTF JSON");
    m_releaseStack.reserve(shape.depth + 1);
    nlohmann::json parsed;
    try {
        // Parsed into a tree of ours, so that what was built before a failure is freed here.
        CancellableParser builder(parsed, cancelled);
        nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::out_of_range& e) {
        release(parsed, m_releaseStack);
        // A number too large for a double is malformed JSON like any other; report it as such.
        throw nlohmann::json::parse_error::create(101, 0, e.what(), nullptr);
    } catch (...) {
        release(parsed, m_releaseStack);
        throw;
    }
    if (parsed.is_array()) {
        release(parsed, m_releaseStack);
        throw GLBError("glTF JSON is not an object");
    }
    if (!parsed.is_object()) {
        // A bare number or text at the top level is malformed JSON for a glTF file.
        throw nlohmann::json::parse_error::create(101, 0, "the top level is neither an object nor an array", nullptr);
    }
    j = std::move(parsed);
    accessors = objectArray(member(j, "accessors"));
    views = objectArray(member(j, "bufferViews"));
    images = objectArray(member(j, "images"));
    refuseMeshopt(j);
}

GLBDoc::~GLBDoc() { release(j, m_releaseStack); }

JsonArray GLBDoc::meshes() const { return objectArray(member(j, "meshes")); }

std::optional<std::span<const uint8_t>> GLBDoc::viewBytes(int64_t index) const {
    if (index < 0 || uint64_t(index) >= views.size()) return std::nullopt;
    const nlohmann::json& view = views[size_t(index)];
    const int64_t offset = intValue(member(view, "byteOffset")).value_or(0);
    const int64_t length = intValue(member(view, "byteLength")).value_or(0);
    if (offset < 0 || length <= 0 || uint64_t(offset) > bin.size() || uint64_t(length) > bin.size() - uint64_t(offset))
        return std::nullopt;
    return bin.subspan(size_t(offset), size_t(length));
}

std::optional<std::string> GLBDoc::externalBuffer(int64_t viewIndex) const {
    if (viewIndex < 0 || uint64_t(viewIndex) >= views.size()) return std::nullopt;
    const int64_t buffer = intValue(member(views[size_t(viewIndex)], "buffer")).value_or(0);
    const nlohmann::json& buffers = member(j, "buffers");
    std::optional<std::string> uri;
    if (buffers.is_array() && buffer >= 0 && uint64_t(buffer) < buffers.size())
        uri = stringValue(member(buffers[size_t(buffer)], "uri"));
    // The binary chunk is the first buffer, the one without a URI.
    if (buffer == 0 && !uri) return std::nullopt;
    if (uri && !uri->starts_with("data:")) return *uri;
    return "buffer " + std::to_string(buffer);
}

std::string externalBufferError(const std::string& what, const std::string& buffer) {
    return what + " lies in " + buffer +
           ", outside the GLB: external .bin buffers are not supported; export the GLB with its buffers embedded";
}

AccessorValues GLBDoc::read(int64_t index) const {
    const std::string which = "accessor " + std::to_string(index);
    if (index < 0 || uint64_t(index) >= accessors.size()) throw GLBError(which + " does not exist");
    const nlohmann::json& acc = accessors[size_t(index)];
    const auto count = intValue(member(acc, "count"));
    const auto type = stringValue(member(acc, "type"));
    const auto componentType = intValue(member(acc, "componentType"));
    if (!count || !type || !componentType || *count < 0) throw GLBError(which + " is malformed");

    static const std::pair<const char*, int> kTypes[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                         {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
    int comps = 1;
    for (const auto& [name, n] : kTypes)
        if (*type == name) comps = n;
    const int64_t code = *componentType;
    const int size = code == 5122 || code == 5123 ? 2 : code == 5125 || code == 5126 ? 4 : 1;
    const bool normalized = member(acc, "normalized").is_boolean() && member(acc, "normalized").get<bool>();

    if (member(acc, "sparse") != nullptr) warn("sparse accessors are not supported; base values are used");

    AccessorValues out;
    out.comps = comps;
    const uint64_t elements = uint64_t(*count);
    const auto viewIndex = intValue(member(acc, "bufferView"));
    if (!viewIndex) {
        // No bytes bound such an accessor, so cap it to keep a hostile count from exhausting memory.
        constexpr uint64_t kMaxZeroValues = uint64_t(1) << 24;
        if (elements > kMaxZeroValues / uint64_t(comps))
            throw GLBError(which + " has no data for its " + std::to_string(elements) + " elements");
        out.values.assign(elements * comps, 0.0);
        return out;
    }
    if (*viewIndex < 0 || uint64_t(*viewIndex) >= views.size())
        throw GLBError(which + " names a buffer view that does not exist");
    const nlohmann::json& view = views[size_t(*viewIndex)];
    const std::optional<std::string> external = externalBuffer(*viewIndex);
    if (external) warn("external .bin buffers are not supported");

    const int64_t viewOffset = intValue(member(view, "byteOffset")).value_or(0);
    const int64_t accOffset = intValue(member(acc, "byteOffset")).value_or(0);
    const auto strideValue = intValue(member(view, "byteStride"));
    // A stride of 0 means tightly packed, as in OpenGL: read literally it would repeat one element
    // for any count, so a few bytes could ask for unbounded memory.
    const int64_t stride = strideValue && *strideValue != 0 ? *strideValue : int64_t(comps) * size;
    if (viewOffset < 0 || accOffset < 0 || stride < 0) throw GLBError(which + " is malformed");
    if (elements == 0) return out;
    // Every element must lie inside the binary chunk; 128-bit sums cannot overflow here.
    const unsigned __int128 start = (unsigned __int128)viewOffset + (unsigned __int128)accOffset;
    const unsigned __int128 end =
        start + (unsigned __int128)(elements - 1) * (unsigned __int128)stride + (unsigned __int128)comps * size;
    if (end > bin.size()) {
        // An external buffer's data are not in the file at all: say so, not where the read ended.
        if (external) throw GLBError(externalBufferError(which, *external));
        throw GLBError(which + " reaches past the end of the binary data");
    }

    out.values.reserve(size_t(elements) * comps);
    const uint8_t* base = bin.data() + size_t(start);
    for (uint64_t i = 0; i < elements; ++i) {
        if ((i & 0xFFFF) == 0) checkCancelled(cancelled);
        const uint8_t* element = base + i * uint64_t(stride);
        for (int c = 0; c < comps; ++c) {
            const uint8_t* p = element + c * size;
            double v;
            switch (code) {
            case 5121:
                v = *p;
                if (normalized) v /= 255.0;
                break;
            case 5122: {
                int16_t x;
                std::memcpy(&x, p, 2);
                v = x;
                if (normalized) v = std::max(v / 32767.0, -1.0);
                break;
            }
            case 5123: {
                uint16_t x;
                std::memcpy(&x, p, 2);
                v = x;
                if (normalized) v /= 65535.0;
                break;
            }
            case 5125: {
                uint32_t x;
                std::memcpy(&x, p, 4);
                v = x;
                break;
            }
            case 5126: {
                float x;
                std::memcpy(&x, p, 4);
                v = x;
                break;
            }
            default:
                v = static_cast<int8_t>(*p);
                if (normalized) v = std::max(v / 127.0, -1.0);
                break;
            }
            out.values.push_back(v);
        }
    }
    return out;
}

std::optional<Bytes> GLBDoc::imageBytes(int64_t index, std::string* whyNot) const {
    std::string ignored;
    std::string& why = whyNot ? *whyNot : ignored;
    why.clear();
    if (index < 0 || uint64_t(index) >= images.size()) return std::nullopt;
    const nlohmann::json& image = images[size_t(index)];
    if (auto view = intValue(member(image, "bufferView"))) {
        auto bytes = viewBytes(*view);
        if (!bytes) {
            if (auto external = externalBuffer(*view)) why = "it lies in " + *external + ", outside the GLB";
            return std::nullopt;
        }
        return Bytes(bytes->begin(), bytes->end());
    }
    const auto uri = stringValue(member(image, "uri"));
    if (!uri) return std::nullopt;
    if (uri->starts_with("data:")) {
        const size_t comma = uri->find(',');
        if (comma != std::string::npos) return decodeBase64(std::string_view(*uri).substr(comma + 1));
    }
    // An address (file://…, https://…) names no file beside the model, and is not followed.
    const size_t scheme = uri->find("://");
    if (uri->starts_with("file:") || (scheme != std::string::npos && scheme > 0)) {
        why = *uri + " is an address, not a file beside the model";
        return std::nullopt;
    }
    // A file beside the GLB; the name comes from the file, so neither the name nor a link on the
    // way may lead out of that folder.
    const std::string name = percentDecoded(*uri).value_or(*uri);
    const auto path = resolveInside(url.parent_path(), name);
    if (!path) {
        why = name + " is not inside the model's folder";
        return std::nullopt;
    }
    try {
        return readRegularFile(*path, budgets.fileBytes);
    } catch (const NotRegularFileError&) {
        why = name + " is not a file";
        return std::nullopt;
    } catch (const FileError& e) {
        why = e.error() == ENOENT ? name + " is missing" : e.what();
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> GLBDoc::progressiveLevels(const nlohmann::json& object) {
    const nlohmann::json& lods = member(member(member(object, "extensions"), "NEEDLE_progressive"), "lods");
    std::vector<std::string> paths;
    if (!lods.is_array()) return paths;
    for (const nlohmann::json& lod : lods) {
        const auto path = stringValue(member(lod, "path"));
        if (path && path->find('/') == std::string::npos && path->find("..") == std::string::npos)
            paths.push_back(*path);
    }
    return paths;
}

} // namespace kestrava
