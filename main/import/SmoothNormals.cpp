// Vertex normals for meshes that have none, creased like a model reader's: a vertex takes the
// directions of the faces that meet at its position within the crease angle of its own face.
//
// Vertices are grouped by their exact position through one hash, and within a group only the
// distinct directions are compared with each other, so a file whose faces all meet at a few
// points costs no more than any other (comparing every vertex of a position with every other
// grows with the square of the vertices there).
#include "ModelReaders.h"

#include "kestrava/Math.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <cmath>
#include <unordered_map>

namespace kestrava::importing {

namespace {

// Past this many distinct face directions at one position (the tip of a very fine cone, or a
// hostile file), each vertex keeps its own face's direction rather than comparing them all.
constexpr size_t kMaxDirections = 64;

struct Bits {
    uint32_t x, y, z;
    bool operator==(const Bits&) const = default;
    bool operator<(const Bits& o) const { return std::tie(x, y, z) < std::tie(o.x, o.y, o.z); }
};

struct BitsHash {
    size_t operator()(const Bits& b) const {
        uint64_t h = (uint64_t(b.x) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b.y) + 0x632BE59BD9B4E019ull);
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull ^ uint64_t(b.z);
        return size_t(h ^ (h >> 32));
    }
};

Bits bits(float3 v) { return {std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y), std::bit_cast<uint32_t>(v.z)}; }

// The unit vector along `v`, or zero for a zero or broken one.
float3 direction(float3 v) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
    return v / length;
}

} // namespace

std::vector<float3> smoothNormals(std::span<const float3> positions, std::span<const uint32_t> triangles,
                                  float creaseCos, const std::atomic<bool>* cancelled) {
    const size_t count = positions.size();
    // Each vertex's own direction: that of the faces it belongs to (one face, when the reader
    // gives every corner a vertex of its own).
    std::vector<float3> own(count, float3{0, 0, 0});
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const uint32_t a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        if (a >= count || b >= count || c >= count) continue;
        const float3 n = direction(cross(positions[b] - positions[a], positions[c] - positions[a]));
        own[a] += n;
        own[b] += n;
        own[c] += n;
    }
    for (float3& n : own) n = direction(n);
    checkCancelled(cancelled);

    // Vertices in order of their position, then of their direction.
    std::unordered_map<Bits, uint32_t, BitsHash> groups;
    groups.reserve(count);
    std::vector<uint32_t> groupOf(count);
    for (size_t v = 0; v < count; ++v)
        groupOf[v] = groups.try_emplace(bits(positions[v]), uint32_t(groups.size())).first->second;
    std::vector<uint32_t> order(count);
    for (size_t v = 0; v < count; ++v) order[v] = uint32_t(v);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return groupOf[a] != groupOf[b] ? groupOf[a] < groupOf[b] : bits(own[a]) < bits(own[b]);
    });
    checkCancelled(cancelled);

    std::vector<float3> normals(count, float3{0, 0, 0});
    struct Direction {
        float3 n;
        float weight;
        size_t first, end; // its vertices in `order`
    };
    std::vector<Direction> directions;
    for (size_t start = 0; start < count;) {
        size_t end = start;
        directions.clear();
        while (end < count && groupOf[order[end]] == groupOf[order[start]]) {
            if (directions.empty() || bits(directions.back().n) != bits(own[order[end]]))
                directions.push_back({own[order[end]], 0, end, end});
            directions.back().weight += 1;
            directions.back().end = ++end;
        }
        for (const Direction& d : directions) {
            float3 sum = d.n;
            if (directions.size() <= kMaxDirections) {
                sum = {0, 0, 0};
                for (const Direction& other : directions)
                    if (dot(d.n, other.n) >= creaseCos) sum += other.n * other.weight;
            }
            const float3 n = direction(sum);
            for (size_t i = d.first; i < d.end; ++i) normals[order[i]] = n;
        }
        if ((start >> 16) != (end >> 16)) checkCancelled(cancelled);
        start = end;
    }
    return normals;
}

} // namespace kestrava::importing
