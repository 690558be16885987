/*
 * Checks how glTF materials, their textures and the configurator's fabric actions end up in the
 * packed material and texture records. Each test builds a file in memory, writes it, loads it with
 * loadGLB and reads single lanes or slots of the result. Texture entries are shared by image and
 * colour space, and a slot refers to one by index, so the order in which slots are read decides
 * the numbers expected here. The fabric tests also write small image files beside the model. In
 * these scenes "(default)" follows the file's own materials, and node copies come after it.
 */
#include "GlbBuilder.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// A file whose one quad uses material 0 of the given list (and nodes, when given).
LoadedScene loadMaterials(GlbBuilder& b, const std::vector<json>& materials, const GLBOverrides& overrides = {},
                          std::optional<std::filesystem::path> dir = std::nullopt) {
    for (const json& m : materials) b.addMaterial(m);
    // Materials go into the caller's builder, so calling this twice with one builder would add
    // them twice. The quad is added only when the test has not set up nodes of its own.
    if (!b.gltf.contains("nodes")) b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices, 0)})}});
    return loadGLB(b.write((dir ? *dir : testFolder()) / "m.glb"), std::nullopt, overrides);
}

// Each material owns a block of kTexSlots consecutive entries, so material 1's block follows
// directly after material 0's. The reference points into the scene, which must outlive it.
const GPUTexRef& ref(const LoadedScene& s, size_t material, Slot slot) {
    return s.texRefs[material * kTexSlots + size_t(slot)];
}

// Compares raw bytes, which covers every lane at once and is stricter than comparing values: 0 and
// -0 differ here.
bool sameBytes(const GPUMaterial& a, const GPUMaterial& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Allows a few units in the last place, since the JSON numbers are doubles that are narrowed and
// in some lanes multiplied. Naming the lane and component shows which one broke.
void expectLane(float4 lane, float4 expected, const char* name) {
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(lane[c], expected[c]) << name << "[" << c << "]";
}

} // namespace

TEST(Materials, EveryLaneFromItsKey) {
    const json m = {{"name", "Velvet__holdout"},
                    {"pbrMetallicRoughness",
                     {{"baseColorFactor", {0.1, 0.2, 0.3, 0.4}}, {"metallicFactor", 0.5}, {"roughnessFactor", 0.6}}},
                    {"normalTexture", {{"index", 99}, {"scale", 0.7}}},
                    {"alphaCutoff", 0.25},
                    {"alphaMode", "BLEND"},
                    {"emissiveFactor", {1, 0.5, 0.25, 9}},
                    {"extras", {{"kestravaEnvGain", {2, 3, 4}}, {"kestravaGroup", 5}}},
                    {"extensions",
                     {{"KHR_materials_emissive_strength", {{"emissiveStrength", 4}}},
                      {"KHR_materials_unlit", json::object()},
                      {"KHR_materials_ior", {{"ior", 1.33}}},
                      {"KHR_materials_transmission", {{"transmissionFactor", 0.8}}},
                      {"KHR_materials_dispersion", {{"dispersion", 0.1}}},
                      {"KHR_materials_specular", {{"specularColorFactor", {0.9, 0.8, 0.7}}, {"specularFactor", 0.6}}},
                      {"KHR_materials_sheen", {{"sheenColorFactor", {0.3, 0.2, 0.1}}, {"sheenRoughnessFactor", 0.4}}},
                      {"KHR_materials_clearcoat",
                       {{"clearcoatFactor", 1},
                        {"clearcoatRoughnessFactor", 0.2},
                        {"clearcoatNormalTexture", {{"index", 99}, {"scale", 0.5}}}}},
                      {"KHR_materials_volume",
                       {{"thicknessFactor", 0.3}, {"attenuationColor", {0.5, 0.6, 0.7}}, {"attenuationDistance", 2}}},
                      {"KHR_materials_iridescence",
                       {{"iridescenceFactor", 1},
                        {"iridescenceIor", 1.8},
                        {"iridescenceThicknessMinimum", 200},
                        {"iridescenceThicknessMaximum", 500}}},
                      {"KHR_materials_anisotropy", {{"anisotropyStrength", 0.6}, {"anisotropyRotation", 1.5}}}}}};
    GlbBuilder b;
    const LoadedScene s = loadMaterials(b, {m});
    const GPUMaterial& g = s.materials[0];
    expectLane(g.baseColor, {0.1f, 0.2f, 0.3f, 0.4f}, "baseColor");
    // The factor is multiplied by the strength: (1, 0.5, 0.25) x 4 = (4, 2, 1). The ninth-valued
    // extra component in the file does not reach the lane.
    expectLane(g.emissive, {4, 2, 1, 1}, "emissive");
    // Holds metallic, roughness, normal scale and alpha cutoff. The scale is read although texture
    // 99 does not exist.
    expectLane(g.p2, {0.5f, 0.6f, 0.7f, 0.25f}, "p2");
    // The first component is the alpha mode as a number, 2 for BLEND, followed by index of
    // refraction, transmission and dispersion.
    expectLane(g.p3, {2, 1.33f, 0.8f, 0.1f}, "p3");
    expectLane(g.specular, {0.9f, 0.8f, 0.7f, 0.6f}, "specular");
    expectLane(g.sheen, {0.3f, 0.2f, 0.1f, 0.4f}, "sheen");
    // Shares its lane between two extensions: the third component is the clearcoat normal scale
    // and the fourth is the volume's thickness.
    expectLane(g.clearcoat, {1, 0.2f, 0.5f, 0.3f}, "clearcoat");
    expectLane(g.attenuation, {0.5f, 0.6f, 0.7f, 2}, "attenuation");
    expectLane(g.iridescence, {1, 1.8f, 200, 500}, "iridescence");
    // Anisotropy strength and rotation fill the first half. The third component is the diffuse
    // transmission factor and the fourth the room flag, both off here.
    expectLane(g.p9, {0.6f, 1.5f, 0, 0}, "p9");
    // The last component is the holdout flag, set by the "__holdout" ending of the material's
    // name.
    expectLane(g.dtColor, {1, 1, 1, 1}, "dtColor (holdout flag)");
    // Three gains come from kestravaEnvGain and the fourth component from kestravaGroup.
    expectLane(g.envGain, {2, 3, 4, 5}, "envGain");
    EXPECT_EQ(s.materialNames[0], "Velvet__holdout");
}

TEST(Materials, DefaultsAndShapeRules) {
    GlbBuilder b;
    // Four materials go in, so index 4 is the appended "(default)". Index 1 has near misses in
    // spelling and length, index 2 valid keys, and index 3 values of the wrong type.
    const LoadedScene s = loadMaterials(
        b, {json::object(),
            {{"name", "__kestrava_room"},
             {"alphaMode", "mask"},
             {"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5}}}},
             {"extras", {{"kestravaEnvGain", {2, 2, 2, 2}}}}},
            {{"name", "Body__holdout"},
             {"alphaMode", "MASK"},
             {"extensions",
              {{"KHR_materials_diffuse_transmission",
                {{"diffuseTransmissionFactor", 0.5}, {"diffuseTransmissionColorFactor", {0.1, 0.2, 0.3}}}}}}},
            {{"emissiveFactor", {1, 1}},
             {"extensions", {{"KHR_materials_ior", 5}, {"KHR_materials_sheen", {{"sheenColorFactor", "red"}}}}}}});
    EXPECT_TRUE(sameBytes(s.materials[0], GPUMaterial())) << "a material without keys";
    // Comparing with a freshly constructed GPUMaterial ties the loader's defaults to the struct's;
    // a changed default must agree in both.
    EXPECT_TRUE(sameBytes(s.materials[4], GPUMaterial())) << "the (default) material";
    EXPECT_EQ(s.materials[1].p3.x, 0) << "alpha mode compares exactly";
    EXPECT_EQ(s.materials[1].baseColor.x, 1) << "baseColorFactor needs four numbers";
    EXPECT_EQ(s.materials[1].envGain.x, 1) << "kestravaEnvGain needs exactly three";
    EXPECT_EQ(s.materials[1].p9.w, 1) << "room flag";
    EXPECT_EQ(s.materials[2].p3.x, 1);
    // The name ends in "__holdout", but this lane then carries a real transmission colour, so its
    // last component stays 0.
    expectLane(s.materials[2].dtColor, {0.1f, 0.2f, 0.3f, 0}, "holdout flag is off with diffuse transmission");
    EXPECT_EQ(s.materials[2].p9.z, 0.5f);
    EXPECT_TRUE(sameBytes(s.materials[3], GPUMaterial())) << "keys of the wrong shape take their defaults";
    for (const GPUTexRef& r : s.texRefs) {
        // The four numbers are texture index, coordinate set, wrap in S and wrap in T; no texture
        // is -1. The two rows below are an identity transform.
        EXPECT_EQ(r.info, (int4{-1, 0, 0, 0}));
        EXPECT_EQ(r.row0, float4(1, 0, 0, 0));
        EXPECT_EQ(r.row1, float4(0, 1, 0, 0));
    }
}

TEST(Materials, FileWithoutMaterialsUsesDefaultAndBadIndicesFallBack) {
    GlbBuilder b;
    b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices), b.primitive(kQuad, kQuadIndices, 5)})}});
    const LoadedScene s = loadGLB(b.write(testFolder() / "d.glb"));
    EXPECT_EQ(s.materialNames, std::vector<std::string>{"(default)"});
    // The table has a single entry, so both a primitive without a material and one asking for
    // index 5 land on 0.
    EXPECT_EQ(s.prims[0].material, 0u);
    EXPECT_EQ(s.prims[1].material, 0u) << "an index outside the table uses (default)";
}

TEST(TextureRefs, TableOrderColourSpacesAndSources) {
    GlbBuilder b;
    const int t0 = b.addTexture({10}); // plain source
    // Its plain source is image 1, but the extension points at image 2, which the next line adds.
    const int t1 = b.addTexture({11}, {{"extensions", {{"EXT_texture_webp", {{"source", 2}}}}}});
    b.addTexture({12});
    // Has no plain source at all, just an extension pointing back at image 0.
    b.gltf["textures"].push_back({{"extensions", {{"KHR_texture_basisu", {{"source", 0}}}}}});
    const int basisu = int(b.gltf["textures"].size() - 1);
    b.gltf["textures"].push_back(json::object()); // no source at all
    const int noSource = basisu + 1;
    // The occlusion texture is there to be ignored: reading it as linear data would add a fourth
    // entry for image 2.
    const LoadedScene s =
        loadMaterials(b, {{{"emissiveTexture", {{"index", t1}}},
                           {"pbrMetallicRoughness",
                            {{"baseColorTexture", {{"index", t0}}}, {"metallicRoughnessTexture", {{"index", t0}}}}},
                           {"normalTexture", {{"index", basisu}}},
                           {"occlusionTexture", {{"index", t1}}},
                           {"extensions",
                            {{"KHR_materials_sheen", {{"sheenColorTexture", {{"index", noSource}}}}},
                             {"KHR_materials_clearcoat", {{"clearcoatTexture", {{"index", -1}}}}}}}}});
    // Read order: base colour, metallic-roughness, normal, emissive.
    ASSERT_EQ(s.textures.size(), 3u);
    EXPECT_EQ(s.textures[0], (SceneTexture{{10}, true}));
    // Base colour is stored as sRGB and metallic-roughness as linear data, so one image needs an
    // entry for each.
    EXPECT_EQ(s.textures[1], (SceneTexture{{10}, false})) << "same image, other colour space: a second entry";
    EXPECT_EQ(s.textures[2], (SceneTexture{{12}, true})) << "the WebP source wins over the plain one";
    EXPECT_EQ(ref(s, 0, Slot::baseColor).info.x, 0);
    EXPECT_EQ(ref(s, 0, Slot::metallicRoughness).info.x, 1);
    // Its image 0 in linear form was already stored for metallic-roughness, so that entry is
    // reused.
    EXPECT_EQ(ref(s, 0, Slot::normal).info.x, 1) << "the KHR_texture_basisu source, same image and colour space";
    EXPECT_EQ(ref(s, 0, Slot::emissive).info.x, 2);
    // A texture without a source and a negative index both leave the slot empty, and neither
    // produces a warning.
    EXPECT_EQ(ref(s, 0, Slot::sheenColor).info.x, -1);
    EXPECT_EQ(ref(s, 0, Slot::clearcoat).info.x, -1);
    EXPECT_TRUE(s.warnings.empty());
}

TEST(TextureRefs, CoordinateSetsWrapModesAndTransforms) {
    GlbBuilder b;
    // In the records 33071 (clamp) becomes 1, 33648 (mirror) becomes 2 and 10497 (repeat) becomes
    // 0. The second sampler leaves out wrapT, which falls back to repeat.
    b.gltf["samplers"] = {{{"wrapS", 33071}, {"wrapT", 33648}}, {{"wrapS", 10497}}};
    const int clampMirror = b.addTexture({1}, {{"sampler", 0}});
    const int repeat = b.addTexture({2}, {{"sampler", 1}});
    // There is no sampler 7; the texture is still used, with repeat in both directions.
    const int badSampler = b.addTexture({3}, {{"sampler", 7}});
    // The coordinate set is given inside the transform, which overrides the one on the texture
    // reference itself, so the slot expects set 1.
    const json transform = {
        {"KHR_texture_transform",
         {{"offset", {0.5, 0}}, {"rotation", 1.5707963267948966}, {"scale", {2, 1}}, {"texCoord", 1}}}};
    const LoadedScene s = loadMaterials(
        b,
        {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", clampMirror}, {"extensions", transform}}}}},
          {"normalTexture", {{"index", repeat}, {"texCoord", 2}}},
          {"emissiveTexture", {{"index", badSampler}, {"texCoord", 1}}},
          {"extensions", {{"KHR_materials_specular", {{"specularTexture", {{"index", repeat}, {"texCoord", 2}}}}}}}}});
    const GPUTexRef& base = ref(s, 0, Slot::baseColor);
    EXPECT_EQ(base.info, (int4{0, 1, 1, 2}));
    // With a quarter turn, cosine 0 and sine 1, the rows are (0, 1, 0.5) and (-2, 0, 0). The point
    // (1, 0) therefore maps to (0.5, -2): scaled first, then rotated, then offset. The tolerance
    // is needed because the cosine of the rounded angle is not exactly zero.
    EXPECT_NEAR(base.row0.x, 0, 1e-6);
    EXPECT_NEAR(base.row0.y, 1, 1e-6);
    EXPECT_NEAR(base.row0.z, 0.5, 1e-6);
    EXPECT_NEAR(base.row1.x, -2, 1e-6);
    EXPECT_NEAR(base.row1.y, 0, 1e-6);
    EXPECT_NEAR(base.row1.z, 0, 1e-6);
    EXPECT_EQ(base.row0.w, 0);
    // Set 2 is not available, so the slot falls back to set 0.
    EXPECT_EQ(ref(s, 0, Slot::normal).info, (int4{1, 0, 0, 0}));
    EXPECT_EQ(ref(s, 0, Slot::emissive).info, (int4{2, 1, 0, 0}));
    // Two slots ask for set 2 and share one warning.
    EXPECT_EQ(s.warnings, std::vector<std::string>{"TEXCOORD_2 is not supported; TEXCOORD_0 is used"});
    // Without a second set the primitive's uv1 is a copy of uv0.
    EXPECT_EQ(s.uv1, s.uv0);
}

TEST(TextureRefs, UnreadableImageWarnsOnceAndKeepsTheRest) {
    GlbBuilder b;
    b.gltf["images"] = {{{"uri", "nowhere.png"}}};
    b.gltf["samplers"] = {{{"wrapS", 33071}}};
    b.gltf["textures"] = {{{"source", 0}, {"sampler", 0}}};
    const LoadedScene s =
        loadMaterials(b, {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}, {"texCoord", 1}}}}}},
                          {{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}});
    // The texture index is -1, but the set and the clamp mode from the sampler are kept, so a
    // fabric that replaces the texture later can take them over.
    EXPECT_EQ(ref(s, 0, Slot::baseColor).info, (int4{-1, 1, 1, 0}));
    EXPECT_EQ(ref(s, 1, Slot::baseColor).info, (int4{-1, 0, 1, 0}));
    EXPECT_TRUE(s.textures.empty());
    // Both materials use the image, and the failure is reported once.
    EXPECT_EQ(s.warnings, std::vector<std::string>{"image 0 could not be read: nowhere.png is missing"});
}

TEST(TextureRefs, ProgressiveTextureLevelIsUsedWhenBesideTheFile) {
    const auto dir = testFolder();
    GlbBuilder level;
    level.addTexture({42, 42});
    level.write(dir / "tex-level.glb");
    GlbBuilder b;
    const int t = b.addTexture({1});
    // The path is relative, so the level must lie in the folder the model is written to.
    b.gltf["textures"][size_t(t)]["extensions"]["NEEDLE_progressive"]["lods"] = {{{"path", "tex-level.glb"}}};
    const int plain = b.addTexture({1}); // same image without levels: its own key
    for (const json& m : {json{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", t}}}}}},
                          json{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", plain}}}}}}})
        b.addMaterial(m);
    b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices, 0)})}});
    const LoadedScene s = loadGLB(b.write(dir / "m.glb"));
    ASSERT_EQ(s.textures.size(), 2u);
    // The bytes {42, 42} come from the level file, while the second texture keeps its embedded
    // byte.
    EXPECT_EQ(s.textures[0].first, (std::vector<uint8_t>{42, 42}));
    EXPECT_EQ(s.textures[1].first, (std::vector<uint8_t>{1}));
    EXPECT_TRUE(s.warnings.empty());
}

// Gives a test a folder with two stand-alone texture files before it runs. Their contents are not
// real images; that works because the loader stores a file's bytes as they are, and the differing
// lengths tell the files apart. The name absent.png used further down is not among them.
class Fabrics : public testing::Test {
protected:
    void SetUp() override {
        dir = testFolder();
        GlbBuilder::writeBytes(dir / "fabric.png", {7, 7, 7});
        GlbBuilder::writeBytes(dir / "weave.png", {8, 8});
    }
    std::filesystem::path dir;
};

TEST_F(Fabrics, MaterialActionsClaimPropertiesInOrder) {
    GlbBuilder b;
    const int tex = b.addTexture({1});
    const json transform = {{"KHR_texture_transform", {{"offset", {0.3, 0.3}}, {"scale", {3, 4}}}}};
    // For each property the first action in the list that sets it wins. So red beats green,
    // roughness 0.2 beats 0.9, and the second action still supplies what the first left open.
    FabricAction first, second, roughnessOnly;
    first.materialNames = {"Body"};
    first.color = float3(1, 0, 0);
    first.texture = (dir / "fabric.png").string();
    // The name "Missing" matches no material and is passed over without a warning.
    second.materialNames = {"Body", "Missing"};
    second.color = float3(0, 1, 0);
    second.roughness = 0.2f;
    second.normal = (dir / "weave.png").string();
    second.normalScale = 0.5f;
    second.sheenRoughness = 0.7f;
    second.uvTiling = float2(5, 6);
    roughnessOnly.materialNames = {"Body"};
    roughnessOnly.roughness = 0.9f; // blank: neither texture nor colour
    GLBOverrides overrides;
    overrides.fabrics = {first, second, roughnessOnly};
    const LoadedScene s =
        loadMaterials(b,
                      {{{"name", "Body"},
                        {"pbrMetallicRoughness",
                         {{"baseColorFactor", {0.5, 0.5, 0.5, 0.5}},
                          {"baseColorTexture", {{"index", tex}, {"texCoord", 1}, {"extensions", transform}}}}}},
                       {{"name", "Body"}},
                       {{"name", "Other"}}},
                      overrides, dir);
    // Both materials are called "Body", and an action applies to every material with a matching
    // name.
    for (size_t m : {0u, 1u}) {
        const GPUMaterial& g = s.materials[m];
        // The action's colour has three components, so alpha stays with the material: 0.5 from the
        // first one's file value and 1 by default in the second.
        expectLane(g.baseColor, {1, 0, 0, m == 0 ? 0.5f : 1.0f}, "first action's colour");
        EXPECT_EQ(g.p2.y, 0.2f) << "second action's roughness";
        EXPECT_EQ(g.p2.z, 0.5f);
        EXPECT_EQ(g.sheen.w, 0.7f);
        // Setting the sheen roughness does not bring in a sheen colour.
        EXPECT_EQ(g.sheen.x, 0);
    }
    EXPECT_TRUE(sameBytes(s.materials[2], GPUMaterial()));
    // The original image, the fabric and the weave. The fabric appears once although two materials
    // use it.
    ASSERT_EQ(s.textures.size(), 3u);
    EXPECT_EQ(s.textures[1], (SceneTexture{{7, 7, 7}, true}));
    EXPECT_EQ(s.textures[2], (SceneTexture{{8, 8}, false}));
    // Replacing a slot that had a texture keeps its set and wraps, and its scale as tiling.
    const GPUTexRef& base = ref(s, 0, Slot::baseColor);
    // Texture 1 is the fabric, and the coordinate set 1 of the replaced texture is retained.
    EXPECT_EQ(base.info, (int4{1, 1, 0, 0}));
    // The file's scale (3, 4) lives on as tiling, while its offset of 0.3 is dropped. The second
    // action's uvTiling does not apply here, because the first action supplied this texture.
    EXPECT_EQ(base.row0, float4(3, 0, 0, 0));
    EXPECT_EQ(base.row1, float4(0, 4, 0, 0));
    EXPECT_EQ(ref(s, 1, Slot::baseColor).row0, float4(1, 0, 0, 0)) << "no texture before: tiling 1";
    EXPECT_EQ(ref(s, 0, Slot::normal).info, (int4{2, 0, 0, 0}));
    EXPECT_EQ(ref(s, 0, Slot::normal).row1, float4(0, 6, 0, 0)) << "uvTiling wins";
    EXPECT_TRUE(s.warnings.empty());
}

TEST_F(Fabrics, TextureWithoutColourKeepsTheMaterialColourButWhitensNodeCopies) {
    GlbBuilder b;
    b.addMaterial({{"name", "Seat"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.3, 0.4, 0.9}}}}});
    b.addMaterial({{"name", "Leg"}, {"extensions", {{"KHR_materials_sheen", {{"sheenColorFactor", {1, 1, 1}}}}}}});
    const int one = b.addMesh({b.primitive(kQuad, kQuadIndices, 0)});
    const int oneLeg = b.addMesh({b.primitive(kQuad, kQuadIndices, 1)});
    // Two parts in one mesh, which is the case that a node action leaves alone.
    const int two = b.addMesh({b.primitive(kQuad, kQuadIndices, 0), b.primitive(kQuad, kQuadIndices, 0)});
    b.addNode({{"name", "Cushion A"}, {"mesh", one}});
    b.addNode({{"name", "Cushion B"}, {"mesh", oneLeg}});
    b.addNode({{"name", "Frame"}, {"mesh", two}});
    b.addNode({{"name", "Plain"}, {"mesh", one}});

    FabricAction material, node, nodeTwoParts;
    material.materialNames = {"Leg"};
    material.texture = (dir / "fabric.png").string();
    // Node names are matched in their rewritten form, where the space in "Cushion A" has become an
    // underscore.
    node.nodeNames = {"Cushion_A", "Cushion_B"};
    node.texture = (dir / "fabric.png").string();
    node.sheenRoughness = 0.5f;
    nodeTwoParts.nodeNames = {"Frame"};
    nodeTwoParts.color = float3(0, 0, 1);
    GLBOverrides overrides;
    overrides.fabrics = {material, node, nodeTwoParts};
    const LoadedScene s = loadGLB(b.write(dir / "m.glb"), std::nullopt, overrides);

    EXPECT_EQ(s.materials[1].baseColor, float4(1, 1, 1, 1)) << "material action keeps its colour";
    // The two cushions start from different materials, Seat and Leg, yet share one copy, because a
    // single action covers both. It is named after the first cushion's material.
    ASSERT_EQ(s.materials.size(), 4u) << "Seat, Leg, (default) and one shared node copy";
    EXPECT_EQ(s.materialNames[3], "__node_Seat");
    // A texture without a colour resets the copy's colour to white so the fabric is not tinted;
    // the alpha 0.9 still comes from Seat.
    expectLane(s.materials[3].baseColor, {1, 1, 1, 0.9f}, "node copy is white");
    expectLane(s.materials[3].sheen, {0, 0, 0, 0.5f}, "sheen replaced as a whole");
    // The material action loaded the same file, so the copy points at that entry.
    EXPECT_EQ(ref(s, 3, Slot::baseColor).info.x, 0);
    std::vector<uint32_t> used;
    // Primitives follow node order: two cushions, two frame parts, then Plain. Plain shares its
    // mesh with the first cushion but keeps material 0, so the copy is assigned to the node's
    // primitive and not to the mesh.
    for (const GPUPrim& p : s.prims) used.push_back(p.material);
    EXPECT_EQ(used, (std::vector<uint32_t>{3, 3, 0, 0, 0}))
        << "both cushions share the copy; the two-part frame is unchanged";
}

TEST_F(Fabrics, ColourOnlyNodeCopyDropsTheTextureAndUnreadableFilesWarn) {
    GlbBuilder b;
    const int tex = b.addTexture({1});
    b.addMaterial({{"name", "Seat"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", tex}}}}}});
    b.addNode({{"name", "Cushion"}, {"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices, 0)})}});
    FabricAction colour, missing;
    colour.nodeNames = {"Cushion"};
    colour.color = float3(0.5f, 0.5f, 0.5f);
    colour.normal = (dir / "absent.png").string();
    missing.materialNames = {"Seat"};
    missing.texture = (dir / "absent.png").string();
    GLBOverrides overrides;
    // The scene ends up with Seat (0), "(default)" (1) and the copy for the cushion (2), which
    // explains the indices below.
    overrides.fabrics = {colour, missing};
    const LoadedScene s = loadGLB(b.write(dir / "m.glb"), std::nullopt, overrides);
    EXPECT_EQ(ref(s, 0, Slot::baseColor).info.x, -1) << "an unreadable configurator texture leaves no texture";
    // A node action with a colour and no texture leaves the copy without a base colour texture, so
    // the plain colour shows.
    EXPECT_EQ(ref(s, 2, Slot::baseColor).info.x, -1);
    EXPECT_EQ(ref(s, 2, Slot::normal).info.x, -1);
    expectLane(s.materials[2].baseColor, {0.5f, 0.5f, 0.5f, 1}, "node copy colour");
    // The same absent file is named by both actions, in two different slots, and gives one
    // warning.
    EXPECT_EQ(s.warnings, std::vector<std::string>{"a configurator texture could not be read"});
}
