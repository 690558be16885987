// A generated triangle mesh and the generators of the built-in shapes and stages. Positions are
// metres with Y up; every generator writes one normal and one texture coordinate per vertex, and
// its triangles are counter-clockwise seen from the side the normals face.
#pragma once

#include "kestrava/Math.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrava {

struct MeshPart {
    std::string name;
    std::vector<float3> positions;
    std::vector<float3> normals;
    std::vector<float2> uvs; // v = 0 is the top edge of an image
    std::vector<uint32_t> indices;

    // Appends the triangles a, b, c and a, c, d.
    void quadIndices(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

    // Counts must not be negative and `arcs` must be at least 1: the callers pass fixed values.
    static MeshPart box(std::string name, float3 size);
    static MeshPart sphere(std::string name, float radius, int segments, int rings);
    static MeshPart cylinder(std::string name, float top, float bottom, float height, int segments);
    static MeshPart quad(std::string name, float3 center, float3 u, float3 v, float2 size);
    static MeshPart torus(std::string name, float radius, float tube, int radial, int tubular);
    static MeshPart cyclorama(std::string name, float width, float depth, float height, float radius, int arcs);
};

} // namespace kestrava
