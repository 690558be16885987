/*
 * Turns the node graph of a loaded model into one flat scene of model-space triangles plus a tree
 * of node records with bounds. `buildNodeTree` names the nodes, fills their records, walks each
 * root multiplying parent and local matrices, appends the meshes it meets, and finally folds child
 * bounds into parents. The first usable primitive fixes `ctx.shift`, which later primitives share.
 * `addPartCopies` reads that shift to place extra parts and appends to the finished node list, so
 * it has to run after `buildNodeTree`. The walks use explicit stacks rather than recursion, so a
 * deeply nested file cannot exhaust the call stack.
 */
#include "LoadContext.h"

#include "NormalMath.h"
#include "modelreading/LoadGLB.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <set>

namespace kestrava {
namespace {

using Json = nlohmann::json;

// Entries that are not integers or name no node are dropped here, which lets `markHidden` and
// `fold` index `ctx.infos` by child without checking again. File order is kept, and so are
// duplicates.
std::vector<int64_t> childIndices(const LoadContext& ctx, const Json& node) {
    std::vector<int64_t> out;
    const Json& children = member(node, "children");
    if (!children.is_array()) return out;
    for (const Json& c : children)
        if (auto i = intValue(c); i && *i >= 0 && uint64_t(*i) < ctx.nodes.size()) out.push_back(*i);
    return out;
}

// All or nothing: one element that is not a number rejects the whole array. `minimum` is only a
// lower bound, so longer arrays pass and a caller needing an exact length must test it.
std::optional<std::vector<double>> numberArray(const Json& value, size_t minimum) {
    if (!value.is_array() || value.size() < minimum) return std::nullopt;
    std::vector<double> out;
    for (const Json& e : value) {
        if (!e.is_number()) return std::nullopt;
        out.push_back(e.get<double>());
    }
    return out;
}

// The unit quaternion (x, y, z, w) of the rotation in the upper 3×3 of `m`.
std::array<double, 4> quaternionFromRotation(const double4x4& m) {
    // m[c][r] is row r of column c.
    const double m00 = m[0][0], m11 = m[1][1], m22 = m[2][2];
    // Names read row then column, so `m01` is `m[1][0]`. Swapping the two would yield the inverse
    // rotation.
    const double m01 = m[1][0], m02 = m[2][0], m10 = m[0][1], m12 = m[2][1], m20 = m[0][2], m21 = m[1][2];
    std::array<double, 4> q;
    const double trace = m00 + m11 + m22;
    // Each branch takes a component that is safely away from zero as its divisor, `s` being four
    // times that component. The identity has trace 3, so s = 4 and w = 1. A half turn about x has
    // the diagonal (1, -1, -1) and trace -1; the second branch gives s = 4 and x = 1, where the
    // first would have divided by zero.
    if (trace >= 0) {
        const double s = std::sqrt(trace + 1) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s};
    } else if (m00 >= m11 && m00 >= m22) {
        const double s = std::sqrt(1 + m00 - m11 - m22) * 2;
        q = {0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 >= m22) {
        const double s = std::sqrt(1 + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const double s = std::sqrt(1 + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s};
    }
    // Columns that are not quite perpendicular give a quaternion whose length is not 1, hence the
    // division. The test below is written as `!(len > 0)` so that NaN fails it too.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A degenerate matrix (a zero scale) has no rotation to recover.
    if (!(len > 0) || !std::isfinite(len)) return {0, 0, 0, 1};
    return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

double columnLength(const double4x4& m, int c) {
    return std::sqrt(m[c][0] * m[c][0] + m[c][1] * m[c][1] + m[c][2] * m[c][2]);
}

// Callers use only the sign: negative means the upper 3×3 mirrors.
double determinant3(const double4x4& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
           m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
}

// A 16-number `matrix` takes precedence over separate translation, rotation and scale. Without an
// override it is returned untouched, so shear in it survives; it is split into parts only when an
// override has to replace some of them.
double4x4 localMatrix(const Json& node, const NodeTRS* override) {
    const auto matrix = numberArray(member(node, "matrix"), 16);
    const bool hasMatrix = matrix && matrix->size() == 16;
    double4x4 given;
    if (hasMatrix)
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) given[c][r] = (*matrix)[size_t(c * 4 + r)];
    if (hasMatrix && !override) return given;
    double3 t{0, 0, 0}, s{1, 1, 1};
    double4x4 r;
    if (hasMatrix) {
        t = {given[3][0], given[3][1], given[3][2]};
        s = {columnLength(given, 0), columnLength(given, 1), columnLength(given, 2)};
        // A quaternion cannot hold a reflection, so the mirror goes into the x scale whichever
        // axis the file mirrored. The diagonal (2, -3, 4) has determinant -24 and gives s = (-2,
        // 3, 4); the divided columns become the diagonal (-1, -1, 1), a half turn about z, and
        // rotation times scale is (2, -3, 4) again.
        if (determinant3(given) < 0) s.x = -s.x;
        double4x4 a = given;
        // A column of zero length stays zero, since dividing it would fill the rotation with NaN.
        for (int c = 0; c < 3; ++c)
            if (s[c] != 0)
                for (int k = 0; k < 3; ++k) a[c][k] /= s[c];
        const auto q = quaternionFromRotation(a);
        r = double4x4::rotation(q[0], q[1], q[2], q[3]);
    } else {
        // Each property is read independently: a missing or malformed one keeps its default and
        // does not affect the other two.
        if (auto v = numberArray(member(node, "translation"), 3)) t = {(*v)[0], (*v)[1], (*v)[2]};
        if (auto v = numberArray(member(node, "rotation"), 4))
            r = double4x4::rotation((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
        if (auto v = numberArray(member(node, "scale"), 3)) s = {(*v)[0], (*v)[1], (*v)[2]};
    }
    // An override replaces a part outright and is not combined with the file's value. Parts it
    // leaves unset keep what was read above.
    if (override) {
        if (override->position) t = {override->position->x, override->position->y, override->position->z};
        if (override->rotationDeg) r = double4x4::of(eulerXYZ(*override->rotationDeg));
        if (override->scale) s = {override->scale->x, override->scale->y, override->scale->z};
    }
    // Points are scaled first, then rotated, then moved, because the translation sits in column 3
    // and matrices act from the left.
    return double4x4::translation(t) * r * double4x4::scale(s);
}

// How a node's world matrix carries its primitives' attributes into model space: positions in
// double precision, then moved by the load's shift; directions by matrices brought to a largest
// entry of 1, since only their direction counts and a large or tiny scale would otherwise
// overflow or vanish in floats.
struct Placement {
    double4x4 world;
    float3x3 normals;  // the inverse transpose, up to a positive factor
    float3x3 tangents; // the upper 3×3, up to a positive factor
    bool mirrors = false;

    explicit Placement(const double4x4& w) : world(w) {
        const double4x4& m = w;
        // Cofactors: a singular matrix (a zero scale) still gives finite normals.
        double n[3][3];
        // Column c is the cross product of the other two columns, which equals the determinant
        // times the inverse transpose without dividing by the determinant. For a scale of (2, 1,
        // 1) the diagonal comes out as (1, 2, 2), and `scaledDown` makes it (0.5, 1, 1).
        for (int c = 0; c < 3; ++c) {
            const int a = (c + 1) % 3, b = (c + 2) % 3;
            for (int k = 0; k < 3; ++k) {
                const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                n[c][k] = m[a][k1] * m[b][k2] - m[a][k2] * m[b][k1];
            }
        }
        mirrors = determinant3(m) < 0;
        double upper[3][3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) {
                // With a negative determinant the cofactors point opposite to the inverse
                // transpose; negating them keeps the factor between the two positive.
                if (mirrors) n[c][k] = -n[c][k];
                upper[c][k] = m[c][k];
            }
        normals = scaledDown(n);
        tangents = scaledDown(upper);
    }

private:
    static float3x3 scaledDown(const double (&a)[3][3]) {
        double largest = 0;
        for (const auto& column : a)
            for (double v : column) largest = std::fmax(largest, std::fabs(v));
        // An all-zero or infinite matrix is divided by 1, as dividing by its largest entry would
        // produce NaN. A uniform scale of 1e30 has cofactors of 1e60, beyond a float, and they
        // become 1 here.
        const double by = largest > 0 && std::isfinite(largest) ? largest : 1;
        float3x3 f;
        for (int c = 0; c < 3; ++c) f[c] = {float(a[c][0] / by), float(a[c][1] / by), float(a[c][2] / by)};
        return f;
    }
};

// Covers the half-open range from `firstVertex` up to `endVertex`; an empty range leaves the
// bounds as they were.
void widenBounds(GLBNodeInfo& info, const std::vector<float>& positions, size_t firstVertex, size_t endVertex) {
    for (size_t v = firstVertex; v < endVertex; ++v) {
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(positions[3 * v + c])) continue; // NaN, or overflowing once placed
            info.boundsMin[c] = std::fmin(info.boundsMin[c], positions[3 * v + c]);
            info.boundsMax[c] = std::fmax(info.boundsMax[c], positions[3 * v + c]);
        }
    }
}

// A model is brought back to its own origin by whole kilometres (LoadGLB.h): one near its origin
// is not moved at all.
constexpr double kShiftStep = 1000;

// Decides the load's shift from the first part placed with a position a float holds: the centre
// of those positions, in whole kilometres.
template <typename Placed>
void decideShift(LoadContext& ctx, size_t n, const Placed& placed) {
    // Storing a zero shift, rather than leaving it unset, settles the question so that later
    // primitives do not ask again.
    if (!ctx.recentre) {
        ctx.shift = double3{};
        return;
    }
    double3 lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
    bool any = false;
    for (size_t v = 0; v < n; ++v) {
        const double3 p = placed(v);
        // Phrased as a negated "within range" test because comparisons with NaN are false, so NaN
        // is skipped along with values too large for a float.
        if (!(std::fabs(p.x) <= FLT_MAX && std::fabs(p.y) <= FLT_MAX && std::fabs(p.z) <= FLT_MAX)) continue;
        any = true;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::fmin(lo[c], p[c]);
            hi[c] = std::fmax(hi[c], p[c]);
        }
    }
    // Leaving the shift unset hands the decision to the next primitive; the current one goes on
    // with zero.
    if (!any) return;
    double3 shift;
    // An extent from 12300 to 12900 has its centre at 12600, which rounds to a shift of 13000 and
    // leaves positions from -700 to -100. A centre less than 500 from the origin on an axis gives
    // 0 there.
    for (int c = 0; c < 3; ++c) shift[c] = std::round((lo[c] / 2 + hi[c] / 2) / kShiftStep) * kShiftStep;
    ctx.shift = shift;
}

void streamMismatch() { throw GLBError("a primitive's attribute streams have different lengths"); }

// Converts one primitive's raw geometry into model space and appends it.
void emitPrimitive(LoadContext& ctx, const PrimitiveGeometry& g, const Placement& placement, uint32_t material) {
    // The checks come before the shift is decided and before anything is appended, so a malformed
    // primitive throws without leaving part of itself in the scene.
    if (g.positions.size() % 3 != 0) throw GLBError("a primitive's positions do not hold whole vertices");
    const size_t n = g.positions.size() / 3;

    std::vector<uint32_t> indices;
    if (g.indices)
        indices = *g.indices;
    else {
        // Without indices, consecutive vertices form the triangles: 0, 1, 2, then 3, 4, 5. The
        // count is tested first because the cast below would wrap.
        if (n > UINT32_MAX) throw GLBError("a primitive has more vertices than 32-bit indices can name");
        indices.resize(n);
        for (size_t i = 0; i < n; ++i) indices[i] = uint32_t(i);
    }
    if (indices.size() % 3 != 0) throw GLBError("a primitive's indices do not form whole triangles");
    ctx.requireRoom(n, indices.size() / 3);
    // From here on each index is below `n`; the lambdas and loops below read vertex arrays by
    // index with no further test.
    for (uint32_t i : indices)
        if (i >= n) throw GLBError("a primitive's index names a vertex it does not have");
    if (g.uv0 && g.uv0->size() != 2 * n) streamMismatch();
    if (g.uv1 && g.uv1->size() != 2 * n) streamMismatch();
    if (g.colors && (g.colors->comps < 3 || g.colors->values.size() != size_t(g.colors->comps) * n)) streamMismatch();

    auto placed = [&](size_t v) {
        return transformPoint(placement.world, g.positions[3 * v], g.positions[3 * v + 1], g.positions[3 * v + 2]);
    };
    if (!ctx.shift) decideShift(ctx, n, placed);
    const double3 shift = ctx.shift.value_or(double3{});
    std::vector<float> positions(3 * n);
    // The shift is subtracted in double precision, before rounding to float. Near 5,000,000 floats
    // are 0.5 apart, so 5,000,000.25 would lose its quarter; with a shift of 5,000,000 taken off
    // first, 0.25 is stored exactly.
    for (size_t v = 0; v < n; ++v) {
        const double3 p = placed(v);
        for (int c = 0; c < 3; ++c) positions[3 * v + c] = float(p[c] - shift[c]);
    }
    ctx.checkCancelled();
    auto at = [&](uint32_t v) { return float3(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]); };

    // A position that is not a finite number (NaN in the file, or overflowing once placed) cannot
    // be drawn: its triangles are left out, and a primitive with none left is not emitted.
    auto finite = [&](uint32_t v) {
        const float3 p = at(v);
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    // Compacts in place: `kept` never passes `t`, so no index is overwritten before it is read.
    // Only triangles are dropped. The vertices stay, which keeps the remaining indices valid and
    // is why `widenBounds` has to skip non-finite coordinates itself.
    size_t kept = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (!finite(indices[t]) || !finite(indices[t + 1]) || !finite(indices[t + 2])) continue;
        for (int k = 0; k < 3; ++k) indices[kept++] = indices[t + size_t(k)];
    }
    if (kept < indices.size()) {
        ctx.warn("triangles whose positions are not finite numbers (NaN, or too large once placed) are skipped");
        if (kept == 0) return;
        indices.resize(kept);
    }

    std::vector<float> normals(3 * n, 0.0f);
    // Normals of the wrong length count as absent instead of raising an error, unlike texture
    // coordinates and colours. Tangents are treated the same way below.
    if (g.normals.size() == 3 * n) {
        for (size_t v = 0; v < n; ++v) {
            const float3 nv =
                normalizedOrKept(placement.normals * float3(float(g.normals[3 * v]), float(g.normals[3 * v + 1]),
                                                            float(g.normals[3 * v + 2])));
            for (int c = 0; c < 3; ++c) normals[3 * v + c] = nv[c];
        }
    } else {
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
            const float3 face = cross(at(b) - at(a), at(c) - at(a));
            for (uint32_t v : {a, b, c})
                for (int k = 0; k < 3; ++k) normals[3 * v + k] += face[k];
        }
    }

    std::optional<std::vector<float>> tangents;
    if (g.tangents.size() == 4 * n) {
        tangents.emplace(4 * n);
        for (size_t v = 0; v < n; ++v) {
            const float3 tv =
                normalizedOrKept(placement.tangents * float3(float(g.tangents[4 * v]), float(g.tangents[4 * v + 1]),
                                                             float(g.tangents[4 * v + 2])));
            for (int c = 0; c < 3; ++c) (*tangents)[4 * v + c] = tv[c];
            // The sign tells which way the bitangent points from the cross product of normal and
            // tangent. Mirroring reverses that handedness, so the sign is flipped with it; a zero
            // would erase the bitangent and becomes 1.
            const float w = float(g.tangents[4 * v + 3]);
            (*tangents)[4 * v + 3] = w == 0 ? 1.0f : placement.mirrors ? -w : w;
        }
    }

    // The first texture coordinate set is always supplied, as zeros if need be, whereas a missing
    // second set is passed on as null.
    const std::vector<float> uv0 = g.uv0 ? *g.uv0 : std::vector<float>(2 * n, 0.0f);
    std::optional<std::vector<float>> colors;
    if (g.colors) {
        // The source is stepped by its own component count and the output by four. With three
        // components, vertex 2 is read from values 6 to 8 and written to 8 to 10, with an alpha of
        // 1 at 11.
        const int k = g.colors->comps;
        colors.emplace(4 * n);
        for (size_t v = 0; v < n; ++v) {
            for (int c = 0; c < 3; ++c) (*colors)[4 * v + c] = float(g.colors->values[v * k + c]);
            (*colors)[4 * v + 3] = k == 4 ? float(g.colors->values[v * k + 3]) : 1.0f;
        }
    }
    // A mirroring transform turns the winding over; restore it so faces keep pointing out.
    if (placement.mirrors)
        for (size_t t = 0; t + 2 < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);

    ctx.scene.append(positions, normals, tangents ? &*tangents : nullptr, uv0, g.uv1 ? &*g.uv1 : nullptr,
                     colors ? &*colors : nullptr, indices, material);
}

// The base mesh decides how many parts there are, their mode and their material; a progressive
// level only supplies replacement geometry, matched to the base by position in the list.
void emitMesh(LoadContext& ctx, const Json& mesh, const std::string& nodeName, const double4x4& world) {
    const JsonArray basePrims = objectArray(member(mesh, "primitives"));
    JsonArray levelPrims;
    std::shared_ptr<const GLBDoc> level = levelDoc(ctx, mesh);
    if (level) {
        const JsonArray levelMeshes = level->meshes();
        if (!levelMeshes.empty()) levelPrims = objectArray(member(levelMeshes[0], "primitives"));
    } else if (!GLBDoc::progressiveLevels(mesh).empty()) {
        ctx.warn("progressive mesh levels not found beside the file; the simplified base meshes are used");
    }
    // Parts are paired by position alone, so with differing counts the pairing means nothing and
    // the whole level is dropped.
    if (!levelPrims.empty() && levelPrims.size() != basePrims.size()) {
        ctx.warn("a progressive mesh level has a different number of parts; the base mesh is used for it");
        levelPrims = {};
    }

    const Placement placement(world);
    for (size_t p = 0; p < basePrims.size(); ++p) {
        ctx.checkCancelled();
        const Json& prim = basePrims[p];
        // Mode 4 is the glTF code for triangles, and also its default, so a primitive without a
        // mode is accepted.
        if (auto mode = intValue(member(prim, "mode")); mode && *mode != 4) {
            ctx.warn("non-triangle primitives (points / lines / strips) are skipped");
            continue;
        }
        std::optional<PrimitiveGeometry> g;
        // The fallback works per part: if the level yields no geometry for one, the base geometry
        // fills in while its neighbours still use the level.
        if (!levelPrims.empty()) g = level->geometry(levelPrims[p]);
        if (!g) g = ctx.doc->geometry(prim);
        if (!g) continue;
        const uint32_t material = selectMaterial(ctx, prim, nodeName, basePrims.size());
        emitPrimitive(ctx, *g, placement, material);
    }
}

// Gives each named node reachable from `root` a unique-making suffix in depth-first order: three
// nodes called Bolt become Bolt, Bolt_1 and Bolt_2. Overrides are looked up by these names, so
// changing the order of the walk would attach them to different nodes. `named` and `counter` are
// shared by the roots, so numbering continues from one to the next.
void nameNodes(LoadContext& ctx, int64_t root, std::set<int64_t>& named, std::map<std::string, int>& counter) {
    std::vector<int64_t> stack{root};
    while (!stack.empty()) {
        const int64_t index = stack.back();
        stack.pop_back();
        // Roots arrive unfiltered, hence the range test. The failed insert ends cycles and keeps a
        // shared node's first name.
        if (index < 0 || uint64_t(index) >= ctx.nodes.size() || !named.insert(index).second) continue;
        ctx.checkCancelled();
        const Json& node = ctx.nodes[size_t(index)];
        if (auto name = stringValue(member(node, "name")); name && !name->empty()) {
            const std::string base = threeNodeName(*name);
            auto [it, first] = counter.try_emplace(base, 0);
            ctx.nodeNames[size_t(index)] = first ? base : base + "_" + std::to_string(++it->second);
        }
        // Pushed in reverse so that the first child is popped first.
        const std::vector<int64_t> children = childIndices(ctx, node);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

// `visit` does not descend below a hidden node, so the flag has to be carried down to its
// descendants here. `row` must already be a valid index.
void markHidden(LoadContext& ctx, int64_t row) {
    std::vector<int64_t> stack{row};
    while (!stack.empty()) {
        GLBNodeInfo& info = ctx.infos[size_t(stack.back())];
        stack.pop_back();
        // A hidden node's subtree was marked with it: each node is marked once per load, however
        // many roots reach it, and a cycle ends.
        if (info.hidden) continue;
        info.hidden = true;
        for (int child : info.children) stack.push_back(child);
    }
}

// Walks one root depth first, entering each node once: a cycle is cut, and a node listed under
// several parents is emitted under the first only, so a small file of shared children cannot
// multiply into exponentially many copies. `entered` has one flag per node, all clear on entry
// and again on return, so that a file of many roots costs no more than the nodes they place.
void visit(LoadContext& ctx, int64_t root, const double4x4& rootTransform, std::vector<bool>& entered) {
    struct Frame {
        int64_t index;
        double4x4 parent;
    };
    // Remembers which flags to clear at the end, which avoids sweeping the whole vector for each
    // root. As they are cleared, a node reachable from two roots is placed once under each.
    std::vector<size_t> enteredNodes;
    std::vector<Frame> stack{{root, rootTransform}};
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        if (frame.index < 0 || uint64_t(frame.index) >= ctx.nodes.size() || entered[size_t(frame.index)]) continue;
        const size_t index = size_t(frame.index);
        entered[index] = true;
        enteredNodes.push_back(index);
        ctx.placeNode();
        ctx.checkCancelled();
        const Json& node = ctx.nodes[index];
        const std::string& name = ctx.nodeNames[index];
        // Taken before the mesh is emitted, so that the vertices added after it are exactly this
        // node's own.
        const size_t firstVertex = ctx.scene.vertexCount();
        if (!name.empty() && ctx.overrides.hiddenNodes.count(name)) {
            markHidden(ctx, frame.index);
            continue;
        }
        // Stays null for unnamed nodes, which overrides cannot address, and `localMatrix` then
        // uses the file's transform as it is.
        const NodeTRS* override = nullptr;
        if (!name.empty())
            if (auto it = ctx.overrides.nodeTransforms.find(name); it != ctx.overrides.nodeTransforms.end())
                override = &it->second;
        const double4x4 world = frame.parent * localMatrix(node, override);
        if (!world.fitsFloats()) {
            // Nothing it places could be drawn; its children are judged by their own transforms.
            ctx.warn("nodes whose transforms are not finite numbers (too large, or NaN) are left out");
            // Only the first such node is remembered.
            if (!ctx.unplaceable) ctx.unplaceable = ctx.infos[index].name;
        } else if (auto mesh = intValue(member(node, "mesh"));
                   mesh && *mesh >= 0 && uint64_t(*mesh) < ctx.meshes.size()) {
            emitMesh(ctx, ctx.meshes[size_t(*mesh)], name, world);
        }
        widenBounds(ctx.infos[index], ctx.scene.positions, firstVertex, ctx.scene.vertexCount());

        const std::vector<int64_t> children = childIndices(ctx, node);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, world});
    }
    for (size_t index : enteredNodes) entered[index] = false;
}

// Widens each node's bounds, which so far cover its own vertices, by those of its descendants. A
// node is stacked twice: first to schedule its children, then, marked `expanded`, to gather their
// results. `folded` spans the roots, so a shared subtree is worked through once. The root must be
// a valid index, which the caller tests with `isRoot`.
void fold(LoadContext& ctx, int64_t root, std::set<int64_t>& folded) {
    struct Frame {
        int64_t index;
        bool expanded;
    };
    std::vector<Frame> stack{{root, false}};
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        GLBNodeInfo& info = ctx.infos[size_t(frame.index)];
        if (frame.expanded) {
            for (int child : info.children) {
                const GLBNodeInfo& c = ctx.infos[size_t(child)];
                // A child with nothing drawn has no box to contribute.
                if (!c.hasBounds()) continue;
                info.boundsMin = min(info.boundsMin, c.boundsMin);
                info.boundsMax = max(info.boundsMax, c.boundsMax);
            }
            continue;
        }
        if (!folded.insert(frame.index).second) continue;
        ctx.checkCancelled();
        // Pushed before the children so that it lies beneath them and is popped once they are
        // finished. For a node with children 1 and 2 the order is 1, 2, then the node itself.
        stack.push_back({frame.index, true});
        for (auto it = info.children.rbegin(); it != info.children.rend(); ++it)
            if (!folded.count(*it)) stack.push_back({*it, false});
    }
}

bool isRoot(const LoadContext& ctx, int64_t r) { return r >= 0 && uint64_t(r) < ctx.nodes.size(); }

} // namespace

void buildNodeTree(LoadContext& ctx, const double4x4& rootTransform) {
    ctx.nodeNames.assign(ctx.nodes.size(), "");
    std::set<int64_t> named;
    std::map<std::string, int> counter;
    for (int64_t r : ctx.roots) nameNodes(ctx, r, named, counter);

    // Records must be complete before the walk: `visit` reports names from them, and `markHidden`
    // follows their child lists.
    ctx.infos.resize(ctx.nodes.size());
    for (size_t i = 0; i < ctx.nodes.size(); ++i) {
        GLBNodeInfo& info = ctx.infos[i];
        const Json& node = ctx.nodes[i];
        info.hasMesh = node.contains("mesh");
        // Fallback names such as "Mesh 3" or "Node 3" go only into the record. `ctx.nodeNames`
        // stays empty for these nodes, so an override cannot match them.
        info.name =
            !ctx.nodeNames[i].empty() ? ctx.nodeNames[i] : (info.hasMesh ? "Mesh " : "Node ") + std::to_string(i);
        for (int64_t c : childIndices(ctx, node)) info.children.push_back(int(c));
    }

    std::vector<bool> entered(ctx.nodes.size(), false);
    for (int64_t r : ctx.roots) visit(ctx, r, rootTransform, entered);
    // Folding waits until the last root has been visited, because a later root can still widen the
    // bounds of a node it shares with an earlier one.
    std::set<int64_t> folded;
    for (int64_t r : ctx.roots)
        if (isRoot(ctx, r)) fold(ctx, r, folded);

    // Empties `ctx.infos`, so nothing after this may read it; `isRoot` looks at `ctx.nodes`
    // instead.
    ctx.scene.nodes = std::move(ctx.infos);
    for (int64_t r : ctx.roots)
        if (isRoot(ctx, r)) ctx.scene.rootNodes.push_back(int(r));
}

void addPartCopies(LoadContext& ctx) {
    // A copy is placed in the file's space, which the model was moved out of with its shift.
    const double3 shift = ctx.shift.value_or(double3{});
    const double4x4 back = double4x4::translation({-shift.x, -shift.y, -shift.z});
    for (const PartCopy& copy : ctx.overrides.partCopies) {
        ctx.checkCancelled();
        // Builds a cache key from the file and its hidden names: leg.glb with Cap and Ring hidden
        // gives "leg.glb#Cap,Ring". Fabrics are left out since they are the same for each copy in
        // this load.
        std::string key = copy.file + "#";
        for (const std::string& h : copy.hidden) key += (key.back() == '#' ? "" : ",") + h;
        auto known = ctx.partCopies.find(key);
        if (known == ctx.partCopies.end()) {
            // Only hidden nodes and fabrics are handed on. The outer model's node transforms and
            // part copies are not, as they refer to the outer model's own tree.
            GLBOverrides nested;
            nested.hiddenNodes = copy.hidden;
            nested.fabrics = ctx.overrides.fabrics;
            known = ctx.partCopies.emplace(key, loadPart(ctx, copy.file, nested)).first;
        }
        const LoadedScene& part = known->second;
        ctx.requireRoom(part.vertexCount(), part.indices.size() / 3);
        ctx.requireMaterials(part.materials.size());
        // The copy's transform acts first and the shift is removed last; the other way round, the
        // shift would be rotated and scaled too. Multiplying in double lets large offsets cancel
        // before rounding: a copy at 3,000,250 with a shift of 3,000,000 ends at 250.
        const double4x4 placedBack = back * double4x4::of(copy.transform);
        float4x4 transform;
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) transform[c][r] = float(placedBack[c][r]);
        ctx.scene.merge(part, transform);

        // The copy gets a new root node, followed by the part's nodes in their own order, so their
        // indices move up by `rootIndex + 1`. With 10 nodes present the root becomes 10, and the
        // part's node 2 becomes 13.
        const int rootIndex = int(ctx.scene.nodes.size());
        const int shiftedBy = rootIndex + 1;
        GLBNodeInfo root;
        root.name = std::filesystem::path(copy.file).stem().string();
        root.isCopy = true;
        for (int r : part.rootNodes) root.children.push_back(r + shiftedBy);
        ctx.scene.nodes.push_back(root);
        // Taken by value because the cached part may be merged again and needs its original
        // indices and bounds.
        for (GLBNodeInfo info : part.nodes) {
            for (int& c : info.children) c += shiftedBy;
            if (info.hasBounds()) {
                float3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
                // The bits of `corner` choose maximum or minimum per axis: 5 means maximum x,
                // minimum y, maximum z. Two opposite corners would not be enough: turned 45
                // degrees about z, (0, 0) and (1, 1) both land on x = 0, while the other corners
                // reach about 0.7 to either side.
                for (int corner = 0; corner < 8; ++corner) {
                    const float3 p{corner & 1 ? info.boundsMax.x : info.boundsMin.x,
                                   corner & 2 ? info.boundsMax.y : info.boundsMin.y,
                                   corner & 4 ? info.boundsMax.z : info.boundsMin.z};
                    const float3 q = transformPoint(transform, p);
                    lo = min(lo, q);
                    hi = max(hi, q);
                }
                info.boundsMin = lo;
                info.boundsMax = hi;
                // Looked up by index on each pass, as the `push_back` below may reallocate the
                // list and would leave a reference kept across passes dangling.
                GLBNodeInfo& newRoot = ctx.scene.nodes[size_t(rootIndex)];
                newRoot.boundsMin = min(newRoot.boundsMin, lo);
                newRoot.boundsMax = max(newRoot.boundsMax, hi);
            }
            ctx.scene.nodes.push_back(info);
        }
        ctx.scene.rootNodes.push_back(rootIndex);
    }
}

} // namespace kestrava
