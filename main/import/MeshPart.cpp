/*
 * Builds simple shapes as triangle lists. Each builder names an empty part, appends its vertices
 * with addVertex, then adds indices that count on the order in which the vertices went in.
 * Changing a vertex loop therefore means changing the index arithmetic after it. With positive
 * sizes, triangles run counter-clockwise as seen from the side their normals point to. Curved
 * shapes repeat the first column of vertices at the end, because the two copies share a position
 * but need different texture coordinates.
 */
#include "import/MeshPart.h"

#include <cmath>
#include <tuple>
#include <utility>

namespace kestrava {

namespace {

constexpr float kHalfPi = 1.5707963f;

MeshPart named(std::string name) {
    MeshPart part;
    part.name = std::move(name);
    return part;
}

// Adds to all three arrays at once, so that one index finds a vertex's position, normal and uv.
void addVertex(MeshPart& part, float3 position, float3 normal, float2 uv) {
    part.positions.push_back(position);
    part.normals.push_back(normal);
    part.uvs.push_back(uv);
}

uint32_t vertexCount(const MeshPart& part) { return uint32_t(part.positions.size()); }

} // namespace

// Splits the quad along the diagonal from a to c; the corners must go round in order, or the two
// triangles would overlap.
void MeshPart::quadIndices(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    indices.insert(indices.end(), {a, b, c, a, c, d});
}

MeshPart MeshPart::box(std::string name, float3 size) {
    // n is the face's outward direction, and u and v span it. u cross v equals n in each row of
    // the table, which makes the winding agree with the normal.
    struct Face {
        float3 n, u, v;
    };
    static constexpr Face faces[] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    MeshPart part = named(std::move(name));
    const float3 half = size * 0.5f;
    for (const Face& f : faces) {
        // Each face has four corners of its own, because the three faces that meet at a corner
        // need different normals there: 24 vertices in all.
        const uint32_t b = vertexCount(part);
        addVertex(part, (f.n - f.u - f.v) * half, f.n, {0, 1});
        addVertex(part, (f.n + f.u - f.v) * half, f.n, {1, 1});
        addVertex(part, (f.n + f.u + f.v) * half, f.n, {1, 0});
        addVertex(part, (f.n - f.u + f.v) * half, f.n, {0, 0});
        part.quadIndices(b, b + 1, b + 2, b + 3);
    }
    return part;
}

MeshPart MeshPart::sphere(std::string name, float radius, int segments, int rings) {
    MeshPart part = named(std::move(name));
    // Both loops include their last value, so 16 segments and 8 rings make 17 * 9 = 153 vertices.
    // A pole is a whole row of vertices at one point, and one triangle of each quad touching it
    // has practically no area.
    for (int i = 0; i <= rings; ++i) {
        const float theta = kPi * float(i) / float(rings);
        for (int j = 0; j <= segments; ++j) {
            const float phi = 2 * kPi * float(j) / float(segments);
            const float3 n{-std::cos(phi) * std::sin(theta), std::cos(theta), std::sin(theta) * std::sin(phi)};
            addVertex(part, n * radius, n, {float(j) / float(segments), float(i) / float(rings)});
        }
    }
    const uint32_t S = uint32_t(segments);
    for (uint32_t i = 0; i < uint32_t(rings); ++i)
        for (uint32_t k = 0; k < S; ++k) {
            // a is on one row and b straight below it on the next. With S = 4, i = 1 and k = 2, a
            // is 7 and b is 12.
            const uint32_t a = (S + 1) * i + k, b = a + S + 1;
            part.indices.insert(part.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    return part;
}

MeshPart MeshPart::cylinder(std::string name, float top, float bottom, float height, int segments) {
    MeshPart part = named(std::move(name));
    const uint32_t N = uint32_t(segments);
    // How far the side's normal leans up for each unit outwards; height must not be zero. A cone
    // with top 0, bottom 1 and height 2 gives 0.5, and a straight cylinder gives 0.
    const float k = (bottom - top) / height;
    auto angle = [&](uint32_t i) { return 2 * kPi * float(i) / float(segments); };

    // Side: the top ring, then the bottom ring.
    for (const auto& [radius, y, v] : {std::tuple{top, height / 2, 0.0f}, std::tuple{bottom, -height / 2, 1.0f}})
        for (uint32_t i = 0; i <= N; ++i) {
            const float phi = angle(i);
            addVertex(part, {radius * std::sin(phi), y, radius * std::cos(phi)},
                      normalize(float3{std::sin(phi), k, std::cos(phi)}), {float(i) / float(segments), v});
        }
    for (uint32_t i = 0; i < N; ++i) {
        // The bottom ring starts N + 1 vertices after the top one, so f lies right under i.
        const uint32_t f = i + N + 1;
        part.indices.insert(part.indices.end(), {i, f, f + 1, i, f + 1, i + 1});
    }

    // Caps, each only with a radius: a fan around its centre.
    for (const bool isTop : {true, false}) {
        const float radius = isTop ? top : bottom;
        if (!(radius > 0)) continue;
        const float y = isTop ? height / 2 : -height / 2;
        const float3 normal{0, isTop ? 1.0f : -1.0f, 0};
        // The rim is added again for the cap, since its normals point along the axis and those of
        // the side do not.
        const uint32_t c = vertexCount(part);
        addVertex(part, {0, y, 0}, normal, {0.5f, 0.5f});
        for (uint32_t i = 0; i <= N; ++i) {
            const float phi = angle(i);
            addVertex(part, {radius * std::sin(phi), y, radius * std::cos(phi)}, normal,
                      {0.5f + 0.5f * std::sin(phi), 0.5f + 0.5f * std::cos(phi)});
        }
        for (uint32_t i = 0; i < N; ++i) {
            // Seen from below, the rim runs the other way round, so the bottom cap swaps its last
            // two corners to face down.
            if (isTop)
                part.indices.insert(part.indices.end(), {c, c + 1 + i, c + 2 + i});
            else
                part.indices.insert(part.indices.end(), {c, c + 2 + i, c + 1 + i});
        }
    }
    return part;
}

MeshPart MeshPart::quad(std::string name, float3 center, float3 u, float3 v, float2 size) {
    MeshPart part = named(std::move(name));
    // u and v are expected at unit length, or the quad would not measure size. They must not be
    // parallel, as their cross product gives the normal.
    const float3 du = u * (size.x / 2), dv = v * (size.y / 2);
    const float3 normal = normalize(cross(u, v));
    addVertex(part, center - du - dv, normal, {0, 1});
    addVertex(part, center + du - dv, normal, {1, 1});
    addVertex(part, center + du + dv, normal, {1, 0});
    addVertex(part, center - du + dv, normal, {0, 0});
    part.quadIndices(0, 1, 2, 3);
    return part;
}

MeshPart MeshPart::torus(std::string name, float radius, float tube, int radial, int tubular) {
    MeshPart part = named(std::move(name));
    for (int i = 0; i <= radial; ++i) {
        const float theta = 2 * kPi * float(i) / float(radial);
        for (int j = 0; j <= tubular; ++j) {
            const float phi = 2 * kPi * float(j) / float(tubular);
            // The ring lies in the xy plane around the z axis: phi goes round the ring, and theta
            // round the tube. q is the distance from the axis, from radius + tube on the outside
            // to radius - tube on the inside.
            const float q = radius + tube * std::cos(theta);
            const float3 position{q * std::cos(phi), q * std::sin(phi), tube * std::sin(theta)};
            const float3 centre{radius * std::cos(phi), radius * std::sin(phi), 0};
            addVertex(part, position, normalize(position - centre),
                      {float(j) / float(tubular), float(i) / float(radial)});
        }
    }
    const uint32_t m = uint32_t(tubular);
    for (uint32_t i = 0; i < uint32_t(radial); ++i)
        for (uint32_t k = 0; k < m; ++k) {
            const uint32_t a = (m + 1) * i + k, b = a + m + 1;
            part.indices.insert(part.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        }
    return part;
}

MeshPart MeshPart::cyclorama(std::string name, float width, float depth, float height, float radius, int arcs) {
    // The profile runs from the front edge (s = depth) over the curve to the top of the back wall.
    struct ProfilePoint {
        float2 st, normal;
    };
    std::vector<ProfilePoint> profile = {{{depth, 0}, {0, 1}}, {{radius, 0}, {0, 1}}};
    // Starts at 1 because the curve's first point, (radius, 0), is already in the profile. The
    // last step reaches (0, radius) on the wall, and the normals point to the curve's centre at
    // (radius, radius).
    for (int k = 1; k <= arcs; ++k) {
        const float alpha = float(k) * kHalfPi / float(arcs);
        profile.push_back({{radius - radius * std::sin(alpha), radius - radius * std::cos(alpha)},
                           {std::sin(alpha), std::cos(alpha)}});
    }
    profile.push_back({{0, height}, {1, 0}});

    MeshPart part = named(std::move(name));
    float travelled = 0;
    for (size_t l = 0; l < profile.size(); ++l) {
        if (l > 0) travelled += length(profile[l].st - profile[l - 1].st);
        const auto [s, t] = profile[l].st;
        const float3 normal{0, profile[l].normal.y, profile[l].normal.x};
        // The curve is shorter than the corner it cuts, so v ends below 1 when there is a radius:
        // depth 4, height 3 and radius 1 give about 6.57 / 7 = 0.94.
        const float v = travelled / (depth + height);
        addVertex(part, {-width / 2, t, s - depth / 2}, normal, {0, v});
        addVertex(part, {width / 2, t, s - depth / 2}, normal, {1, v});
    }
    // Each profile point made a left and a right vertex, 2l and 2l + 1, so a strip joins them to
    // the pair at 2l + 2 and 2l + 3.
    for (uint32_t l = 0; l + 1 < profile.size(); ++l)
        part.indices.insert(part.indices.end(), {2 * l, 2 * l + 1, 2 * l + 3, 2 * l, 2 * l + 3, 2 * l + 2});
    return part;
}

} // namespace kestrava
