/*
 * Decodes a compressed stream into a mesh held on the heap, then copies its indices and attribute
 * values into arrays the caller has sized from the reported counts. Both attribute readers find
 * their attribute by id and share one conversion loop, which writes values in point order, so an
 * index from draco_indices picks the same point in each array. A null handle gives zero counts, no
 * indices and failed reads.
 */
#include "DracoBridge.h"

#include <draco/compression/decode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/mesh/mesh.h>

#include <memory>

struct DracoMesh {
    std::unique_ptr<draco::Mesh> mesh;
};

namespace {

const draco::PointAttribute* attribute(const DracoMesh* handle, int32_t uniqueId) {
    // A negative id is refused before the cast, which would turn -1 into 4294967295.
    if (!handle || uniqueId < 0) return nullptr;
    return handle->mesh->GetAttributeByUniqueId(static_cast<uint32_t>(uniqueId));
}

template <typename T>
int32_t convertAll(const DracoMesh* handle, const draco::PointAttribute& att, T* destination) {
    const int k = att.num_components();
    // Points may share a stored value, so mapped_index finds each one's entry and the output
    // repeats it. With 3 components, point 2 starts at element 6. A failed conversion leaves the
    // earlier points already written.
    for (draco::PointIndex p(0); p < handle->mesh->num_points(); ++p)
        if (!att.ConvertValue<T>(att.mapped_index(p), static_cast<int8_t>(k), destination + size_t(p.value()) * k))
            return 0;
    return 1;
}

} // namespace

extern "C" {

DracoMesh* draco_decode(const uint8_t* bytes, uint64_t length) {
    if (!bytes) return nullptr;
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    draco::Decoder decoder;
    auto result = decoder.DecodeMeshFromBuffer(&buffer);
    if (!result.ok() || !result.value()) return nullptr;
    // The caller owns the holder and releases it with draco_free.
    return new DracoMesh{std::move(result).value()};
}

void draco_free(DracoMesh* handle) { delete handle; }

uint32_t draco_point_count(const DracoMesh* handle) { return handle ? handle->mesh->num_points() : 0; }

uint32_t draco_face_count(const DracoMesh* handle) {
    return handle ? static_cast<uint32_t>(handle->mesh->num_faces()) : 0;
}

void draco_indices(const DracoMesh* handle, uint32_t* destination) {
    if (!handle) return;
    const draco::Mesh& mesh = *handle->mesh;
    for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
        const draco::Mesh::Face& face = mesh.face(f);
        for (int k = 0; k < 3; ++k) *destination++ = face[k].value();
    }
}

int32_t draco_attribute_components(const DracoMesh* handle, int32_t uniqueId) {
    const draco::PointAttribute* att = attribute(handle, uniqueId);
    return att ? att->num_components() : 0;
}

int32_t draco_attribute_floats(const DracoMesh* handle, int32_t uniqueId, float* destination) {
    const draco::PointAttribute* att = attribute(handle, uniqueId);
    return att ? convertAll(handle, *att, destination) : 0;
}

int32_t draco_attribute_integers(const DracoMesh* handle, int32_t uniqueId, uint32_t componentType,
                                 void* destination) {
    const draco::PointAttribute* att = attribute(handle, uniqueId);
    if (!att) return 0;
    // The type sets the width written: 100 points of 2 components fill 200 bytes as 5121 but 400
    // as 5123.
    switch (componentType) {
    case 5120: return convertAll(handle, *att, static_cast<int8_t*>(destination));
    case 5121: return convertAll(handle, *att, static_cast<uint8_t*>(destination));
    case 5122: return convertAll(handle, *att, static_cast<int16_t*>(destination));
    case 5123: return convertAll(handle, *att, static_cast<uint16_t*>(destination));
    case 5125: return convertAll(handle, *att, static_cast<uint32_t*>(destination));
    default: return 0;
    }
}

} // extern "C"
