// Plain-C bridge over the Draco library: one opaque handle per decoded mesh, so no Draco
// type reaches the loader.
#pragma once

#include <cstdint>

extern "C" {

typedef struct DracoMesh DracoMesh;

// The decoded mesh, or null when the bytes hold no decodable mesh.
DracoMesh* draco_decode(const uint8_t* bytes, uint64_t length);
// Destroys the mesh and its holder; null is allowed.
void draco_free(DracoMesh* handle);
uint32_t draco_point_count(const DracoMesh* handle);
uint32_t draco_face_count(const DracoMesh* handle);
// Writes 3 × face count point indices.
void draco_indices(const DracoMesh* handle, uint32_t* destination);
// Components per value of the attribute with this unique id, 0 when the mesh lacks it.
int32_t draco_attribute_components(const DracoMesh* handle, int32_t uniqueId);
// Writes point count × components floats; 1 on success, 0 on failure.
int32_t draco_attribute_floats(const DracoMesh* handle, int32_t uniqueId, float* destination);
// Writes point count × components values of a glTF integer component type (5120 byte, 5121
// unsigned byte, 5122 short, 5123 unsigned short, 5125 unsigned int) as stored, not normalised;
// 1 on success, 0 for another type or a value the type cannot hold.
int32_t draco_attribute_integers(const DracoMesh* handle, int32_t uniqueId, uint32_t componentType,
                                 void* destination);

} // extern "C"
