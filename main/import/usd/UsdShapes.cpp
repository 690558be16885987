#include "import/MeshPart.h"
#include "usd/UsdGeometry.h"

#include <cmath>
#include <numbers>

namespace kestrava::usd {

namespace {

constexpr int kSegments = 48, kRings = 24;

double numberOf(const Prim& p, const char* name, double fallback) {
    const Prim::Found f = p.property(name);
    return f.property && f.property->hasValue ? f.property->value.number(fallback) : fallback;
}

float size(const Prim& p, const char* name, double fallback) {
    const double v = numberOf(p, name, fallback);
    if (!(std::isfinite(v) && v > 0 && v < 1e30)) throw MeshError(std::string("has a ") + name + " that is not a size");
    return float(v);
}

// The generators build along Y; `axis` turns Y into X or Z by a cyclic swap of the coordinates,
// which keeps the winding.
float3 along(const std::string& axis, float3 v) {
    if (axis == "X") return {v.y, v.z, v.x};
    if (axis == "Z") return {v.z, v.x, v.y};
    return v;
}

std::string axisOf(const Prim& p) {
    const Prim::Found f = p.property("axis");
    const std::string axis = f.property && f.property->hasValue ? f.property->value.text : "Z";
    return axis == "X" || axis == "Y" ? axis : "Z";
}

// A capsule: two hemispheres of their own radii joined by a band, `height` apart along Y.
MeshPart capsule(float height, float top, float bottom) {
    MeshPart part;
    const float pi = std::numbers::pi_v<float>;
    for (int i = 0; i <= kRings + 1; ++i) {
        const bool upper = i <= kRings / 2;
        const int ring = upper ? i : i - 1;
        const float theta = pi * float(ring) / float(kRings), radius = upper ? top : bottom;
        for (int j = 0; j <= kSegments; ++j) {
            const float phi = 2 * pi * float(j) / float(kSegments);
            const float3 n{std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi)};
            part.positions.push_back(n * radius + float3{0, upper ? height / 2 : -height / 2, 0});
            part.normals.push_back(n);
            part.uvs.push_back({float(j) / float(kSegments), float(i) / float(kRings + 1)});
        }
    }
    const uint32_t S = kSegments + 1;
    for (uint32_t i = 0; i <= uint32_t(kRings); ++i)
        for (uint32_t k = 0; k < uint32_t(kSegments); ++k) {
            const uint32_t a = S * i + k, b = a + S;
            part.indices.insert(part.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    return part;
}

MeshPart shapeAlongY(const Prim& p, const std::string& axis) {
    const std::string& type = p.typeName;
    if (type == "Sphere") return MeshPart::sphere({}, size(p, "radius", 1), kSegments, kRings);
    if (type == "Cube") return MeshPart::box({}, float3(size(p, "size", 2)));
    if (type == "Cone") return MeshPart::cylinder({}, 0, size(p, "radius", 1), size(p, "height", 2), kSegments);
    if (type == "Cylinder") {
        const float r = size(p, "radius", 1);
        return MeshPart::cylinder({}, r, r, size(p, "height", 2), kSegments);
    }
    if (type == "Cylinder_1")
        return MeshPart::cylinder({}, size(p, "radiusTop", 1), size(p, "radiusBottom", 1), size(p, "height", 2),
                                  kSegments);
    if (type == "Capsule") {
        const float r = size(p, "radius", 0.5);
        return capsule(size(p, "height", 1), r, r);
    }
    if (type == "Capsule_1")
        return capsule(size(p, "height", 1), size(p, "radiusTop", 0.5), size(p, "radiusBottom", 0.5));
    // A plane faces +Y here. USD runs its width along X and its length along Y when it faces Z,
    // and its width along Z and its length along Y when it faces X: laid out here so that the
    // turn puts them there.
    const float2 extent{size(p, "width", 2), size(p, "length", 2)};
    if (axis == "Z") return MeshPart::quad({}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, extent);
    return MeshPart::quad({}, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, extent);
}

} // namespace

bool isImplicitShape(const std::string& t) {
    return t == "Sphere" || t == "Cube" || t == "Cone" || t == "Cylinder" || t == "Cylinder_1" || t == "Capsule" ||
           t == "Capsule_1" || t == "Plane";
}

Triangles tessellate(const Prim& p) {
    // A cube and a sphere look the same along every axis.
    const std::string axis = p.typeName == "Sphere" || p.typeName == "Cube" ? "Y" : axisOf(p);
    const MeshPart part = shapeAlongY(p, axis);
    Triangles out;
    for (size_t i = 0; i < part.positions.size(); ++i) {
        const float3 q = along(axis, part.positions[i]), n = along(axis, part.normals[i]);
        out.mesh.positions.insert(out.mesh.positions.end(), {q.x, q.y, q.z});
        out.mesh.normals.insert(out.mesh.normals.end(), {n.x, n.y, n.z});
        // The generators put v = 0 at the top of an image, USD at the bottom.
        out.mesh.uvs.insert(out.mesh.uvs.end(), {part.uvs[i].x, 1 - part.uvs[i].y});
    }
    out.indices = part.indices;
    out.triangleFace.assign(part.indices.size() / 3, 0);
    return out;
}

} // namespace kestrava::usd
