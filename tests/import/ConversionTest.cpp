// From a reader's model to the import GLB: flattening, materials, textures, the unit and up-axis
// guess, and the writer's document.
#include "Conversion.h"
#include "ImportTestSupport.h"
#include "ImportWriter.h"
#include "image/PNGEncode.h"
#include "kestrava/core/LibraryError.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;
using namespace kestrava::importing;
using kestrava::importtest::splitGLB;
using nlohmann::json;

namespace {

// One triangle mesh: positions, optional normals and UVs, and the given submeshes.
SourceMesh triangle(std::vector<SourceSubmesh> submeshes, bool normals = true, bool uvs = true) {
    SourceMesh m;
    // Three points as flat floats, one unit across, so guessUnit leaves the size alone and the
    // tests can compare coordinates as written here.
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    if (normals) m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    if (uvs) m.uvs = {0, 0, 1, 0, 0, 1};
    m.submeshes = std::move(submeshes);
    return m;
}

// The leading true marks a list of triangles; the tests pass false for lines, which the conversion
// skips. Without an argument the submesh names no material and ends up with the "Default" one.
SourceSubmesh tri(std::optional<int> material = std::nullopt) { return {true, {0, 1, 2}, material}; }

// The object refers to its mesh by index, so a test can place the same mesh again by adding
// another object with mesh 0.
SourceModel single(SourceMesh mesh) {
    SourceModel model;
    model.meshes.push_back(std::move(mesh));
    SourceObject o;
    o.mesh = 0;
    model.objects.push_back(o);
    return model;
}

// The number sits in the first of four components, with a count of 1 and no texture.
SourceProperty scalar(float v) { return {SourceProperty::Kind::scalar, {v, 0, 0, 0}, 1, std::nullopt}; }

// A small PNG of `w` × `h` pixels, as a texture would hold.
std::vector<uint8_t> png(int w, int h) { return encodePNG(std::vector<uint8_t>(size_t(w * h * 4), 200), w, h, true); }

// The bytes are copied into the function the texture holds, but the counter is held by pointer:
// the int must live as long as the model may still be read. It goes up once for every call, which
// shows whether a texture is read again.
SourceTexture textureOf(std::vector<uint8_t> bytes, int* reads = nullptr) {
    return {[bytes, reads]() -> std::optional<std::vector<uint8_t>> {
        if (reads) ++*reads;
        return bytes;
    }};
}

// Takes the accessor's whole buffer view as floats, without looking at the accessor's own offset
// or count. That works because the writer gives each accessor a view of its own: 36 bytes of
// positions become 9 floats. Use it for positions, normals and texture coordinates, not for
// indices.
std::vector<float> floatsOf(const importtest::GLBParts& g, int accessor) {
    const json& a = g.document["accessors"][accessor];
    const json& v = g.document["bufferViews"][a["bufferView"].get<int>()];
    std::vector<float> out(v["byteLength"].get<size_t>() / 4);
    std::memcpy(out.data(), g.bin.data() + v["byteOffset"].get<size_t>(), out.size() * 4);
    return out;
}

} // namespace

// The rows sit on and around the limits. Without USD, 20 is left alone, 2000 is still centimetres
// and 2000.5 is millimetres; with USD, 50 is left alone and 5000 is still centimetres. The note
// cuts the size to a whole number, so 150.7 reads as 150, and 2000 appears with both units.
TEST(UnitGuess, Table) {
    struct Case {
        float size;
        bool usd;
        float scale;
        const char* note; // nullptr: none
    };
    const Case cases[] = {
        {25, false, 0.01f,
         "m.stl has no units, and it is 25 units across: read as centimetres. Change the scale in the inspector if "
         "that is wrong."},
        {2500, false, 0.001f,
         "m.stl has no units, and it is 2500 units across: read as millimetres. Change the scale in the inspector if "
         "that is wrong."},
        {150.7f, false, 0.01f,
         "m.stl has no units, and it is 150 units across: read as centimetres. Change the scale in the inspector if "
         "that is wrong."},
        {20, false, 1, nullptr},
        {19.5f, false, 1, nullptr},
        {2000, false, 0.01f,
         "m.stl has no units, and it is 2000 units across: read as centimetres. Change the scale in the inspector if "
         "that is wrong."},
        {2000.5f, false, 0.001f,
         "m.stl has no units, and it is 2000 units across: read as millimetres. Change the scale in the inspector if "
         "that is wrong."},
        {40, true, 1, nullptr},
        {50, true, 1, nullptr},
        {60, true, 0.01f, "m.stl looks like it is in centimetres: scaled to metres."},
        {5000, true, 0.01f, "m.stl looks like it is in centimetres: scaled to metres."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << (c.usd ? " usd" : ""));
        const UnitGuess g = guessUnit(c.size, "m.stl", c.usd);
        EXPECT_EQ(g.scale, c.scale);
        // A std::string cannot be made from a null pointer, so a row without a note is turned into
        // an empty optional first.
        EXPECT_EQ(g.note, c.note ? std::optional<std::string>(c.note) : std::nullopt);
    }
}

TEST(Conversion, ScalesByTheGuessAndTurnsZUpToYUp) {
    SourceMesh m;
    // The z values run from 3 down to -22, which makes 25 the largest extent and gives a scale of
    // 0.01.
    m.positions = {1, 2, 3, 1, 2, 3 - 25, 1, 2 + 1, 3};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.submeshes = {tri()};
    SourceModel model = single(m);
    model.up = {0, 0, 1};
    const Converted c = convert(model, "tall.stl", false);
    ASSERT_TRUE(c.note);
    EXPECT_NE(c.note->find("25 units across"), std::string::npos);
    const importtest::GLBParts g = splitGLB(c.glb);
    const std::vector<float> p = floatsOf(g, 0), n = floatsOf(g, 1);
    // Turning z up to y up takes (x, y, z) to (x, z, -y): the first point (1, 2, 3) becomes (1, 3,
    // -2), then (0.01, 0.03, -0.02) after scaling.
    EXPECT_FLOAT_EQ(p[0], 0.01f);
    EXPECT_FLOAT_EQ(p[1], 0.03f);
    EXPECT_FLOAT_EQ(p[2], -0.02f);
    // Turning the normal negates a zero; -0.0 and 0.0 compare equal, so the sign of that zero does
    // not decide the result.
    EXPECT_EQ((std::vector<float>{n[0], n[1], n[2]}), (std::vector<float>{0, 1, -0.0f}));
}

TEST(Conversion, SubmeshesBecomePartsWithEveryVertex) {
    SourceMesh m = triangle({tri(0), {false, {0, 1}, 0}, tri()}, true, false);
    m.positions.insert(m.positions.end(), {5, 5, 5}); // a fourth vertex no triangle uses
    m.normals.clear();
    SourceModel model = single(m);
    model.materials.push_back({"Shared", {}, {}, {}, {}, {}});
    SourceObject second;
    second.mesh = 0;
    second.transform = float4x4::translation({0, 0, 1});
    model.objects.push_back(second);

    const importtest::GLBParts g = splitGLB(convert(model, "m.obj", false).glb);
    const json& d = g.document;
    // Both objects end up in one node without a transform, so their placement has to be in the
    // positions themselves.
    EXPECT_EQ(d["nodes"], json::parse(R"([{"mesh":0,"name":"Model"}])"));
    ASSERT_EQ(d["meshes"].size(), 1u);
    EXPECT_FALSE(d["meshes"][0].contains("name"));
    const json& prims = d["meshes"][0]["primitives"];
    ASSERT_EQ(prims.size(), 4u) << "two triangle submeshes, the line skipped, in two placed objects";
    // Four accessors for each of the 4 primitives: positions, normals, texture coordinates and
    // indices, in that order. Primitive i therefore starts at accessor 4 × i, and accessor 8 below
    // holds the positions of the second object's first part.
    EXPECT_EQ(d["accessors"].size(), 16u);
    // All four points are kept in every part, also the one its triangle does not use, so the
    // indices need no renumbering.
    for (const json& p : prims) EXPECT_EQ(d["accessors"][p["attributes"]["POSITION"].get<int>()]["count"], 4);
    // One material for the shared one, one "Default" for both submeshes without.
    EXPECT_EQ(d["materials"].size(), 2u);
    EXPECT_EQ(d["materials"][1]["name"], "Default");
    // Primitives follow the objects, then their submeshes: 0 and 1 belong to the first object, 2
    // and 3 to the second.
    EXPECT_EQ(prims[0]["material"], 0);
    EXPECT_EQ(prims[1]["material"], 1);
    EXPECT_EQ(prims[3]["material"], 1);
    // Neither normals nor texture coordinates: (0, 1, 0) and (0, 0) everywhere.
    const std::vector<float> n = floatsOf(g, 1), uv = floatsOf(g, 2);
    for (size_t i = 0; i < n.size(); i += 3)
        EXPECT_EQ((std::vector<float>{n[i], n[i + 1], n[i + 2]}), (std::vector<float>{0, 1, 0}));
    for (float u : uv) EXPECT_EQ(u, 0);
    // The second object is placed by its transform.
    EXPECT_FLOAT_EQ(floatsOf(g, 8)[2], 1);
    EXPECT_FALSE(d.contains("images") || d.contains("textures") || d.contains("samplers"));
}

TEST(Conversion, Materials) {
    SourceModel model = single(triangle({tri(0), tri(1), tri(2), tri(3)}));
    SourceMaterial named{"Paint", {}, scalar(0.3f), {}, scalar(1), {}};
    // With a texture, the colour's first three components give way to 1, but the fourth of a
    // float4 stays as the alpha: 0.5 here.
    named.baseColor = {SourceProperty::Kind::float4, {0.1f, 0.2f, 0.3f, 0.5f}, 4, 0};
    SourceMaterial unnamed{};
    // A specular exponent n becomes the roughness sqrt(2 / (n + 2)): 0 gives 1, and the 98 of the
    // next material gives sqrt(0.02), about 0.1414.
    unnamed.specularExponent = scalar(0);
    SourceMaterial shiny{"Shiny", {}, {}, scalar(98), {}, {}};
    // A colour of three components has no alpha, so the 0 in fourth place must not make the
    // material transparent: the factor ends with 1.
    shiny.baseColor = {SourceProperty::Kind::color, {0.5f, 0.6f, 0.7f, 0}, 3, 0};
    SourceMaterial bumpy{"Bumpy", {}, {}, {}, {}, {}};
    bumpy.normal.texture = 1;
    model.materials = {named, unnamed, shiny, bumpy};
    int reads = 0;
    model.textures = {textureOf(png(3, 5), &reads), textureOf({1, 2, 3})}; // the second is not an image

    const importtest::GLBParts g = splitGLB(convert(model, "m.usda", true).glb);
    const json& m = g.document["materials"];
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0]["name"], "Paint");
    EXPECT_EQ(m[0]["doubleSided"], true);
    EXPECT_EQ(m[0]["pbrMetallicRoughness"]["baseColorFactor"], json::parse("[1,1,1,0.5]"));
    EXPECT_EQ(m[0]["pbrMetallicRoughness"]["baseColorTexture"], json::parse(R"({"index":0})"));
    EXPECT_FLOAT_EQ(m[0]["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.3f);
    EXPECT_FLOAT_EQ(m[0]["pbrMetallicRoughness"]["metallicFactor"].get<float>(), 1);
    // A material without a name is numbered by its place in the list, counted from 1.
    EXPECT_EQ(m[1]["name"], "Material 2");
    EXPECT_FLOAT_EQ(m[1]["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 1);
    EXPECT_EQ(m[2]["pbrMetallicRoughness"]["baseColorFactor"], json::parse("[1,1,1,1]"));
    EXPECT_NEAR(m[2]["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.1414f, 1e-4f);
    EXPECT_FALSE(m[3].contains("normalTexture")) << "bytes that are no image give no image";

    // The texture both colour materials use is read and stored once.
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(g.document["images"].size(), 1u);
    EXPECT_EQ(g.document["images"][0]["mimeType"], "image/png");
    EXPECT_EQ(g.document["textures"], json::parse(R"([{"source":0,"sampler":0}])"));
    EXPECT_EQ(g.document["samplers"],
              json::parse(R"([{"magFilter":9729,"minFilter":9987,"wrapS":10497,"wrapT":10497}])"));
}

TEST(ImportWriter, ImagesAreAlignedAndPadded) {
    const ModelImport::Part part{
        {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {0, 1, 2}, 0};
    const std::vector<ModelImport::Image> images = {{{1, 2, 3, 4, 5}, "image/png"}, {{6, 7}, "image/png"}};
    ModelImport::Mat mat{"M", {1, 1, 1, 1}, 0.5f, 0, 1, 0};
    const importtest::GLBParts g = splitGLB(ModelImport::writeGLB({part}, {mat}, images));
    const json& views = g.document["bufferViews"];
    ASSERT_EQ(views.size(), 6u);
    // The views of a part's four arrays come first, so 4 and 5 are the images, which are neither
    // vertex nor index data and carry no target.
    EXPECT_FALSE(views[4].contains("target"));
    // Nine floats of positions, nine of normals, six of texture coordinates and three 4-byte
    // indices: 108 bytes before the first image.
    EXPECT_EQ(views[4]["byteOffset"], 36 + 36 + 24 + 12);
    EXPECT_EQ(views[5]["byteOffset"], 36 + 36 + 24 + 12 + 8) << "the 5-byte image is padded to 8";
    EXPECT_EQ(g.bin.size(), 36 + 36 + 24 + 12 + 8 + 4u);
    EXPECT_EQ(g.document["buffers"][0]["byteLength"], g.bin.size());
    // The first image fills bytes 108 to 112; the three up to 116, where the second begins, are
    // zeros.
    EXPECT_EQ(std::vector<uint8_t>(g.bin.begin() + 113, g.bin.begin() + 116), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(g.document["images"][1], json::parse(R"({"bufferView":5,"mimeType":"image/png"})"));
    EXPECT_EQ(g.document["materials"][0]["normalTexture"], json::parse(R"({"index":0})"));
    EXPECT_EQ(g.document["asset"]["generator"], "Kestrava Studio ModelImport");
}

TEST(Conversion, Refusals) {
    SourceModel empty;
    SourceObject group;
    // The group has a child, but neither refers to a mesh: having objects is not enough to count
    // as having meshes.
    group.children.push_back({});
    empty.objects.push_back(group);
    SourceModel linesOnly = single(triangle({{false, {0, 1}, std::nullopt}}));
    SourceMesh far = triangle({tri()});
    far.positions[4] = INFINITY;
    SourceMesh notANumber = triangle({tri()});
    // Tried apart from infinity because comparisons such as less-than are false for NaN, so a
    // check against limits alone could let it pass.
    notANumber.positions[0] = NAN;
    // Three points have the indices 0 to 2, so 3 is the first one out of range.
    SourceMesh outOfRange = triangle({{true, {0, 1, 3}, std::nullopt}});

    struct Case {
        SourceModel model;
        const char* message;
    };
    const Case cases[] = {
        {empty, "chair.obj has no meshes."},
        {linesOnly, "chair.obj has no triangles."},
        {single(far), "chair.obj has points whose coordinates are not finite numbers."},
        {single(notANumber), "chair.obj has points whose coordinates are not finite numbers."},
        {single(outOfRange), "chair.obj is damaged: a face refers to a point it does not have."},
    };
    for (const Case& c : cases) {
        try {
            convert(c.model, "chair.obj", false);
            // Records the failure and goes on, so one row that converts does not hide the results
            // of the rows after it.
            ADD_FAILURE() << "converted: " << c.message;
        } catch (const LibraryError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
