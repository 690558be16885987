/*
 * Checks how primitives become geometry, from plain accessors and from Draco streams, and also the
 * C functions of DracoBridge and whole sample models. Small streams are made here with the Draco
 * encoder, so the decoded result can be held against known input. Draco may reorder points, so
 * shapes are compared as sets of triangles through triangles and sameTriangles, not value by
 * value. Every mesh that draco_decode returns to a test is released with draco_free. The sample
 * tests read their models from KESTRAVA_ASSETS_DIR.
 */
#include "GLBDoc.h"
#include "GlbBuilder.h"
#include "modelreading/LoadGLB.h"

#include "DracoBridge.h"

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Each call writes the same g.glb, the name that the Draco error text quotes. Warnings are
// discarded.
std::unique_ptr<GLBDoc> open(const GlbBuilder& b) {
    return std::make_unique<GLBDoc>(b.write(testFolder() / "g.glb"), [](const std::string&) {});
}

// The unit quad encoded by Draco with positions and normals; ids are the attributes' unique ids.
struct DracoQuad {
    std::vector<uint8_t> bytes;
    int positionId = -1, normalId = -1;
};

// Builds the quad as two separate triangles, lets Draco join them into a mesh and encodes that.
DracoQuad encodeQuad() {
    draco::TriangleSoupMeshBuilder builder;
    // The number of faces must be known up front; each face is then filled corner by corner.
    builder.Start(2);
    const int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int nor = builder.AddAttribute(draco::GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32);
    const float n[3] = {0, 0, 1};
    for (int f = 0; f < 2; ++f) {
        const float* c[3];
        // An index counts vertices and kQuad holds three floats for each, so index 2 points at
        // kQuad[6].
        for (int k = 0; k < 3; ++k) c[k] = &kQuad[3 * kQuadIndices[size_t(3 * f + k)]];
        builder.SetAttributeValuesForFace(pos, draco::FaceIndex(f), c[0], c[1], c[2]);
        builder.SetAttributeValuesForFace(nor, draco::FaceIndex(f), n, n, n);
    }
    std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    draco::Encoder encoder;
    // With 14 bits the unit range is split into 16383 steps of about 0.00006, well inside the 1e-3
    // that the comparisons allow.
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 14);
    draco::EncoderBuffer buffer;
    // EXPECT rather than ASSERT, because a fatal check returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
    DracoQuad q;
    q.bytes.assign(buffer.data(), buffer.data() + buffer.size());
    // The glTF extension refers to attributes by unique id, which need not equal the index that
    // AddAttribute returned.
    q.positionId = int(mesh->attribute(pos)->unique_id());
    q.normalId = int(mesh->attribute(nor)->unique_id());
    return q;
}

// Each triangle as its three corners, for comparisons that ignore vertex order.
std::vector<std::array<float3, 3>> triangles(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                                             size_t vertexOffset = 0) {
    std::vector<std::array<float3, 3>> out;
    // Writing the bound as t + 2 < size leaves out an incomplete triangle at the end and also
    // holds for an empty list, where size - 2 would wrap around.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::array<float3, 3> tri;
        for (int k = 0; k < 3; ++k) {
            // Vertex v takes positions 3v to 3v + 2, so corner index 2 reads elements 6, 7 and 8.
            const size_t v = vertexOffset + indices[t + size_t(k)];
            tri[size_t(k)] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
        }
        out.push_back(tri);
    }
    return out;
}

// True when every triangle of `a` matches one of `b` (same winding, any starting corner).
bool sameTriangles(const std::vector<std::array<float3, 3>>& a, const std::vector<std::array<float3, 3>>& b,
                   float eps) {
    if (a.size() != b.size()) return false;
    // eps limits the straight distance between two corners, not the difference on each axis.
    auto close = [eps](float3 p, float3 q) { return length(p - q) <= eps; };
    for (const auto& ta : a) {
        bool found = false;
        // Tries the three rotations of tb. With r = 1, corners 0, 1, 2 of ta meet corners 1, 2, 0
        // of tb. A triangle with reversed winding is no rotation, so it does not match.
        for (const auto& tb : b)
            for (int r = 0; r < 3 && !found; ++r)
                found = close(ta[0], tb[size_t(r)]) && close(ta[1], tb[size_t((r + 1) % 3)]) &&
                        close(ta[2], tb[size_t((r + 2) % 3)]);
        if (!found) return false;
    }
    return true;
}

} // namespace

TEST(PlainGeometry, ReadsAttributesAndIndices) {
    GlbBuilder b;
    // The primitives are passed to geometry directly as JSON; the document only supplies the
    // accessors they number. All of them must therefore be added to the builder before it is
    // written.
    json indexed = b.primitive(kQuad, kQuadIndices);
    indexed["attributes"]["TEXCOORD_0"] = b.addFloats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
    indexed["attributes"]["COLOR_0"] = b.addFloats({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1}, "VEC3", 3);
    indexed["attributes"]["JOINTS_0"] = 99; // not read, so it may even be invalid
    const json plain = b.primitive({0, 0, 0, 1, 0, 0, 0, 1, 0});
    json fractional = b.primitive(kQuad);
    // Float indices are accepted and cut towards zero: 0.9 becomes 0 and 1.5 becomes 1.
    fractional["indices"] = b.addFloats({0.9f, 1.5f, 2}, "SCALAR", 1);
    auto doc = open(b);

    const auto g = doc->geometry(indexed);
    ASSERT_TRUE(g);
    // Four vertices with three coordinates each; the texture coordinates below have two, hence 8.
    EXPECT_EQ(g->positions.size(), 12u);
    EXPECT_EQ(g->indices, kQuadIndices);
    EXPECT_EQ(g->uv0->size(), 8u);
    EXPECT_FALSE(g->uv1);
    // Colours keep the component count of their accessor; RGB is not widened to RGBA.
    EXPECT_EQ(g->colors->comps, 3);
    EXPECT_TRUE(g->normals.empty() && g->tangents.empty());
    // A primitive without indices leaves them unset; no running sequence is filled in.
    EXPECT_FALSE(doc->geometry(plain)->indices);
    EXPECT_EQ(doc->geometry(fractional)->indices, (std::vector<uint32_t>{0, 1, 2}));
    // Without a POSITION attribute there is no geometry, and that is an empty result rather than
    // an exception.
    EXPECT_FALSE(doc->geometry(json::object()));
    EXPECT_FALSE(doc->geometry({{"attributes", {{"NORMAL", 0}}}}));
}

TEST(PlainGeometry, RefusesIndexValuesNoIndexCanHold) {
    // Below zero, not a number, and above 4294967295, the largest 32-bit index. Converting such a
    // float to uint32_t is undefined in C++, so the check has to come before the conversion.
    for (std::vector<float> bad : {std::vector<float>{0, 1, -1}, {0, 1, NAN}, {0, 1, 5e9f}}) {
        GlbBuilder b;
        json p = b.primitive(kQuad);
        p["indices"] = b.addFloats(bad, "SCALAR", 1);
        auto doc = open(b);
        EXPECT_THROW(doc->geometry(p), GLBError) << bad[2];
    }
}

TEST(DracoGeometry, DecodesWithinQuantisationAndTakesMissingAttributesFromAccessors) {
    const DracoQuad quad = encodeQuad();
    GlbBuilder b;
    const int view = b.addView(quad.bytes.data(), quad.bytes.size());
    // This builder has no accessors, so number 0 refers to nothing. The read works because
    // attributes listed in the Draco extension come from the stream and their accessors are left
    // alone.
    json prim = {
        {"attributes", {{"POSITION", 0}, {"NORMAL", 0}}},
        {"extensions",
         {{"KHR_draco_mesh_compression",
           {{"bufferView", view}, {"attributes", {{"POSITION", quad.positionId}, {"NORMAL", quad.normalId}}}}}}}};
    auto doc = open(b);
    auto g = doc->geometry(prim);
    ASSERT_TRUE(g && g->indices);
    // Geometry keeps positions as doubles, while the triangle helper takes floats.
    std::vector<float> positions(g->positions.begin(), g->positions.end());
    // Positions were quantised and points may be reordered, so the comparison allows 1e-3 and
    // ignores the order.
    EXPECT_TRUE(sameTriangles(triangles(positions, *g->indices), triangles(kQuad, kQuadIndices), 1e-3f));
    ASSERT_EQ(g->normals.size(), g->positions.size());
    EXPECT_NEAR(g->normals[2], 1, 1e-3);

    // NORMAL missing from the Draco ids but present as an accessor: read through the accessor.
    GlbBuilder b2;
    const int view2 = b2.addView(quad.bytes.data(), quad.bytes.size());
    // Twelve values give one normal to each of the quad's four points. The stream's own normals
    // are (0, 0, 1), so 0.5 can only have come from the accessor, and as 0.5 is exact in float and
    // double the values can be compared for equality.
    const int normals = b2.addFloats(std::vector<float>(12, 0.5f), "VEC3", 3);
    prim["attributes"] = {{"POSITION", 0}, {"NORMAL", normals}};
    prim["extensions"]["KHR_draco_mesh_compression"] = {{"bufferView", view2},
                                                        {"attributes", {{"POSITION", quad.positionId}}}};
    doc = open(b2);
    g = doc->geometry(prim);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->normals, std::vector<double>(12, 0.5));

    // Without POSITION among the Draco ids the primitive is skipped.
    prim["extensions"]["KHR_draco_mesh_compression"]["attributes"] = {{"NORMAL", quad.normalId}};
    // The primitive's own attributes still name a POSITION accessor, but it is not used as a
    // fallback: without positions in the stream the result is empty.
    EXPECT_FALSE(doc->geometry(prim));
    // Ids a 32-bit id cannot hold are malformed.
    prim["extensions"]["KHR_draco_mesh_compression"]["attributes"] = {{"POSITION", 4294967296LL}};
    // 4294967296 is 2 to the power 32 and would turn into 0 if it were cut to 32 bits, which could
    // select a wrong attribute without notice.
    EXPECT_THROW(doc->geometry(prim), GLBError);
}

TEST(DracoGeometry, Errors) {
    GlbBuilder b;
    const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
    const int view = b.addView(garbage.data(), garbage.size());
    // A view into a second buffer, a file beside the GLB, at an offset past the binary chunk.
    b.gltf["bufferViews"].push_back({{"buffer", 1}, {"byteOffset", 4096}, {"byteLength", 8}});
    const int elsewhere = int(b.gltf["bufferViews"].size() - 1);
    b.gltf["buffers"] = {{{"byteLength", 8}}, {{"uri", "mesh.bin"}, {"byteLength", 4104}}};
    auto doc = open(b);
    // Reads a primitive with the given extension object and returns the error text. "(no error)"
    // makes a missing exception show up as a mismatch.
    auto message = [&](const json& ext) {
        try {
            doc->geometry({{"extensions", {{"KHR_draco_mesh_compression", ext}}}});
        } catch (const GLBError& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(message(json::object()), "Draco primitive without its data");
    // A view number that does not exist is reported just like a missing bufferView.
    EXPECT_EQ(message({{"bufferView", 9}}), "Draco primitive without its data");
    // The bytes are found but are no Draco stream, so here the message names the GLB and gives the
    // decoder's reason.
    EXPECT_EQ(message({{"bufferView", view}}),
              "g.glb: a Draco-compressed mesh could not be decoded: its data does not begin like a Draco mesh stream");
    EXPECT_EQ(message({{"bufferView", elsewhere}}),
              "a Draco-compressed mesh lies in mesh.bin, outside the GLB: external .bin buffers are not supported; "
              "export the GLB with its buffers embedded");
}

// A skinned mesh's joints and weights, as its Draco stream keeps them: 16-bit integers, the weights
// normalised. Integer reads give the stored values in the asked type, or fail when it cannot hold
// them; float reads normalise.
TEST(DracoBridge, IntegerAttributesComeOutAsStoredInTheAskedComponentType) {
    draco::TriangleSoupMeshBuilder builder;
    builder.Start(1);
    const int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int joints = builder.AddAttribute(draco::GeometryAttribute::GENERIC, 4, draco::DT_UINT16);
    // The last argument marks the values as normalised: integer reads ignore it, float reads
    // divide by 65535.
    const int weights = builder.AddAttribute(draco::GeometryAttribute::GENERIC, 2, draco::DT_UINT16, true);
    const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // 200 is chosen to fit an unsigned byte, up to 255, but not a signed one, up to 127.
    const uint16_t jointValues[3][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 200}};
    // Each pair adds up to 65535, a total weight of 1.
    const uint16_t weightValues[3][2] = {{65535, 0}, {32768, 32767}, {0, 65535}};
    builder.SetAttributeValuesForFace(pos, draco::FaceIndex(0), corners[0], corners[1], corners[2]);
    builder.SetAttributeValuesForFace(joints, draco::FaceIndex(0), jointValues[0], jointValues[1], jointValues[2]);
    builder.SetAttributeValuesForFace(weights, draco::FaceIndex(0), weightValues[0], weightValues[1],
                                      weightValues[2]);
    std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    ASSERT_TRUE(mesh);
    draco::Encoder encoder;
    draco::EncoderBuffer buffer;
    ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
    DracoMesh* decoded = draco_decode(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
    ASSERT_TRUE(decoded);
    const int32_t jointsId = int32_t(mesh->attribute(joints)->unique_id());
    const int32_t weightsId = int32_t(mesh->attribute(weights)->unique_id());
    // The buffers below have fixed sizes, points times components: 3 x 4 joints and 3 x 2 weights.
    // The bridge is not told their length, so another point count must stop the test here.
    ASSERT_EQ(draco_point_count(decoded), 3u);

    // Each point's joints, wherever the decoder put the point; sums of them do not depend on order.
    uint8_t bytes[12];
    uint16_t shorts[12];
    uint32_t ints[12];
    // The component types are glTF's: 5123 is an unsigned 16-bit integer, 5125 an unsigned 32-bit
    // one and 5121 an unsigned byte. All three can hold every joint value, so all must agree.
    ASSERT_TRUE(draco_attribute_integers(decoded, jointsId, 5123, shorts));
    ASSERT_TRUE(draco_attribute_integers(decoded, jointsId, 5125, ints));
    ASSERT_TRUE(draco_attribute_integers(decoded, jointsId, 5121, bytes));
    uint32_t sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += shorts[i];
        EXPECT_EQ(ints[i], shorts[i]);
        EXPECT_EQ(bytes[i], shorts[i]);
    }
    // 0 to 10 add up to 55, and with 200 the sum is 255.
    EXPECT_EQ(sum, 0u + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 200);
    // 200 does not fit a signed byte; floats are not an integer type.
    int8_t signedBytes[12];
    EXPECT_FALSE(draco_attribute_integers(decoded, jointsId, 5120, signedBytes));
    EXPECT_FALSE(draco_attribute_integers(decoded, jointsId, 5126, ints));

    uint16_t storedWeights[6];
    float normalisedWeights[6];
    ASSERT_TRUE(draco_attribute_integers(decoded, weightsId, 5123, storedWeights));
    ASSERT_TRUE(draco_attribute_floats(decoded, weightsId, normalisedWeights));
    // For example, a stored 32768 must read as about 0.500008.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(normalisedWeights[i], storedWeights[i] / 65535.0f, 1e-6f);
    draco_free(decoded);
}

TEST(DracoBridge, NullAndUnknownInputs) {
    // Freeing null must do nothing, so callers may pass on a failed decode unchecked.
    draco_free(nullptr);
    EXPECT_EQ(draco_decode(nullptr, 0), nullptr);
    const uint8_t junk[] = {9, 9, 9};
    EXPECT_EQ(draco_decode(junk, sizeof junk), nullptr);
    const DracoQuad quad = encodeQuad();
    DracoMesh* mesh = draco_decode(quad.bytes.data(), quad.bytes.size());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(draco_face_count(mesh), 2u);
    EXPECT_EQ(draco_attribute_components(mesh, quad.positionId), 3);
    // An id that the stream does not carry has zero components, and reading it reports failure
    // with 0 instead of crashing.
    EXPECT_EQ(draco_attribute_components(mesh, 77), 0);
    float out[3];
    EXPECT_EQ(draco_attribute_floats(mesh, 77, out), 0);
    draco_free(mesh);
}

TEST(DracoGeometry, SampleBoxEqualsItsUncompressedTwin) {
    const std::filesystem::path models = std::filesystem::path(KESTRAVA_ASSETS_DIR) / "models";
    const LoadedScene plain = loadGLB(models / "Box.glb");
    const LoadedScene draco = loadGLB(models / "Box-Draco.glb");
    ASSERT_EQ(plain.prims.size(), draco.prims.size());
    // Compression may renumber vertices and move them slightly, so the twins are compared as
    // triangles within 1e-3. The bounds below get the same tolerance.
    EXPECT_TRUE(
        sameTriangles(triangles(draco.positions, draco.indices), triangles(plain.positions, plain.indices), 1e-3f));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(draco.boundsMin[c], plain.boundsMin[c], 1e-3);
        EXPECT_NEAR(draco.boundsMax[c], plain.boundsMax[c], 1e-3);
    }
    EXPECT_TRUE(draco.warnings.empty());
}

// The helper program hands back exactly what the decoder gives in this process: every index and
// every value of every attribute of the sample models' Draco streams.
TEST(DracoGeometry, SampleStreamsComeBackAsTheDecoderGivesThem) {
    const std::filesystem::path models = std::filesystem::path(KESTRAVA_ASSETS_DIR) / "models";
    for (const char* file : {"Box-Draco.glb", "CesiumMilkTruck-Draco.glb", "WaterBottle-Draco-WebP.glb"}) {
        const GLBDoc doc(models / file, [](const std::string&) {});
        // Counts the streams compared, so that a model whose mesh list comes back empty fails
        // instead of passing with nothing checked.
        int streams = 0;
        for (const json& mesh : doc.meshes())
            for (const json& primitive : mesh["primitives"]) {
                // The JSON is const here, where operator[] requires the key to exist, so every
                // primitive of these models must use the Draco extension.
                const json& ext = primitive["extensions"]["KHR_draco_mesh_compression"];
                const auto bytes = doc.viewBytes(ext["bufferView"].get<int64_t>());
                ASSERT_TRUE(bytes) << file;
                const auto g = doc.geometry(primitive);
                ASSERT_TRUE(g && g->indices) << file;
                // Decodes the same bytes in this process as the reference. Once the pointer is
                // known to be valid only EXPECT checks follow, so a mismatch does not skip
                // draco_free below.
                DracoMesh* here = draco_decode(bytes->data(), bytes->size());
                ASSERT_TRUE(here) << file;
                std::vector<uint32_t> indices(size_t(draco_face_count(here)) * 3);
                draco_indices(here, indices.data());
                // Compared exactly and in order: both sides decode one stream, so there is no
                // reordering or rounding to allow for.
                EXPECT_EQ(*g->indices, indices) << file;
                // Empty for an attribute the stream does not carry.
                const auto values = [&](const char* name) {
                    // A missing name becomes -1, which has zero components, so the vector is
                    // empty, just as the geometry leaves its normals or tangents empty.
                    const int32_t id = ext["attributes"].value(name, -1);
                    const size_t comps = size_t(draco_attribute_components(here, id));
                    std::vector<float> v(size_t(draco_point_count(here)) * comps);
                    draco_attribute_floats(here, id, v.data());
                    return v;
                };
                // Positions, normals and tangents are kept as doubles. Every float converts to
                // double exactly, so equality is still a fair test.
                const auto widened = [&](const char* name) {
                    const auto v = values(name);
                    return std::vector<double>(v.begin(), v.end());
                };
                EXPECT_EQ(g->positions, widened("POSITION")) << file;
                EXPECT_EQ(g->normals, widened("NORMAL")) << file;
                EXPECT_EQ(g->tangents, widened("TANGENT")) << file;
                // uv0 is optional, and an unset optional does not equal an empty vector, so it is
                // compared only when the stream carries it.
                if (ext["attributes"].contains("TEXCOORD_0")) {
                    EXPECT_EQ(g->uv0, values("TEXCOORD_0")) << file;
                }
                draco_free(here);
                ++streams;
            }
        EXPECT_GT(streams, 0) << file;
    }
}
