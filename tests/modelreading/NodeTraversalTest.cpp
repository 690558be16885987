/*
 * Builds small GLB files with GlbBuilder, writes them under testFolder(), and loads them back with
 * loadGLB to check what the node walk makes of them. The checks read the resulting LoadedScene:
 * node names, roots, children, bounds, hidden flags, and the flat vertex and index arrays that the
 * drawn primitives fill in walk order. Expected indices depend on the order of the addNode and
 * addMesh calls, because nodes refer to children and meshes by position. Overrides are looked up
 * by the names the loader produces, so the naming checks also underpin the tests that hide or move
 * nodes. Several tests load altered overrides or a second file to compare with the first result.
 */
#include "GlbBuilder.h"
#include "kestrava/core/FileError.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Keeps the order of s.nodes, so position i in the list is the name of node i and can be compared
// with the order of the addNode calls.
std::vector<std::string> names(const LoadedScene& s) {
    std::vector<std::string> out;
    for (const GLBNodeInfo& n : s.nodes) out.push_back(n.name);
    return out;
}

// v counts vertices across the whole scene, not within one primitive: vertex 4 starts at float 12.
// There is no range check, so v must be below the scene's vertex count.
float3 vertex(const LoadedScene& s, size_t v) {
    return {s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2]};
}
float3 normal(const LoadedScene& s, size_t v) { return {s.normals[3 * v], s.normals[3 * v + 1], s.normals[3 * v + 2]}; }

// Uses EXPECT, not ASSERT, so one wrong component does not hide the others. eps is an absolute
// tolerance per component; callers with coordinates in the hundreds need a wider one than the
// default.
void expectNear(float3 a, float3 b, const std::string& what, float eps = 1e-5f) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], eps) << what << " [" << c << "]";
}

} // namespace

// Node indices follow the addNode calls, 0 to 7. Only 0, 4 and 7 and their descendants are
// reachable, so 5 and 6 test what happens to nodes outside the scene.
TEST(NodeNames, SuffixesSanitisingAndUnreachableNodes) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    b.addNode({{"name", "Leg"}, {"children", {1, 2}}});
    b.addNode({{"name", "Leg"}});
    b.addNode({{"name", "Leg"}, {"children", {3}}});
    b.addNode({{"name", "Leg 2"}, {"mesh", mesh}});
    b.addNode({{"name", "Arm.L/001"}, {"mesh", mesh}});
    b.addNode({{"name", "Lost"}, {"mesh", mesh}}); // no root reaches it
    b.addNode({{"name", "Orphan"}});
    b.addNode(json::object());
    // 42 is past the last node; it is expected to vanish from the roots without failing the load.
    b.gltf["scenes"] = {{{"nodes", {0, 4, 7, 42}}}};
    const auto path = b.write(testFolder() / "n.glb");
    const LoadedScene s = loadGLB(path);
    // Repeats of "Leg" get _1 and _2, and the space in "Leg 2" becomes an underscore, so nodes 2
    // and 3 end up with the same name. The dot and the slash are dropped. Unreachable nodes lose
    // their own names and get "Mesh" or "Node" plus their node index, just as the unnamed node 7
    // does.
    EXPECT_EQ(names(s),
              (std::vector<std::string>{"Leg", "Leg_1", "Leg_2", "Leg_2", "ArmL001", "Mesh 5", "Node 6", "Node 7"}));
    EXPECT_EQ(s.rootNodes, (std::vector<int>{0, 4, 7}));
    // hasMesh reflects the node's mesh reference, while bounds come from emitted geometry. Node 5
    // is never reached, so it has the first without the second.
    EXPECT_FALSE(s.nodes[5].hasBounds());
    EXPECT_TRUE(s.nodes[5].hasMesh);
    EXPECT_EQ(s.prims.size(), 2u);

    // Overrides reach nodes by their sanitised, unique names: "Leg_2" names two nodes.
    GLBOverrides overrides;
    overrides.nodeTransforms["Leg_2"] = NodeTRS{float3(0, 0, 10), std::nullopt, std::nullopt};
    // Hiding the arm leaves node 3's quad as the only geometry. Otherwise the arm's quad at z 0
    // would set the scene's minimum, and the check for 20 could not see the moved leg.
    overrides.hiddenNodes = {"ArmL001"};
    const LoadedScene moved = loadGLB(path, std::nullopt, overrides);
    ASSERT_EQ(moved.prims.size(), 1u);
    // Leg_2 (index 2) moves by 10, and its child, also Leg_2, by 10 more.
    EXPECT_EQ(moved.boundsMin.z, 20);
    EXPECT_TRUE(moved.nodes[4].hidden);
}

// With no scene to name the roots, even a node that is another's child counts as a root, so node 1
// is placed twice: at x 10 under its parent and at x 0 on its own.
TEST(NodeTraversal, WithoutScenesEveryNodeIsARoot) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    b.addNode({{"translation", {10, 0, 0}}, {"children", {1}}});
    b.addNode({{"mesh", mesh}, {"translation", {0, 5, 0}}});
    const LoadedScene s = loadGLB(b.write(testFolder() / "r.glb"));
    EXPECT_EQ(s.rootNodes, (std::vector<int>{0, 1}));
    ASSERT_EQ(s.prims.size(), 2u) << "the child is emitted under its parent and again as a root";
    EXPECT_EQ(vertex(s, 0).x, 10);
    // The quad has four vertices, so vertex 4 is the first one of the second placement.
    EXPECT_EQ(vertex(s, 4).x, 0);
    // A node's bounds join all its placements: x 10 to 11 under the parent and 0 to 1 as a root
    // give 0 to 11, with y 5 to 6 in both.
    EXPECT_EQ(s.nodes[1].boundsMin, float3(0, 5, 0));
    EXPECT_EQ(s.nodes[1].boundsMax, float3(11, 6, 0));
    EXPECT_EQ(s.nodes[0].boundsMax.x, 11);
}

TEST(NodeTraversal, HiddenParentHidesItsSubtree) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    b.addNode({{"name", "Root"}, {"children", {1, 3}}});
    b.addNode({{"name", "Arm"}, {"mesh", mesh}, {"children", {2}}});
    b.addNode({{"name", "Hand"}, {"mesh", mesh}});
    b.addNode({{"name", "Body"}, {"mesh", mesh}, {"translation", {0, 0, 3}}});
    b.gltf["scenes"] = {{{"nodes", {0}}}};
    GLBOverrides overrides;
    // Only Arm is named. Hand must be hidden by inheritance, while Body, a sibling, must stay
    // visible.
    overrides.hiddenNodes = {"Arm"};
    const LoadedScene s = loadGLB(b.write(testFolder() / "h.glb"), std::nullopt, overrides);
    EXPECT_TRUE(s.nodes[1].hidden && s.nodes[2].hidden);
    EXPECT_FALSE(s.nodes[0].hidden || s.nodes[3].hidden);
    EXPECT_FALSE(s.nodes[1].hasBounds());
    EXPECT_EQ(s.prims.size(), 1u);
    EXPECT_EQ(s.nodes[0].boundsMin, float3(0, 0, 3)) << "bounds cover only what is shown";
}

// A negative determinant turns triangles inside out, so the loader has to swap two indices and
// negate the tangent's w to keep the facing and the bitangent consistent. The second node uses the
// same mesh unmirrored, which shows that the flip is made per node and not on shared mesh data.
TEST(NodeTraversal, MirroredNodesFlipWindingAndTangentSign) {
    GlbBuilder b;
    json prim = b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // The three w values cover both valid signs and an invalid 0.
    prim["attributes"]["TANGENT"] = b.addFloats({1, 0, 0, 1, 1, 0, 0, -1, 1, 0, 0, 0}, "VEC4", 4);
    const int mesh = b.addMesh({prim});
    b.addNode({{"mesh", mesh}, {"scale", {-1, 1, 1}}});
    b.addNode({{"mesh", mesh}, {"translation", {5, 0, 0}}});
    b.gltf["scenes"] = {{{"nodes", {0, 1}}}};
    const LoadedScene s = loadGLB(b.write(testFolder() / "m.glb"));
    ASSERT_EQ(s.prims.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>(s.indices.begin(), s.indices.begin() + 3)), (std::vector<uint32_t>{0, 2, 1}));
    // Indices count from the primitive's own first vertex: the second triangle occupies scene
    // vertices 3 to 5 but still lists 0, 1, 2.
    EXPECT_EQ((std::vector<uint32_t>(s.indices.begin() + 3, s.indices.end())), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(s.tangents[3], -1);
    // The source w of -1 is negated to 1. The next vertex's w of 0 also ends as 1, although the
    // mirror turns a valid 1 into -1.
    EXPECT_EQ(s.tangents[7], 1);
    EXPECT_EQ(s.tangents[11], 1) << "w 0 becomes 1";
    expectNear({s.tangents[0], s.tangents[1], s.tangents[2]}, {-1, 0, 0}, "tangent");
    // Float 15 is the w of vertex 3, the first vertex of the plain node, so its 1 is unchanged.
    EXPECT_EQ(s.tangents[15], 1);
    // Computed normals follow the unflipped winding: the mirrored face's cross product points to -z.
    expectNear(normal(s, 0), {0, 0, -1}, "mirrored computed normal");
    expectNear(normal(s, 3), {0, 0, 1}, "plain computed normal");
}

// Overriding part of a matrix node means splitting the matrix into translation, rotation and
// scale. The mirroring has to survive that split, or the winding and the vertices would no longer
// match the plain load.
TEST(NodeTraversal, MatrixWithPartialOverrideKeepsRotationScaleAndMirroring) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2})});
    // Column-major: a 90° turn about Z, scale 2, mirrored in x, moved by (7, 0, 0).
    b.addNode({{"name", "Part"},
               {"mesh", mesh},
               {"matrix", {0, -2, 0, 0, /**/ -2, 0, 0, 0, /**/ 0, 0, 2, 0, /**/ 7, 0, 0, 1}}});
    const auto path = b.write(testFolder() / "m.glb");
    const LoadedScene plain = loadGLB(path);
    GLBOverrides overrides;
    // The two nullopt fields keep the node's own rotation and scale. The translation replaces the
    // old one instead of adding to it, so each vertex shifts by (0, 0, 1) - (7, 0, 0) = (-7, 0,
    // 1).
    overrides.nodeTransforms["Part"] = NodeTRS{float3(0, 0, 1), std::nullopt, std::nullopt};
    const LoadedScene moved = loadGLB(path, std::nullopt, overrides);
    for (size_t v = 0; v < 3; ++v)
        expectNear(vertex(moved, v), vertex(plain, v) + float3(-7, 0, 1), "vertex " + std::to_string(v));
    EXPECT_EQ(moved.indices, plain.indices);
    EXPECT_EQ(plain.indices, (std::vector<uint32_t>{0, 2, 1})) << "mirrored matrix";

    // A full override: rotation by eulerXYZ and a new scale.
    overrides.nodeTransforms["Part"] = NodeTRS{float3(0), float3(0, 0, 90), float3(1)};
    const LoadedScene turned = loadGLB(path, std::nullopt, overrides);
    // The angles are degrees: (1, 0, 0) turned by 90 about Z is (0, 1, 0). Had the matrix's
    // mirroring survived the new scale, the vertex would land at (0, -1, 0).
    expectNear(vertex(turned, 0), {0, 1, 0}, "turned vertex");
}

TEST(NodeTraversal, RootTransformAndNormals) {
    GlbBuilder b;
    json prim = b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // Two normals have length 2, to show that the loader normalises them, and the last is zero,
    // which cannot be normalised without dividing by zero.
    prim["attributes"]["NORMAL"] = b.addFloats({0, 0, 2, 0, 0, 2, 0, 0, 0}, "VEC3", 3);
    b.addNode({{"mesh", b.addMesh({prim})}, {"rotation", {0, 0, 0.70710678, 0.70710678}}});
    GLBOverrides overrides;
    // The root transform applies outside the node's own. Vertex 1 goes from (1, 0, 0) to (0, 1, 0)
    // by the node, then to (0, 2, 0), (0, 0, 2) and (0, 10, 2) by the root's scale, turn and move.
    // The reverse order would give another point.
    overrides.rootTransform = NodeTRS{float3(0, 10, 0), float3(90, 0, 0), float3(2)};
    const LoadedScene s = loadGLB(b.write(testFolder() / "t.glb"), std::nullopt, overrides);
    // Node: turn about Z by 90°; root: scale 2, turn about X by 90°, move up 10.
    expectNear(vertex(s, 1), {0, 10, 2}, "x axis → y → z, scaled, moved");
    expectNear(normal(s, 0), {0, -1, 0}, "normals are unit and turned");
    expectNear(normal(s, 2), {0, 0, 0}, "a zero normal stays zero");
}

TEST(NodeTraversal, SingularMatricesAndCyclesAreSurvived) {
    GlbBuilder b;
    json prim = b.primitive(kQuad, kQuadIndices);
    prim["attributes"]["NORMAL"] = b.addFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
    const int withNormals = b.addMesh({prim});
    const int without = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    // The zero x scale leaves a matrix without an inverse and squashes the quad to a line. Normals
    // carried through an inverse, or computed from a zero cross product, could become NaN. Node 1
    // inherits the squash and has no normals of its own, so both ways of getting normals are
    // exercised.
    b.addNode({{"mesh", withNormals}, {"scale", {0, 1, 1}}, {"children", {1}}});
    // Node 1 points back at node 0, at a node that does not exist and at a string, and its matrix
    // has three numbers instead of sixteen.
    b.addNode({{"mesh", without}, {"children", {0, 7, "x"}}, {"matrix", {1, 2, 3}}});
    b.gltf["scenes"] = {{{"nodes", {0}}}};
    const auto dir = testFolder();
    const LoadedScene s = loadGLB(b.write(dir / "c.glb"));
    EXPECT_EQ(s.prims.size(), 2u) << "the cycle back to node 0 is cut";
    for (float v : s.normals) EXPECT_TRUE(std::isfinite(v));
    for (float v : s.tangents) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(s.nodes[0].children, std::vector<int>{1});
    // The link back to node 0 stays in the child list even though the walk does not follow it
    // again, so code that walks children must guard against cycles itself. The out-of-range 7 and
    // the string are dropped.
    EXPECT_EQ(s.nodes[1].children, std::vector<int>{0});

    // Hiding a node inside a cycle also terminates.
    b.gltf["nodes"][0]["name"] = "A";
    b.gltf["nodes"][1]["name"] = "B";
    // Node 2 stands outside the cycle and keeps one mesh visible, since hiding B takes both other
    // nodes away.
    b.gltf["nodes"].push_back({{"mesh", without}});
    b.gltf["scenes"] = {{{"nodes", {0, 2}}}};
    GLBOverrides overrides;
    overrides.hiddenNodes = {"B"};
    const LoadedScene hidden = loadGLB(b.write(dir / "c2.glb"), std::nullopt, overrides);
    // Node 0 is hidden as a child of B although it is also a root and B's parent.
    EXPECT_TRUE(hidden.nodes[1].hidden && hidden.nodes[0].hidden);
}

TEST(NodeTraversal, SharedChildrenDoNotMultiply) {
    // Each node lists the next one twice: a walk of every path would emit 2^40 copies.
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    const int depth = 40;
    for (int i = 0; i < depth; ++i) {
        json node = {{"mesh", mesh}};
        // The last node lists no children, so every listed index exists.
        if (i + 1 < depth) node["children"] = {i + 1, i + 1};
        b.addNode(node);
    }
    b.gltf["scenes"] = {{{"nodes", {0}}}};
    const LoadedScene s = loadGLB(b.write(testFolder() / "dag.glb"));
    // One primitive per node. This does not mean that a node is emitted once in every file: one
    // that is both a child and a root is emitted for each, as WithoutScenesEveryNodeIsARoot
    // expects.
    EXPECT_EQ(s.prims.size(), size_t(depth));
}

TEST(NodeTraversal, BadMeshReferencesEmitNothingButKeepTheirChildren) {
    GlbBuilder b;
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices)});
    b.addNode({{"mesh", 9}, {"children", {1}}});
    // The string translation and the two-number scale are both malformed. Falling back to no move
    // and scale 1 puts the quad's far corner at (1, 1, 0).
    b.addNode({{"mesh", mesh}, {"translation", "up"}, {"scale", {2, 2}}});
    b.gltf["scenes"] = {{{"nodes", {0}}}};
    const LoadedScene s = loadGLB(b.write(testFolder() / "b.glb"));
    EXPECT_TRUE(s.nodes[0].hasMesh);
    // The number in a fallback name is the node's index, not the mesh's: this node refers to mesh
    // 9.
    EXPECT_EQ(s.nodes[0].name, "Mesh 0");
    EXPECT_EQ(s.prims.size(), 1u);
    EXPECT_EQ(s.boundsMax, float3(1, 1, 0)) << "malformed parts take their defaults";
}

TEST(PartCopies, MergedWithTheirOwnRootNode) {
    const auto dir = testFolder();
    GlbBuilder part;
    const int mesh = part.addMesh({part.primitive(kQuad, kQuadIndices)});
    // Child indices are local to the part's file. After merging they must be shifted by the number
    // of nodes that precede the copy's own.
    part.addNode({{"name", "Knob"}, {"children", {1, 2}}});
    part.addNode({{"name", "Cap"}, {"mesh", mesh}});
    part.addNode({{"name", "Stem"}, {"mesh", mesh}, {"translation", {0, 0, 1}}});
    part.gltf["scenes"] = {{{"nodes", {0}}}};
    part.gltf["extensionsUsed"] = {"KHR_materials_volume_scatter"};
    part.addMaterial({{"name", "Brass"}});
    part.write(dir / "knob.glb");

    GlbBuilder product;
    product.addMaterial({{"name", "Wood"}});
    product.addNode({{"name", "Door"}, {"mesh", product.addMesh({product.primitive(kQuad, kQuadIndices, 0)})}});
    product.gltf["extensionsUsed"] = {"KHR_materials_pbrSpecularGlossiness"};

    GLBOverrides overrides;
    // With Door hidden, the primitives left are the copies' own, so prims[0] below belongs to the
    // first copy.
    overrides.hiddenNodes = {"Door"}; // the outer product's overrides do not reach the copies
    // A PartCopy holds the part's file, its placement in the product's space, and the names to
    // hide inside that copy.
    overrides.partCopies = {PartCopy{(dir / "knob.glb").string(), float4x4::translation({5, 0, 0}), {"Stem"}},
                            PartCopy{(dir / "knob.glb").string(), float4x4::translation({-5, 0, 0}), {"Stem"}}};
    const LoadedScene s = loadGLB(product.write(dir / "door.glb"), std::nullopt, overrides);

    EXPECT_EQ(s.prims.size(), 2u) << "each copy without its hidden stem";
    // The file and each copy add their own materials followed by a default: indices 0 and 1, then
    // 2 and 3, then 4 and 5. Cap's primitive names no material, so in the first copy it uses that
    // copy's default, index 3.
    EXPECT_EQ(s.materialNames,
              (std::vector<std::string>{"Wood", "(default)", "Brass", "(default)", "Brass", "(default)"}));
    EXPECT_EQ(s.prims[0].material, 3u);
    // Each copy gets an extra node in front of its own, named like the part's file without its
    // extension. Names are made unique within one file only, so the second copy repeats those of
    // the first.
    EXPECT_EQ(names(s),
              (std::vector<std::string>{"Door", "knob", "Knob", "Cap", "Stem", "knob", "Knob", "Cap", "Stem"}));
    // The added nodes 1 and 5 become roots. The part's own root, Knob, moves beneath them and is
    // no longer listed.
    EXPECT_EQ(s.rootNodes, (std::vector<int>{0, 1, 5}));
    EXPECT_TRUE(s.nodes[1].isCopy);
    EXPECT_FALSE(s.nodes[2].isCopy);
    EXPECT_EQ(s.nodes[1].children, std::vector<int>{2});
    // Knob's children 1 and 2 moved up by two, past Door and the added node.
    EXPECT_EQ(s.nodes[2].children, (std::vector<int>{3, 4}));
    EXPECT_TRUE(s.nodes[4].hidden);
    EXPECT_EQ(s.nodes[1].boundsMin, float3(5, 0, 0));
    // The quad reaches from -5 to -4 in x. The maximum z of 0 also shows that the hidden stem,
    // which lies at z 1, adds nothing.
    EXPECT_EQ(s.nodes[5].boundsMax, float3(-4, 1, 0));
    EXPECT_EQ(s.boundsMin.x, -5);
    // The copy's warnings come first, each once.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{
                  "KHR_materials_volume_scatter is ignored (volumes absorb but do not scatter)",
                  "KHR_materials_pbrSpecularGlossiness (archived) is ignored; metallic-roughness values are used"}));
    // A failing copy fails the whole load.
    overrides.partCopies = {PartCopy{(dir / "absent.glb").string(), float4x4(), {}}};
    EXPECT_THROW(loadGLB(dir / "door.glb", std::nullopt, overrides), FileError);
}

namespace {

// What a load ends with: the error's message, or "".
std::string failureOf(const std::filesystem::path& path) {
    // Only the outcome matters, so the loaded scene is thrown away. An exception not derived from
    // std::exception passes through to the test.
    try {
        loadGLB(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Compared word for word with the loader's warning, so the two texts have to change together.
const std::string kLeftOut = "nodes whose transforms are not finite numbers (too large, or NaN) are left out";

// A sender's file: node 0, translated by 1e300, places a mesh that repeats one primitive
// `repeats` times, whose positions are 5.6 million vertices without data (zeros); the scene lists
// node 0 `listed` times beside one visible triangle.
std::filesystem::path farRepeats(const std::filesystem::path& path, int repeats, int listed) {
    GlbBuilder b;
    // At 12 bytes a position this is about 67 MB for each repeat once expanded, so a hundred
    // repeats would need 6.7 GB if the loader read them.
    const int zeros = b.addAccessor(-1, 5'592'405, "VEC3", 5126);
    // In glTF an accessor without a bufferView reads as zeros, so the vertices take no room in the
    // file.
    b.gltf["accessors"][size_t(zeros)].erase("bufferView");
    const json repeated = {{"attributes", {{"POSITION", zeros}}}};
    b.addMesh(std::vector<json>(size_t(repeats), repeated));
    const int triangle = b.addMesh({b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0})});
    b.addNode({{"mesh", 0}, {"translation", {1e300, 0, 0}}});
    const int visible = b.addNode({{"mesh", triangle}});
    // The parentheses matter: they make `listed` copies of node index 0, whereas braces would make
    // a list of two numbers.
    json roots = std::vector<int>(size_t(listed), 0);
    roots.push_back(visible);
    b.gltf["scenes"] = {{{"nodes", roots}}};
    return b.write(path);
}

} // namespace

// A node whose transform no float holds places nothing that could be drawn: it is left out once,
// its geometry never read, with a note; its children are judged by their own transforms, composed
// in double precision. When nothing is left, the message says why.
TEST(NodeTraversal, NodesWhoseTransformIsNotFiniteAreLeftOut) {
    const auto dir = testFolder();
    // These calls also write the files that the loop below loads. The size limits prove that the
    // huge geometry exists only as counts and repeats, not as stored data.
    EXPECT_LT(std::filesystem::file_size(farRepeats(dir / "far.glb", 100, 2)), 4000u);
    EXPECT_LT(std::filesystem::file_size(farRepeats(dir / "far1000.glb", 1000, 1000)), 33000u);
    for (const char* name : {"far.glb", "far1000.glb"}) {
        const LoadedScene s = loadGLB(dir / name);
        EXPECT_EQ(s.indices.size(), 3u) << name;
        EXPECT_EQ(s.boundsMax, float3(1, 1, 0)) << name;
        // Exactly one note is expected, however many times the scene lists the node.
        EXPECT_EQ(s.warnings, std::vector<std::string>{kLeftOut}) << name;
    }

    struct Case {
        const char* name;
        // Receives the index of a unit triangle's mesh that is already in the file, and adds only
        // nodes and scenes.
        std::function<void(GlbBuilder&, int mesh)> build;
        std::string error; // "": loads one triangle
        float3 boundsMax{};
    };
    const Case cases[] = {
        {"matrixPastFloats",
         [](GlbBuilder& b, int mesh) {
             // 1e39 is beyond the largest float, about 3.4e38, but is an ordinary double.
             b.addNode(
                 {{"name", "Chair"}, {"mesh", mesh}, {"matrix", {1e39, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}});
         },
         "no triangle meshes in the file can be placed: node \"Chair\" has a transform that is not a finite number "
         "(too large, or NaN)"},
        {"scalesCompoundPastFloats",
         [](GlbBuilder& b, int mesh) {
             // Each scale fits a float, but their product, 1e40, does not. The message is expected
             // to name Seat, which has the mesh, and not its parent.
             b.addNode({{"name", "Frame"}, {"scale", {1e20, 1e20, 1e20}}, {"children", {1}}});
             b.addNode({{"name", "Seat"}, {"mesh", mesh}, {"scale", {1e20, 1e20, 1e20}}});
             b.gltf["scenes"] = {{{"nodes", {0}}}};
         },
         "no triangle meshes in the file can be placed: node \"Seat\" has a transform that is not a finite number "
         "(too large, or NaN)"},
        // In floats the parent's 1e39 is infinite, and so is every child; in doubles the child's
        // own scale brings it back.
        {"aChildScaledBack",
         [](GlbBuilder& b, int mesh) {
             // 1e39 times 2e-39 is 2, so the unit triangle reaches (2, 2, 0). Huge itself is still
             // left out, which is why a successful load carries the note too.
             b.addNode({{"name", "Huge"}, {"scale", {1e39, 1e39, 1e39}}, {"children", {1}}});
             b.addNode({{"mesh", mesh}, {"scale", {2e-39, 2e-39, 2e-39}}});
             b.gltf["scenes"] = {{{"nodes", {0}}}};
         },
         "", float3(2, 2, 0)},
    };
    for (const Case& c : cases) {
        GlbBuilder b;
        c.build(b, b.addMesh({b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0})}));
        const auto path = b.write(dir / (std::string(c.name) + ".glb"));
        EXPECT_EQ(failureOf(path), c.error) << c.name;
        if (!c.error.empty()) continue;
        const LoadedScene s = loadGLB(path);
        EXPECT_EQ(s.indices.size(), 3u) << c.name;
        expectNear(s.boundsMax, c.boundsMax, c.name);
        EXPECT_EQ(s.warnings, std::vector<std::string>{kLeftOut}) << c.name;
    }
}

namespace {

// A 2 m chair, its edge 1 mm long: a triangle from the floor to the top of its back, and one of
// its seat with a millimetre-wide edge.
const std::vector<float> kChair = {0,    0,     0,    0.001f, 0,     0,    0,    2,     0,
                                   0.2f, 0.45f, 0.2f, 0.201f, 0.45f, 0.2f, 0.2f, 0.45f, 0.6f};

// Adds the chair's mesh and then its node, so a parent that refers to it by index must already be
// in place. The node is taken by value, which lets callers pass just a transform.
void writeChair(GlbBuilder& b, json node) {
    node["mesh"] = b.addMesh({b.primitive(kChair)});
    b.addNode(node);
}

} // namespace

// Node transforms are composed in double precision and the model brought back to its own origin
// by whole kilometres before its positions become floats: a chair 150 km from the file's origin
// keeps its millimetres and lies at its own centre; part copies move with it; a model near its
// origin is not moved.
TEST(NodeTraversal, AModelFarFromItsOriginKeepsItsShapeNearItsOwnOrigin) {
    // Near 150,000 neighbouring floats are 1/64 apart, about 16 mm, so the chair's 1 mm edge would
    // vanish if positions became floats before the shift.
    const auto dir = testFolder();
    GlbBuilder knob;
    writeChair(knob, json::object());
    const std::string knobFile = knob.write(dir / "knob.glb").string();

    struct Case {
        const char* name;
        std::function<void(GlbBuilder&)> build;
        float3 firstVertex; // where the chair's first vertex lands
        std::vector<PartCopy> copies = {};
    };
    const Case cases[] = {
        {"translated150km",
         [](GlbBuilder& b) {
             writeChair(b, {{"translation", {150'000, 0, 0}}});
         },
         {0, 0, 0}},
        {"matrixFarOnEveryAxis",
         [](GlbBuilder& b) {
             // Each axis loses its own whole kilometres: 150,000.25 leaves 0.25, -20,000 leaves 0
             // and 75,300 leaves 300.
             writeChair(b, {{"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 150'000.25, -20'000, 75'300, 1}}});
         },
         {0.25f, 0, 300}},
        {"nestedTranslations",
         [](GlbBuilder& b) {
             b.addNode({{"translation", {150'000, 0, 0}}, {"children", {1}}});
             // The composed x is 149,997.5 and is expected to end at -2.5, so the shift goes to
             // the nearest kilometre; rounding down would leave 997.5.
             writeChair(b, {{"translation", {-2.5, 0, 0}}});
             b.gltf["scenes"] = {{{"nodes", {0}}}};
         },
         {-2.5f, 0, 0}},
        // The copy is placed in the file's space, 1 m beside the chair.
        {"withAPartCopy",
         [](GlbBuilder& b) {
             writeChair(b, {{"translation", {150'000, 0, 0}}});
         },
         {0, 0, 0},
         {PartCopy{knobFile, float4x4::translation({150'001, 0, 0}), {}}}},
        {"nearItsOrigin",
         [](GlbBuilder& b) {
             // 400 m is less than half a kilometre, so there is nothing to take off and the offset
             // stays.
             writeChair(b, {{"translation", {400, 0, 0}}});
         },
         {400, 0, 0}},
    };
    for (const Case& c : cases) {
        GlbBuilder b;
        c.build(b);
        GLBOverrides overrides;
        overrides.partCopies = c.copies;
        const LoadedScene s = loadGLB(b.write(dir / (std::string(c.name) + ".glb")), std::nullopt, overrides);
        // An ASSERT, because the loops below index vertices by this count: six for the chair and
        // six for each copy.
        ASSERT_EQ(s.vertexCount(), 6u * (1 + c.copies.size())) << c.name;
        EXPECT_EQ(vertex(s, 0), c.firstVertex) << c.name;
        // Measuring from the first vertex checks the shape apart from where it landed. The
        // tolerance of 0.1 mm is a tenth of the shortest edge, yet wide enough for the rounding of
        // floats near 400, which are about 0.03 mm apart.
        for (size_t v = 0; v < 6; ++v)
            expectNear(vertex(s, v) - vertex(s, 0),
                       float3(kChair[3 * v], kChair[3 * v + 1], kChair[3 * v + 2]) -
                           float3(kChair[0], kChair[1], kChair[2]),
                       std::string(c.name) + " vertex " + std::to_string(v), 1e-4f);
        // A copy's vertices follow the chair's in the same order, so v - 6 is the matching one.
        // The 1 m gap survives only if both got the same shift.
        for (size_t v = 6; v < s.vertexCount(); ++v)
            expectNear(vertex(s, v) - vertex(s, v - 6), float3(1, 0, 0), std::string(c.name) + " copy", 1e-4f);
    }
}
