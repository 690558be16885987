// The same layers written as USDA text and as USDC crate files convert to the same model; and a
// folder laid out as USD tools write it (a MaterialX sidecar, a package referenced as a layer, a
// texture named inside that package) converts what it can, with notes for the rest.
#include "ImportTestSupport.h"
#include "TestFolder.h"
#include "UsdcWriter.h"
#include "image/ImageDecode.h"
#include "import/ModelImport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace kestrava;
namespace fs = std::filesystem;
using importtest::UsdcWriter;
using nlohmann::json;
using F = UsdcWriter::Fields;

namespace {

const std::vector<float> kTriangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};

const char* kTriangleText = R"(    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
)";

void prim(UsdcWriter& w, const std::string& path, const std::string& type, int specifier = 0, F extra = {}) {
    F fields{{"specifier", w.specifier(specifier)}};
    if (!type.empty()) fields.push_back({"typeName", w.tokenValue(type)});
    fields.insert(fields.end(), extra.begin(), extra.end());
    w.spec(path, UsdcWriter::prim, fields);
}

void attribute(UsdcWriter& w, const std::string& path, const std::string& type, const std::string& field,
               uint64_t value) {
    w.spec(path, UsdcWriter::attribute, F{{"typeName", w.tokenValue(type)}, {field, value}});
}

// A triangle's topology, and its points unless `points` is false.
void triangle(UsdcWriter& w, const std::string& mesh, bool points = true) {
    attribute(w, mesh + ".faceVertexCounts", "int[]", "default", w.array(UsdcWriter::tInt, std::vector<int32_t>{3}));
    attribute(w, mesh + ".faceVertexIndices", "int[]", "default",
              w.array(UsdcWriter::tInt, std::vector<int32_t>{0, 1, 2}));
    if (points) attribute(w, mesh + ".points", "point3f[]", "default", w.array(UsdcWriter::tVec3f, kTriangle));
}

void displayColor(UsdcWriter& w, const std::string& mesh, std::vector<float> rgb) {
    attribute(w, mesh + ".primvars:displayColor", "color3f[]", "default", w.array(UsdcWriter::tVec3f, rgb));
}

void root(UsdcWriter& w, const std::vector<std::string>& children) {
    w.spec("/", UsdcWriter::pseudoRoot, F{{"primChildren", w.tokenVector(children)}});
}

struct Form {
    const char* name;
    std::string usda;
    std::function<void(UsdcWriter&)> usdc;
    float3 lo, hi;
    float4 color;
};

// Bounds over every position accessor, and the first primitive's base colour.
struct Outcome {
    float3 lo{1e30f}, hi{-1e30f};
    json color;
};

Outcome outcome(const fs::path& file) {
    const importtest::GLBParts g = importtest::splitGLB(ModelImport::convert(file).glb);
    Outcome o;
    for (const json& p : g.document["meshes"][0]["primitives"]) {
        const json& a = g.document["accessors"][p["attributes"]["POSITION"].get<size_t>()];
        for (int c = 0; c < 3; ++c) {
            o.lo[c] = std::min(o.lo[c], a["min"][size_t(c)].get<float>());
            o.hi[c] = std::max(o.hi[c], a["max"][size_t(c)].get<float>());
        }
    }
    const size_t material = g.document["meshes"][0]["primitives"][0]["material"].get<size_t>();
    o.color = g.document["materials"][material]["pbrMetallicRoughness"]["baseColorFactor"];
    return o;
}

} // namespace

TEST(UsdaAndUsdc, TheSameLayerGivesTheSameModel) {
    const Form forms[] = {
        {"points only in time samples",
         std::string(R"(def Mesh "M" {
    int[] faceVertexCounts = [3]
    int[] faceVertexIndices = [0, 1, 2]
    point3f[] points.timeSamples = {
        10: [(0, 0, 0), (9, 0, 0), (0, 9, 0)],
        2: [(0, 0, 0), (1, 0, 0), (0, 1, 0)],
    }
})"),
         [](UsdcWriter& w) {
             root(w, {"M"});
             prim(w, "/M", "Mesh");
             triangle(w, "/M", false);
             const std::vector<float> far = {0, 0, 0, 9, 0, 0, 0, 9, 0};
             attribute(w, "/M.points", "point3f[]", "timeSamples",
                       w.timeSamples({10, 2},
                                     {w.array(UsdcWriter::tVec3f, far), w.array(UsdcWriter::tVec3f, kTriangle)}));
         },
         {0, 0, 0},
         {1, 1, 0},
         {0.8f, 0.8f, 0.8f, 1}},
        {"a time-sampled transform",
         std::string(R"(def Xform "X" {
    double3 xformOp:translate.timeSamples = { 0: (2, 0, 0), 5: (7, 0, 0) }
    uniform token[] xformOpOrder = ["xformOp:translate"]
    def Mesh "M" {
)") + kTriangleText + "    }\n}\n",
         [](UsdcWriter& w) {
             root(w, {"X"});
             prim(w, "/X", "Xform", 0, F{{"primChildren", w.tokenVector({"M"})}});
             attribute(w, "/X.xformOp:translate", "double3", "timeSamples",
                       w.timeSamples({0, 5}, {w.vec3d(2, 0, 0), w.vec3d(7, 0, 0)}));
             attribute(w, "/X.xformOpOrder", "token[]", "default", w.tokenArray({"xformOp:translate"}));
             prim(w, "/X/M", "Mesh");
             triangle(w, "/X/M");
         },
         {2, 0, 0},
         {3, 1, 0},
         {0.8f, 0.8f, 0.8f, 1}},
        {"inherits",
         std::string(R"(class "_Tri" {
    def Mesh "M" {
)") + kTriangleText + R"(        color3f[] primvars:displayColor = [(0.2, 0.4, 0.6)]
    }
}
def Xform "A" ( inherits = </_Tri> ) {
    double3 xformOp:translate = (0, 0, 4)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
)",
         [](UsdcWriter& w) {
             root(w, {"_Tri", "A"});
             prim(w, "/_Tri", "", 2, F{{"primChildren", w.tokenVector({"M"})}});
             prim(w, "/_Tri/M", "Mesh");
             triangle(w, "/_Tri/M");
             displayColor(w, "/_Tri/M", {0.2f, 0.4f, 0.6f});
             prim(w, "/A", "Xform", 0, F{{"inheritPaths", w.pathListOp({"/_Tri"})}});
             attribute(w, "/A.xformOp:translate", "double3", "default", w.vec3d(0, 0, 4));
             attribute(w, "/A.xformOpOrder", "token[]", "default", w.tokenArray({"xformOp:translate"}));
         },
         {0, 0, 4},
         {1, 1, 4},
         {0.2f, 0.4f, 0.6f, 1}},
        {"specializes, weaker than the prim's own opinion",
         std::string(R"(class Mesh "_Base" {
)") + kTriangleText + R"(    color3f[] primvars:displayColor = [(0.9, 0.1, 0.1)]
}
def Mesh "M" ( specializes = </_Base> ) {
    color3f[] primvars:displayColor = [(0.1, 0.9, 0.1)]
}
)",
         [](UsdcWriter& w) {
             root(w, {"_Base", "M"});
             prim(w, "/_Base", "Mesh", 2);
             triangle(w, "/_Base");
             displayColor(w, "/_Base", {0.9f, 0.1f, 0.1f});
             prim(w, "/M", "Mesh", 0, F{{"specializes", w.pathListOp({"/_Base"})}});
             displayColor(w, "/M", {0.1f, 0.9f, 0.1f});
         },
         {0, 0, 0},
         {1, 1, 0},
         {0.1f, 0.9f, 0.1f, 1}},
        {"an implicit sphere",
         std::string(R"(def Sphere "Ball" {
    double radius = 2
    color3f[] primvars:displayColor = [(0.5, 0.5, 1)]
}
)"),
         [](UsdcWriter& w) {
             root(w, {"Ball"});
             prim(w, "/Ball", "Sphere");
             attribute(w, "/Ball.radius", "double", "default", w.doubleValue(2));
             displayColor(w, "/Ball", {0.5f, 0.5f, 1});
         },
         {-2, -2, -2},
         {2, 2, 2},
         {0.5f, 0.5f, 1, 1}},
    };
    const TestFolder folder("usd");
    const fs::path& dir = folder.path();
    int n = 0;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const fs::path text = dir / ("form" + std::to_string(n) + ".usda");
        const fs::path crate = dir / ("form" + std::to_string(n++) + ".usdc");
        importtest::writeText(text, "#usda 1.0\n" + f.usda);
        UsdcWriter w;
        f.usdc(w);
        const std::vector<uint8_t> bytes = w.bytes();
        importtest::writeBytes(crate, bytes.data(), bytes.size());
        // Seeds for the USD fuzz harness, when asked for.
        if (const char* seeds = std::getenv("KESTRAVA_USD_FUZZ_SEEDS")) {
            importtest::writeBytes(fs::path(seeds) / crate.filename(), bytes.data(), bytes.size());
            importtest::writeText(fs::path(seeds) / text.filename(), "#usda 1.0\n" + f.usda);
        }

        const Outcome a = outcome(text), b = outcome(crate);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(a.lo[c], f.lo[c], 1e-4f) << "axis " << c;
            EXPECT_NEAR(a.hi[c], f.hi[c], 1e-4f) << "axis " << c;
            EXPECT_EQ(a.lo[c], b.lo[c]) << "axis " << c;
            EXPECT_EQ(a.hi[c], b.hi[c]) << "axis " << c;
        }
        EXPECT_EQ(a.color, b.color);
        for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(a.color[c].get<float>(), f.color[int(c)], 1e-6f);
    }
}

TEST(UsdSidecars, WhatIsNotALayerIsLeftOutWithANote) {
    // scene.usda binds a material from a MaterialX document, references part.usdz as a layer and
    // names a texture inside that package ("part.usdz[paint.png]").
    const fs::path folder = fs::path(KESTRAVA_SOURCE_DIR) / "tests/import/usd/sidecars";
    const ModelImport::Converted c = ModelImport::convert(folder / "scene.usda");
    ASSERT_TRUE(c.note);
    EXPECT_NE(c.note->find("scene.usda (looks.mtlx) is neither a USDA nor a USDC layer. It was left out."),
              std::string::npos)
        << *c.note;

    const importtest::GLBParts g = importtest::splitGLB(c.glb);
    const json& prims = g.document["meshes"][0]["primitives"];
    ASSERT_EQ(prims.size(), 2u) << "the scene's own mesh and the package's";
    const json& materials = g.document["materials"];
    // The scene's mesh binds a material of the MaterialX document, which is not there: it shows
    // its display colour.
    EXPECT_EQ(materials[prims[0]["material"].get<size_t>()]["pbrMetallicRoughness"]["baseColorFactor"],
              json::parse("[0.25,0.5,0.75,1.0]"));
    // The package's mesh, placed 3 along X, carries the package's texture, named from inside it
    // and from outside with a package-relative path.
    const json& part = materials[prims[1]["material"].get<size_t>()];
    EXPECT_EQ(part["name"], "Paint");
    ASSERT_TRUE(part["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_TRUE(part["pbrMetallicRoughness"].contains("metallicRoughnessTexture"));
    const json& position = g.document["accessors"][prims[1]["attributes"]["POSITION"].get<size_t>()];
    EXPECT_FLOAT_EQ(position["min"][0].get<float>(), 3);
}
