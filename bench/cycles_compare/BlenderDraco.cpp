// The Draco decoder Blender's glTF importer loads (through BLENDER_EXTERN_DRACO_LIBRARY_PATH),
// over our own Draco bridge: Debian's Blender ships without the decoder module its importer
// expects, and Debian's Draco library lacks the importer's C functions. Attributes come out in
// the component type of their accessor: floats (normalised where Draco stores normalised
// integers), or integers as stored (joints, and colours or weights kept as normalised integers,
// which the accessor's own flag scales).
#include "DracoBridge.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Offers a C interface that decodes one Draco mesh and hands out its indices and attributes as raw
// bytes. All state lives behind the pointer from decoderCreate, so calls follow an order: create,
// decode, read an attribute or the indices, ask for the byte length, copy, release. A read
// converts the data into a buffer kept in the decoder, and the length and copy calls only look at
// that buffer. It stays until a later read replaces it or the decoder is released.
constexpr size_t kByte = 5120, kUnsignedByte = 5121, kShort = 5122, kUnsignedShort = 5123, kUnsignedInt = 5125,
                 kFloat = 5126;

// Bytes in one component of a glTF component type. The 0 for an unknown type makes
// decoderReadAttribute refuse it.
size_t componentSize(size_t componentType) {
    switch (componentType) {
    case kByte:
    case kUnsignedByte: return 1;
    case kShort:
    case kUnsignedShort: return 2;
    case kUnsignedInt:
    case kFloat: return 4;
    default: return 0;
    }
}

// Owns the decoded mesh and the converted buffers, with attributes keyed by their Draco id. Pass
// it by pointer only: a copy would free the same mesh a second time.
struct Decoder {
    DracoMesh* mesh = nullptr;
    std::vector<uint8_t> indices;
    std::map<uint32_t, std::vector<uint8_t>> attributes;
    ~Decoder() { draco_free(mesh); }
};

// Writes each value as a T into plain bytes. Values too large for T lose their high bits, 70000
// becoming 4464 as uint16_t, so the requested type must fit the largest index.
template <typename T>
std::vector<uint8_t> narrowed(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    for (size_t i = 0; i < values.size(); ++i) {
        const T v = static_cast<T>(values[i]);
        std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
    }
    return bytes;
}

} // namespace

extern "C" {

// With extern "C" the name stays unmangled, and the visibility attribute exports it even if the
// build hides symbols by default; a loader that looks functions up by name needs both.
__attribute__((visibility("default"))) void* decoderCreate() { return new Decoder; }

// The cast matters: only deleting a Decoder runs the destructor that frees the mesh.
__attribute__((visibility("default"))) void decoderRelease(void* decoder) { delete static_cast<Decoder*>(decoder); }

// A decoder can be used again: the earlier mesh is freed first, and a failed decode leaves the
// mesh null and returns false.
__attribute__((visibility("default"))) bool decoderDecode(void* decoder, const void* data, size_t length) {
    auto* d = static_cast<Decoder*>(decoder);
    draco_free(d->mesh);
    d->mesh = draco_decode(static_cast<const uint8_t*>(data), length);
    return d->mesh != nullptr;
}

__attribute__((visibility("default"))) uint32_t decoderGetVertexCount(void* decoder) {
    return draco_point_count(static_cast<Decoder*>(decoder)->mesh);
}

// Three indices for each triangle, so 12 faces give 36.
__attribute__((visibility("default"))) uint32_t decoderGetIndexCount(void* decoder) {
    return 3 * draco_face_count(static_cast<Decoder*>(decoder)->mesh);
}

__attribute__((visibility("default"))) bool decoderAttributeIsNormalized(void*, uint32_t) { return false; }

// Fails on an unknown component type or when the mesh reports no components for the id. Otherwise
// the buffer holds points × components × component size: 100 points of 3 floats take 1200 bytes.
__attribute__((visibility("default"))) bool decoderReadAttribute(void* decoder, uint32_t id, size_t componentType,
                                                                 const char*) {
    auto* d = static_cast<Decoder*>(decoder);
    const int32_t components = draco_attribute_components(d->mesh, int32_t(id));
    const size_t size = componentSize(componentType);
    if (size == 0 || components <= 0) return false;
    // The casts come before the multiplication so that it is done in size_t and not in 32 bits.
    std::vector<uint8_t> bytes(size_t(draco_point_count(d->mesh)) * size_t(components) * size);
    const bool read = componentType == kFloat
                          ? draco_attribute_floats(d->mesh, int32_t(id), reinterpret_cast<float*>(bytes.data()))
                          : draco_attribute_integers(d->mesh, int32_t(id), uint32_t(componentType), bytes.data());
    if (!read) return false;
    // Reached only after a successful read, so a failed one leaves the id's earlier buffer as it
    // was.
    d->attributes[id] = std::move(bytes);
    return true;
}

// Gives 0 for an id that has not been read yet. The caller sizes the memory for
// decoderCopyAttribute by this.
__attribute__((visibility("default"))) size_t decoderGetAttributeByteLength(void* decoder, uint32_t id) {
    const auto& attributes = static_cast<Decoder*>(decoder)->attributes;
    const auto it = attributes.find(id);
    return it == attributes.end() ? 0 : it->second.size();
}

// The memory at out must hold the length reported for the same id; nothing is written for an id
// that was not read.
__attribute__((visibility("default"))) void decoderCopyAttribute(void* decoder, uint32_t id, void* out) {
    const auto& attributes = static_cast<Decoder*>(decoder)->attributes;
    const auto it = attributes.find(id);
    if (it != attributes.end()) std::memcpy(out, it->second.data(), it->second.size());
}

// Fetches the indices as 32-bit values first, whatever type was asked for, then narrows them. A
// type other than the three unsigned ones returns false and keeps the earlier buffer.
__attribute__((visibility("default"))) bool decoderReadIndices(void* decoder, size_t componentType) {
    auto* d = static_cast<Decoder*>(decoder);
    std::vector<uint32_t> values(size_t(3) * draco_face_count(d->mesh));
    draco_indices(d->mesh, values.data());
    if (componentType == kUnsignedInt)
        d->indices = narrowed<uint32_t>(values);
    else if (componentType == kUnsignedShort)
        d->indices = narrowed<uint16_t>(values);
    else if (componentType == kUnsignedByte)
        d->indices = narrowed<uint8_t>(values);
    else
        return false;
    return true;
}

__attribute__((visibility("default"))) size_t decoderGetIndicesByteLength(void* decoder) {
    return static_cast<Decoder*>(decoder)->indices.size();
}

// Needs room for decoderGetIndicesByteLength bytes: 36 indices read as unsigned shorts take 72.
__attribute__((visibility("default"))) void decoderCopyIndices(void* decoder, void* out) {
    const auto& indices = static_cast<Decoder*>(decoder)->indices;
    std::memcpy(out, indices.data(), indices.size());
}

} // extern "C"
