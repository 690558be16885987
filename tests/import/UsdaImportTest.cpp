// USDA files written by hand, converted end to end: transforms, face-varying texture coordinates,
// subsets with their own materials, textures, references, variants, and what is refused.
#include "Conversion.h"
#include "ImportTestSupport.h"
#include "ModelReaders.h"
#include "UsdcWriter.h"
#include "image/PNGEncode.h"
#include "import/CacheFolder.h"
#include "import/ModelImport.h"
#include "kestrava/core/LibraryError.h"
#include "modelreading/LoadGLB.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

using namespace kestrava;
namespace fs = std::filesystem;
using importtest::writeText;
using nlohmann::json;

namespace {

// Converts small USD scenes to GLB and pins down both the geometry that comes out and the exact
// wording of notes and refusals. Scene text is written below a private home folder, then passed to
// the importer, which either throws a LibraryError or returns a GLB with an optional note. The
// GLB's JSON is used to examine materials and images, while the loaded scene gives primitive
// counts and bounds. Meshes are placed at distinct positions along X in several tests, so the
// bounds reveal which of them were kept.
const char* kChair = R"(#usda 1.0
(
    defaultPrim = "Chair"
    metersPerUnit = 1
    upAxis = "Z"
)

def Xform "Chair" (
    kind = "component"
)
{
    double3 xformOp:translate = (0, 0, 0.5)
    float xformOp:rotateZ = 90
    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:rotateZ"]

    def Mesh "Seat" (
        prepend apiSchemas = ["MaterialBindingAPI"]
    )
    {
        int[] faceVertexCounts = [4, 4]
        int[] faceVertexIndices = [0, 1, 2, 3, 4, 5, 6, 7]
        point3f[] points = [(-0.5, -0.5, 0), (0.5, -0.5, 0), (0.5, 0.5, 0), (-0.5, 0.5, 0),
                            (-0.5, -0.5, 1), (0.5, -0.5, 1), (0.5, 0.5, 1), (-0.5, 0.5, 1)]
        texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (
            interpolation = "faceVarying"
        )
        int[] primvars:st:indices = [0, 1, 2, 3, 0, 1, 2, 3]
        rel material:binding = </Chair/Looks/Wood>

        def GeomSubset "Top"
        {
            uniform token elementType = "face"
            uniform token familyName = "materialBind"
            int[] indices = [1]
            rel material:binding = </Chair/Looks/Red>
        }
    }

    def Scope "Looks"
    {
        def Material "Wood"
        {
            token outputs:surface.connect = </Chair/Looks/Wood/Surface.outputs:surface>

            def Shader "Surface"
            {
                uniform token info:id = "UsdPreviewSurface"
                color3f inputs:diffuseColor.connect = </Chair/Looks/Wood/Texture.outputs:rgb>
                float inputs:roughness = 0.7
                token outputs:surface
            }

            def Shader "Texture"
            {
                uniform token info:id = "UsdUVTexture"
                asset inputs:file = @textures/wood.png@
                float3 outputs:rgb
            }
        }

        def Material "Red"
        {
            token outputs:surface.connect = </Chair/Looks/Red/Surface.outputs:surface>

            def Shader "Surface"
            {
                uniform token info:id = "UsdPreviewSurface"
                color3f inputs:diffuseColor = (0.8, 0.1, 0.1)
                float inputs:metallic = 1
                token outputs:surface
            }
        }
    }
}
)";

// One triangle mesh named `name`, `x` along X.
std::string triangle(const std::string& name, float x, const std::string& extra = "") {
    // The corners are (x, 0, 0), (x + 1, 0, 0) and (x, 1, 0), so a triangle at 4 spans 4 to 5
    // along X, and tests work out their expected bounds from that. The extra text lands inside the
    // mesh's braces just before the closing one, so it has to be complete property lines ending in
    // a newline.
    const std::string a = std::to_string(x), b = std::to_string(x + 1);
    return "def Mesh \"" + name + "\" {\n int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n" +
           " point3f[] points = [(" + a + ", 0, 0), (" + b + ", 0, 0), (" + a + ", 1, 0)]\n" + extra + "}\n";
}

// GoogleTest builds a new fixture object for each test, so each test gets its own home member and
// files from one test are not shared with another through it. Tests reach that folder through
// file() for the models subfolder, or through home.path() when they need a place beside it.
class UsdaImport : public ::testing::Test {
protected:
    // Only joins the path and creates nothing on disk. Relative names such as
    // "../textures/wood.png" in a layer are worked out from the folder chosen here, so moving a
    // file changes what its references mean.
    fs::path file(const std::string& name) const { return home.path() / "models" / name; }

    // Runs the file-producing form of the importer, reads the GLB back and splits it so a test can
    // look into its JSON document. Pass a result to keep the note or the GLB's path for loadGLB;
    // leave it null when the document is enough. A LibraryError is not caught here and fails the
    // calling test.
    importtest::GLBParts convert(const fs::path& path, ModelImport::Result* result = nullptr) {
        const ModelImport::Result r = ModelImport::glb(path);
        if (result) *result = r;
        return importtest::splitGLB(importtest::readBytes(r.glb));
    }

    importtest::PrivateHome home;
};

} // namespace

// Follows one chair through the whole conversion: the JSON shows how materials and the texture
// were written, then the loaded GLB shows how the faces were divided and where they ended up.
TEST_F(UsdaImport, MeshSubsetsMaterialsAndTexture) {
    writeText(file("chair.usda"), kChair);
    // The 64 bytes are 4 by 4 pixels of four bytes each. The image has to exist before the
    // conversion at textures/wood.png beside the layer, because that is the relative name the
    // chair's texture shader gives.
    const std::vector<uint8_t> wood = encodePNG(std::vector<uint8_t>(4 * 4 * 4, 150), 4, 4, false);
    importtest::writeBytes(file("textures/wood.png"), wood.data(), wood.size());

    ModelImport::Result result;
    const importtest::GLBParts g = convert(file("chair.usda"), &result);
    EXPECT_FALSE(result.note) << "1 unit across, stated in metres";
    const json& prims = g.document["meshes"][0]["primitives"];
    // The mesh has two quads and the subset claims face 1, leaving face 0 to the mesh's own
    // binding. This is an ASSERT because the code below indexes both parts, and going on with
    // fewer would read past the end.
    ASSERT_EQ(prims.size(), 2u) << "the faces outside the subset, then the subset";
    const json& materials = g.document["materials"];
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials[0]["name"], "Wood");
    EXPECT_EQ(materials[0]["pbrMetallicRoughness"]["baseColorTexture"]["index"], 0);
    // The diffuse colour is connected to a texture, so the factor must be white: glTF multiplies
    // the texture by this factor, and any other value would tint the image.
    EXPECT_EQ(materials[0]["pbrMetallicRoughness"]["baseColorFactor"], json::parse("[1,1,1,1]"));
    EXPECT_FLOAT_EQ(materials[0]["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.7f);
    EXPECT_EQ(materials[1]["name"], "Red");
    EXPECT_FLOAT_EQ(materials[1]["pbrMetallicRoughness"]["baseColorFactor"][0].get<float>(), 0.8f);
    EXPECT_FLOAT_EQ(materials[1]["pbrMetallicRoughness"]["metallicFactor"].get<float>(), 1);
    EXPECT_EQ(g.document["images"].size(), 1u);

    // Both parts carry the mesh's 8 corners (two quads, face-varying UVs), two triangles each.
    const LoadedScene scene = loadGLB(result.glb);
    ASSERT_EQ(scene.prims.size(), 2u);
    EXPECT_EQ(scene.vertexCount(), 16u);
    EXPECT_EQ(scene.prims[0].triangleCount, 2u);
    EXPECT_EQ(scene.prims[1].triangleCount, 2u);
    // Z up becomes Y up: the seat, lifted 0.5 along Z, spans 0.5 to 1.5 along Y.
    EXPECT_NEAR(scene.boundsMin.y, 0.5f, 1e-5f);
    // The translate of 0.5 moves the points from 0..1 to 0.5..1.5. The seat is a square centred on
    // the Z axis, so the 90 degree rotateZ turns it onto itself; these bounds confirm the
    // translate and the axis change but would not notice a lost rotation.
    EXPECT_NEAR(scene.boundsMax.y, 1.5f, 1e-5f);
    EXPECT_TRUE(importtest::rendersFinite(result.glb, home.path() / "chair.png"));
}

// Gives each mesh its own X position, so the final bounds tell which ones were converted. The leg
// at 0 moves by 2 to span 2 to 3, and the blue variant spans 4 to 5. Letting in the red variant
// would push the maximum to 11, and the inactive, over, class or invisible meshes would push it to
// 21, 31, 41 or 51.
TEST_F(UsdaImport, ReferencesVariantsAndWhatIsNotThere) {
    // The defaultPrim is what the reference in set.usda resolves to, since that reference names a
    // file but no prim path. The material is an empty definition because only its name is looked
    // at later.
    writeText(file("parts/leg.usda"), "#usda 1.0\n(\n defaultPrim = \"Leg\"\n)\ndef Xform \"Leg\" {\n" +
                                          triangle("Geo", 0, " rel material:binding = </Leg/Steel>\n") +
                                          "def Material \"Steel\" {}\n}\n");
    const std::string set =
        std::string("#usda 1.0\n") + "def Xform \"Set\" {\n" +
        " def \"Leg\" ( prepend references = @parts/leg.usda@ ) {\n" + "  double3 xformOp:translate = (2, 0, 0)\n" +
        "  uniform token[] xformOpOrder = [\"xformOp:translate\"]\n }\n" +
        " def \"Colour\" ( variants = { string look = \"blue\" } prepend variantSets = \"look\" ) {\n" +
        "  variantSet \"look\" = {\n" + "   \"red\" { " + triangle("Red", 10) + " }\n" + "   \"blue\" { " +
        triangle("Blue", 4) + " }\n  }\n }\n" + " def \"Off\" ( active = false ) { " + triangle("M", 20) + " }\n" +
        " over \"Ghost\" { " + triangle("M", 30) + " }\n" + " class \"Template\" { " + triangle("M", 40) + " }\n" +
        " def \"Hidden\" { token visibility = \"invisible\"\n " + triangle("M", 50) + " }\n" + "}\n";
    writeText(file("set.usda"), set);

    ModelImport::Result result;
    const importtest::GLBParts g = convert(file("set.usda"), &result);
    const LoadedScene scene = loadGLB(result.glb);
    ASSERT_EQ(scene.prims.size(), 2u) << "the referenced leg and the selected variant only";
    EXPECT_NEAR(scene.boundsMin.x, 2, 1e-5f);
    EXPECT_NEAR(scene.boundsMax.x, 5, 1e-5f);
    // The leg's binding names its own layer's path, mapped to where it was referenced.
    EXPECT_EQ(g.document["materials"][0]["name"], "Steel");
    // The blue triangle carries no binding, so it receives the importer's own material, named
    // Default, after the leg's Steel.
    EXPECT_EQ(g.document["materials"][1]["name"], "Default");
}

namespace {

// An asset library: the asset's layer refers to its geometry and its material one and two
// folders up, as USD asset libraries are laid out, and the material to a texture beside it.
void writeLibrary(const fs::path& lib) {
    // The reference to this layer gives no prim path, so defaultPrim decides what arrives. The leg
    // has no material of its own; table.usda adds the binding from outside with an over on Geo.
    writeText(lib / "geo/leg.usda",
              "#usda 1.0\n(\n defaultPrim = \"Leg\"\n)\ndef Xform \"Leg\" {\n" + triangle("Geo", 0) + "}\n");
    // The connections are written with this layer's own paths, such as /Looks/Wood/Surface, and
    // must be remapped to /Table/Looks/Wood/Surface when the table references it. The texture name
    // is relative to the materials folder, not to the table's, so it leads to the library's
    // textures folder.
    writeText(lib / "materials/wood.usda", R"(#usda 1.0
(
    defaultPrim = "Looks"
)
def Scope "Looks" {
    def Material "Wood" {
        token outputs:surface.connect = </Looks/Wood/Surface.outputs:surface>
        def Shader "Surface" {
            uniform token info:id = "UsdPreviewSurface"
            color3f inputs:diffuseColor.connect = </Looks/Wood/Texture.outputs:rgb>
            token outputs:surface
        }
        def Shader "Texture" {
            uniform token info:id = "UsdUVTexture"
            asset inputs:file = @../textures/oak:wood.png@
            float3 outputs:rgb
        }
    }
}
)");
    // A colon is an ordinary character of a file name here.
    const std::vector<uint8_t> wood = encodePNG(std::vector<uint8_t>(4 * 4 * 4, 150), 4, 4, false);
    importtest::writeBytes(lib / "textures/oak:wood.png", wood.data(), wood.size());
    // Two levels up from assets/table is the library's root, where geo and materials lie. The file
    // missing.usda is deliberately not written, so the Gone prim exercises a dangling reference
    // while the rest of the table still converts.
    writeText(lib / "assets/table/table.usda", R"(#usda 1.0
def Xform "Table" {
    def "Leg" ( prepend references = @../../geo/leg.usda@ ) {
        over "Geo" { rel material:binding = </Table/Looks/Wood> }
    }
    def "Looks" ( prepend references = @../../materials/wood.usda@ ) {}
    def "Gone" ( prepend references = @missing.usda@ ) {}
}
)");
}

} // namespace

// Opens the library from an ordinary folder, where layers and textures above the opened file may
// be used. PackagesAndDownloadsStayInside writes the same tree into the cache folder and expects a
// refusal, so the location alone makes the difference.
TEST_F(UsdaImport, AFileTheUserOpensReachesFoldersUp) {
    writeLibrary(home.path() / "library");
    ModelImport::Result result;
    const importtest::GLBParts g = convert(home.path() / "library/assets/table/table.usda", &result);
    const json& material = g.document["materials"][0];
    EXPECT_EQ(material["name"], "Wood");
    EXPECT_TRUE(material["pbrMetallicRoughness"].contains("baseColorTexture"));
    ASSERT_TRUE(result.note);
    // Both remarks share one note, separated by a space, with the missing layer first. The texture
    // appears as its layer spells it, followed by the resolved location; canonical() is needed
    // because the home path may itself pass through a link.
    EXPECT_EQ(*result.note, "table.usda refers to missing.usda, which is missing; it was left out. table.usda takes "
                            "the texture ../textures/oak:wood.png from " +
                                fs::canonical(home.path() / "library/textures/oak:wood.png").string() +
                                ", outside its folder.");
}

// A file the user opens may take textures from anywhere, as files from other tools do from
// "../textures"; each one from outside its folder (by "..", an absolute path or a link) is named in
// the note with the place it was read from. A file that is no image is refused by its first bytes.
TEST_F(UsdaImport, TexturesFromOutsideTheFolderAreNamedInTheNote) {
    // This folder sits beside models, so from models/product it takes two steps up to reach it,
    // while models/textures takes one. The cases use both depths.
    const fs::path outside = home.path() / "elsewhere" / "wood.png";
    const std::vector<uint8_t> png = encodePNG(std::vector<uint8_t>(4 * 4 * 4, 150), 4, 4, false);
    importtest::writeBytes(outside, png.data(), png.size());
    importtest::writeBytes(file("textures/wood.png"), png.data(), png.size());
    writeText(home.path() / "elsewhere" / "secret.txt", "root:x:0:0:root:/root:/bin/bash\n");
    // Creating a symlink does not create its parent folder, so product has to exist first.
    fs::create_directories(file("product"));
    fs::create_symlink(outside, file("product/link.png"));
    // canonical() fails on a path that does not exist, so the image must already be written. The
    // note reports resolved locations, which is why the link, the absolute path and the relative
    // path to this image all expect the same ending.
    const std::string real = fs::canonical(outside).string();
    // Each case pairs the texture name put into the layer with whether the image ends up in the
    // GLB and which sentence the note must contain. An empty note means that textures must not be
    // mentioned, not that there is no note at all.
    const struct {
        std::string asset;
        bool embedded;
        std::string note;
    } cases[] = {
        {"inside.png", true, ""},
        {"../textures/wood.png", true,
         "product.usda takes the texture ../textures/wood.png from " +
             fs::canonical(file("textures/wood.png")).string() + ", outside its folder."},
        {"../../elsewhere/wood.png", true,
         "product.usda takes the texture ../../elsewhere/wood.png from " + real + ", outside its folder."},
        {outside.string(), true,
         "product.usda takes the texture " + outside.string() + " from " + real + ", outside its folder."},
        {"link.png", true, "product.usda takes the texture link.png from " + real + ", outside its folder."},
        {(home.path() / "elsewhere" / "secret.txt").string(), false,
         "product.usda refers to the texture " + (home.path() / "elsewhere" / "secret.txt").string() +
             ", which lies outside its folder and is not an image; the material Wood is shown without "
             "it."},
    };
    importtest::writeBytes(file("product/inside.png"), png.data(), png.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset);
        std::string text = kChair;
        // Swaps the one texture name in the chair's text and leaves the rest alone, so the
        // material at index 0 is still Wood. The replacement relies on that name appearing in the
        // chair exactly as written here; otherwise find() returns npos and replace() throws.
        text.replace(text.find("textures/wood.png"), std::strlen("textures/wood.png"), c.asset);
        writeText(file("product/product.usda"), text);
        // Uses the form that returns the GLB's bytes in memory, so splitGLB takes them directly
        // with no file to read back.
        const ModelImport::Converted result = ModelImport::convert(file("product/product.usda"));
        const importtest::GLBParts g = importtest::splitGLB(result.glb);
        EXPECT_EQ(g.document["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"), c.embedded);
        if (c.note.empty()) {
            // The streamed note is only evaluated when the expectation fails, and it can only fail
            // when a note is present, so the dereference never meets an empty optional.
            EXPECT_TRUE(!result.note || result.note->find("texture") == std::string::npos) << *result.note;
        } else {
            ASSERT_TRUE(result.note);
            // Looks for the sentence within the note instead of comparing the whole, so remarks on
            // other matters may stand beside it.
            EXPECT_NE(result.note->find(c.note), std::string::npos) << *result.note;
        }
    }
}

// Covers the two kinds of source that are confined to their own folder or package. A layer outside
// stops the conversion with an error, while a texture outside only costs the material its image.
TEST_F(UsdaImport, PackagesAndDownloadsStayInside) {
    // A downloaded copy of the library (the program keeps downloads in its cache folder).
    const fs::path downloads = cachesFolder() / "library";
    writeLibrary(downloads);
    // This layer exists and holds a valid triangle, so the refusals below can only come from where
    // it lies, not from it being missing or empty.
    writeText(home.path() / "models/other.usda", "#usda 1.0\ndef Xform \"O\" {\n" + triangle("M", 0) + "}\n");
    const std::string absolute = (home.path() / "models/other.usda").string();
    int packages = 0;
    // Builds a package whose single root layer refers to the given asset and returns its path. The
    // counter keeps the names apart, because both packages are made while the table of cases is
    // being filled: the relative reference becomes package1.usdz and the absolute one
    // package2.usdz.
    auto package = [&](const std::string& asset) {
        const std::string layer = "#usda 1.0\ndef Xform \"P\" ( references = @" + asset + "@ ) {}\n";
        const std::vector<uint8_t> zip = importtest::usdzPackage({{"root.usda", {layer.begin(), layer.end()}}});
        const fs::path path = home.path() / "models" / ("package" + std::to_string(++packages) + ".usdz");
        importtest::writeBytes(path, zip.data(), zip.size());
        return path;
    };
    const struct {
        fs::path file;
        std::string asset;
    } refused[] = {
        {downloads / "assets/table/table.usda", "../../geo/leg.usda"},
        {package("../other.usda"), "../other.usda"},
        {package(absolute), absolute},
    };
    // ADD_FAILURE is reached only when the conversion returns normally; without it, a file that
    // was wrongly accepted would pass unnoticed. The message names the opened file, followed by
    // the asset as it was written.
    for (const auto& c : refused) {
        try {
            ModelImport::convert(c.file);
            ADD_FAILURE() << c.file;
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.message(), c.file.filename().string() + " refers to " + c.asset +
                                       ", which lies outside its folder or package.");
        }
    }

    // A texture outside a download is left out, with a note.
    writeText(downloads / "assets/table/lamp.usda",
              std::string("#usda 1.0\n") + "def Xform \"Lamp\" {\n" +
                  triangle("Geo", 0, " rel material:binding = </Lamp/Look>\n") +
                  R"(def Material "Look" {
    token outputs:surface.connect = </Lamp/Look/S.outputs:surface>
    def Shader "S" {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor.connect = </Lamp/Look/T.outputs:rgb>
        token outputs:surface
    }
    def Shader "T" {
        uniform token info:id = "UsdUVTexture"
        asset inputs:file = @../../textures/oak:wood.png@
        float3 outputs:rgb
    }
}
}
)");
    // The lamp has its own triangle, so there is still something to convert once the texture is
    // dropped. It lies beside table.usda in the same downloaded library, and its texture is two
    // folders up.
    const ModelImport::Converted lamp = ModelImport::convert(downloads / "assets/table/lamp.usda");
    EXPECT_FALSE(importtest::splitGLB(lamp.glb).document.contains("images"));
    ASSERT_TRUE(lamp.note);
    EXPECT_EQ(*lamp.note, "lamp.usda refers to the texture ../../textures/oak:wood.png, which lies outside its "
                          "folder or package; the material Look is shown without it.");
}

TEST_F(UsdaImport, DamageIsReportedWithTheLine) {
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {"#usda 1.0\ndef Mesh \"M\" {\n int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 7]\n"
         " point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]\n}\n",
         "bad.usda is damaged: the mesh /M refers to a point it does not have."},
        {"#usda 1.0\ndef Mesh \"M\" {\n int[] faceVertexCounts = [3, 1]\n int[] faceVertexIndices = [0, 1, 2]\n"
         " point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]\n}\n",
         "bad.usda is damaged: the mesh /M has face counts that do not match its point indices."},
        {"#usda 1.0\ndef Mesh \"M\" {\n point3f[] points = [(0,0,0), (1,0,0) \n}\n",
         "bad.usda could not be read: expected ']' on line 4."},
        {"#usda 1.0\ndef Mesh \"M\" {\n int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n"
         " point3f[] points = [(0,0,0), (1e39,0,0), (0,1,0)]\n}\n",
         "bad.usda has points whose coordinates are not finite numbers."},
        {"not usda", "bad.usda is neither a USDA nor a USDC layer."},
        {"#usda 1.0\ndef Xform \"Empty\" {}\n", "bad.usda has no meshes."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder per case lets each file keep the name bad.usda, which the expected messages
        // contain.
        const fs::path path = file("case" + std::to_string(n++)) / "bad.usda";
        writeText(path, c.text);
        try {
            ModelImport::glb(path);
            ADD_FAILURE() << c.message;
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(UsdaImport, PointsAreReadOnlyAsThreeFloatsEach) {
    // Numbers of another type are not coordinates: such a mesh is left out with a note beside a
    // good one, and is the refusal when it stands alone.
    const struct {
        // The flat int and double arrays hold nine numbers, which could pass for three points if
        // the declared type were ignored. Their triangle would reach 6 along X, beyond the good
        // one's 3, so the bounds would show it.
        const char* type;
        std::string values;
        bool read;
    } cases[] = {
        {"point3f[]", "[(0,0,0), (1,0,0), (0,1,0)]", true},
        {"float3[]", "[(0,0,0), (1,0,0), (0,1,0)]", true},
        {"int[]", "[0, 0, 0, 6, 0, 0, 0, 6, 0]", false},
        {"double[]", "[0, 0, 0, 6, 0, 0, 0, 6, 0]", false},
        {"double3[]", "[(0,0,0), (6,0,0), (0,6,0)]", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string mesh = std::string("def Mesh \"Odd\" {\n int[] faceVertexCounts = [3]\n") +
                                 " int[] faceVertexIndices = [0, 1, 2]\n " + c.type + " points = " + c.values + "\n}\n";
        // Left without its ending because it is used twice: with a full stop it is the error for
        // the lone mesh, and with "; it was left out." it is the note beside a good one.
        const std::string fault = "odd.usda is damaged: the mesh /Odd has points of type " + std::string(c.type) +
                                  ", not point3f[]";
        const fs::path alone = file("alone" + std::to_string(n)) / "odd.usda";
        // The counter advances here, after both paths are made, so the two folders of a case share
        // a number and the early continue below cannot skip the increment.
        const fs::path beside = file("beside" + std::to_string(n++)) / "odd.usda";
        // Stating the unit keeps a remark about a guessed unit out of the note, which is compared
        // in full below.
        writeText(alone, "#usda 1.0\n(\n metersPerUnit = 1\n)\n" + mesh);
        writeText(beside, "#usda 1.0\n(\n metersPerUnit = 1\n)\n" + mesh + triangle("Good", 2));
        ModelImport::Result result;
        if (c.read) {
            EXPECT_NO_THROW(ModelImport::glb(alone));
            EXPECT_EQ(convert(beside, &result).document["meshes"][0]["primitives"].size(), 2u);
            EXPECT_FALSE(result.note);
            continue;
        }
        try {
            ModelImport::glb(alone);
            ADD_FAILURE() << "converted";
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.message(), fault + ".");
        }
        convert(beside, &result);
        const LoadedScene scene = loadGLB(result.glb);
        EXPECT_EQ(scene.prims.size(), 1u);
        EXPECT_NEAR(scene.boundsMax.x, 3, 1e-5f) << "the good triangle alone";
        ASSERT_TRUE(result.note);
        EXPECT_EQ(*result.note, fault + "; it was left out.");
    }
}

TEST_F(UsdaImport, EverySublayerIsReadHoweverDeepTheyNest) {
    // A chain of sublayers, each the next one's parent, with triangles at three depths.
    auto chain = [&](const std::string& name, int length, std::set<int> meshes) {
        for (int i = 0; i < length; ++i) {
            std::string text = "#usda 1.0\n";
            if (i + 1 < length) text += "(\n subLayers = [@" + name + std::to_string(i + 1) + ".usda@]\n)\n";
            if (meshes.count(i)) text += triangle("M" + std::to_string(i), float(i));
            writeText(file(name + "/" + name + std::to_string(i) + ".usda"), text);
        }
        return file(name + "/" + name + "0.usda");
    };
    const LoadedScene scene = loadGLB(ModelImport::glb(chain("layer", 40, {0, 33, 39})).glb);
    EXPECT_EQ(scene.prims.size(), 3u);
    // The deepest triangle, in layer 39, spans 39 to 40, so this maximum is reached only when the
    // last layer of the chain was read.
    EXPECT_NEAR(scene.boundsMax.x, 40, 1e-4f);

    // Too many to open is a refusal that says so.
    try {
        // The only mesh sits in the last of 10,000 layers. The limit must be reported as such,
        // since stopping quietly at 512 would leave a scene that seems to have no meshes.
        ModelImport::glb(chain("deep", 10'000, {9'999}));
        ADD_FAILURE() << "converted";
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.message(), "deep0.usda has more than 512 layers, more than this reader opens.");
    }
}

// A cycle of arcs (a prim that refers to its own ancestor, a layer that sublayers itself, two
// layers that sublayer or reference each other) is broken where it closes: the rest converts and
// the note says where.
TEST_F(UsdaImport, CyclesAreBrokenWithANote) {
    const struct {
        const char* name;
        // A map sorts by key, so the opened layer is the one whose name comes first
        // alphabetically, whatever the order in the braces. A new case has to name its top layer
        // accordingly, as a.usda and ra.usda do.
        std::map<std::string, std::string> layers; // the first one is opened
        size_t meshes;
        std::string note;
    } cases[] = {
        {"ancestor",
         {{"tree.usda", "#usda 1.0\ndef Xform \"Root\" {\n" + triangle("M", 0) +
                            " def \"Child\" ( prepend references = </Root> ) {}\n}\n"}},
         1,
         "tree.usda: /Root/Child refers to /Root, which leads back to it, a cycle; that reference was left out."},
        {"self sublayer",
         {{"self.usda", "#usda 1.0\n(\n subLayers = [@self.usda@]\n)\n" + triangle("M", 0)}},
         1,
         "self.usda: self.usda sublayers self.usda, which leads back to it, a cycle; that sublayer was left out."},
        {"two sublayers",
         {{"a.usda", "#usda 1.0\n(\n subLayers = [@b.usda@]\n)\n" + triangle("A", 0)},
          {"b.usda", "#usda 1.0\n(\n subLayers = [@a.usda@]\n)\n" + triangle("B", 1)}},
         2,
         "a.usda: b.usda sublayers a.usda, which leads back to it, a cycle; that sublayer was left out."},
        {"two references",
         {{"ra.usda", "#usda 1.0\ndef Xform \"A\" ( prepend references = @rb.usda@</B> ) {\n" + triangle("MA", 0) +
                          "}\n"},
          {"rb.usda", "#usda 1.0\ndef Xform \"B\" ( prepend references = @ra.usda@</A> ) {\n" + triangle("MB", 1) +
                          "}\n"}},
         2,
         "ra.usda: /A refers to /A in ra.usda, which leads back to it, a cycle; that reference was left out."},
    };
    // For two sublayers, opening a.usda leads to b.usda, whose arc back to a.usda closes the loop.
    // Only that arc is dropped, so the triangles of both layers remain and the count is 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = std::string("cycles-") + c.name + "/";
        for (const auto& [name, text] : c.layers) writeText(file(folder + name), text);
        ModelImport::Result result;
        try {
            result = ModelImport::glb(file(folder + c.layers.begin()->first));
        } catch (const LibraryError& e) {
            ADD_FAILURE() << e.message();
            // No result exists after an error, so the remaining expectations are skipped and the
            // next case still runs.
            continue;
        }
        EXPECT_EQ(loadGLB(result.glb).prims.size(), c.meshes);
        ASSERT_TRUE(result.note);
        EXPECT_NE(result.note->find(c.note), std::string::npos) << *result.note;
    }
}

// None of the opened layers defines a mesh itself, so nothing is left once the referenced layer
// drops out. The error must then give that layer's problem instead of the less useful statement
// that the file has no meshes.
TEST_F(UsdaImport, ALayerLeftOutIsTheAnswerWhenNothingElseIsThere) {
    writeText(file("notes.txt"), "not a layer");
    const struct {
        std::string text, message;
    } cases[] = {
        {"def \"Chair\" ( references = @chair.usda@ ) {}\n", "only.usda refers to chair.usda, which is missing."},
        {"(\n subLayers = [@base.usda@]\n)\n", "only.usda refers to base.usda, which is missing."},
        {"def \"Chair\" ( payload = @../notes.txt@ ) {}\n",
         "only.usda (../notes.txt) is neither a USDA nor a USDC layer."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The folders are one level below models, which is what makes "../notes.txt" in the last
        // case reach the text file written above.
        const fs::path path = file("left" + std::to_string(n++)) / "only.usda";
        writeText(path, "#usda 1.0\n" + c.text);
        try {
            ModelImport::glb(path);
            ADD_FAILURE() << c.message;
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

// The same faulty mesh is an error when it is alone, as in DamageIsReportedWithTheLine. Here a
// good triangle precedes it, so the conversion succeeds and the same complaint moves into the
// note.
TEST_F(UsdaImport, ABadMeshIsLeftOutAndTheRestConverts) {
    writeText(file("two.usda"), "#usda 1.0\n" + triangle("Good", 0) +
                                    "def Mesh \"Bad\" {\n int[] faceVertexCounts = [3]\n"
                                    " int[] faceVertexIndices = [0, 1, 7]\n"
                                    " point3f[] points = [(0,0,0), (1,0,0), (0,1,0)]\n}\n");
    ModelImport::Result result;
    const importtest::GLBParts g = convert(file("two.usda"), &result);
    EXPECT_EQ(g.document["meshes"][0]["primitives"].size(), 1u);
    ASSERT_TRUE(result.note);
    EXPECT_EQ(*result.note, "two.usda is damaged: the mesh /Bad refers to a point it does not have; it was left out.");
}

// Reads and converts in two separate steps, so it can look at the shared mesh in between and
// convert one model twice under different budgets.
TEST_F(UsdaImport, CopiesShareOneMeshAndCountAgainstTheBudget) {
    // Three instanced references to one two-triangle mesh.
    writeText(file("parts/tile.usda"), "#usda 1.0\n(\n defaultPrim = \"Tile\"\n)\ndef Mesh \"Tile\" {\n"
                                       " int[] faceVertexCounts = [4]\n int[] faceVertexIndices = [0, 1, 2, 3]\n"
                                       " point3f[] points = [(0,0,0), (1,0,0), (1,1,0), (0,1,0)]\n}\n");
    std::string floor = "#usda 1.0\n";
    for (int i = 0; i < 3; ++i)
        floor += "def \"T" + std::to_string(i) + "\" ( instanceable = true\n references = @parts/tile.usda@ ) {\n" +
                 " double3 xformOp:translate = (" + std::to_string(i) + ", 0, 0)\n" +
                 " uniform token[] xformOpOrder = [\"xformOp:translate\"]\n}\n";
    writeText(file("floor.usda"), floor);
    const importing::SourceModel model = importing::readUSDFile(file("floor.usda"), false);
    EXPECT_EQ(model.meshes.size(), 1u) << "one mesh, placed three times";

    // The tile's quad makes two triangles, and three placements make 6, although only one mesh is
    // stored. A budget of exactly 6 is accepted and 5 is refused, so the limit is inclusive and
    // counts placed copies.
    Budgets budgets;
    budgets.triangles = 6;
    EXPECT_NO_THROW(importing::convert(model, "floor.usda", true, budgets));
    budgets.triangles = 5;
    try {
        importing::convert(model, "floor.usda", true, budgets);
        ADD_FAILURE();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.message(), "floor.usda has 6 triangles once every copy of its meshes is placed, more than the "
                               "budget of 5 triangles.");
    }
}

TEST_F(UsdaImport, AStatedUnitIsAppliedAndNothingIsGuessed) {
    // With 0.01 metres per unit, 300 becomes 3, and with 2, 465 becomes 930. With no unit stated,
    // 300 is taken as centimetres and also becomes 3, this time with a note, while 40 is left as
    // it is without one.
    const struct {
        const char* metadata;
        float size, expected;
        bool note;
    } cases[] = {
        {"metersPerUnit = 0.01", 300, 3, false},
        {"metersPerUnit = 2", 465, 930, false}, // stated, however large the result
        {"upAxis = \"Y\"", 300, 3, true},        // nothing stated: the centimetre guess
        {"upAxis = \"Y\"", 40, 40, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string s = std::to_string(c.size);
        const fs::path path = file("unit" + std::to_string(n++) + ".usda");
        writeText(path, std::string("#usda 1.0\n(\n ") + c.metadata + "\n)\ndef Mesh \"M\" {\n" +
                            " int[] faceVertexCounts = [3]\n int[] faceVertexIndices = [0, 1, 2]\n" +
                            " point3f[] points = [(0,0,0), (" + s + ",0,0), (0,1,0)]\n}\n");
        ModelImport::Result result;
        const importtest::GLBParts g = convert(path, &result);
        // Reads the largest X straight from the first accessor, so the scale must be in the vertex
        // positions themselves and not in a node's transform. The tolerance grows with the
        // expected size: about 0.00003 for 3 and 0.0093 for 930.
        EXPECT_NEAR(g.document["accessors"][0]["max"][0].get<float>(), c.expected, c.expected * 1e-5f) << c.metadata;
        EXPECT_EQ(result.note.has_value(), c.note) << c.metadata;
    }
}

TEST_F(UsdaImport, PackagesOfTexturesAndDamagedPackagesAreNoRefusal) {
    const std::vector<uint8_t> wood = encodePNG(std::vector<uint8_t>(4 * 4 * 4, 150), 4, 4, false);
    // This package contains an image and no layer at all. The crate reaches into it with the
    // textures.usdz[wood.png] form, so it has to serve as a container for a texture without being
    // read as a scene.
    const std::vector<uint8_t> textures = importtest::usdzPackage({{"wood.png", wood}});
    importtest::writeBytes(file("textures.usdz"), textures.data(), textures.size());
    // Begins with the signature of a zip entry but is only 14 bytes long, so it looks like a
    // package at first and then proves too short.
    const std::string broken = "PK\x03\x04 not a zip";
    writeText(file("broken.usdz"), broken);
    writeText(file("crate.usda"), std::string("#usda 1.0\ndef Xform \"Crate\" {\n") +
                                      triangle("Geo", 0, " rel material:binding = </Crate/Look>\n") +
                                      R"(def Material "Look" {
    token outputs:surface.connect = </Crate/Look/S.outputs:surface>
    def Shader "S" {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor.connect = </Crate/Look/T.outputs:rgb>
        token outputs:surface
    }
    def Shader "T" {
        uniform token info:id = "UsdUVTexture"
        asset inputs:file = @textures.usdz[wood.png]@
        float3 outputs:rgb
    }
}
def "Lid" ( references = @broken.usdz@ ) {}
}
)");
    ModelImport::Result result;
    const importtest::GLBParts g = convert(file("crate.usda"), &result);
    EXPECT_TRUE(g.document["materials"][0]["pbrMetallicRoughness"].contains("baseColorTexture"));
    ASSERT_TRUE(result.note);
    // The whole note is compared, so the broken lid must be the only complaint; a remark about the
    // package that holds just a texture would fail here.
    EXPECT_EQ(*result.note, "crate.usda (broken.usdz) is damaged: it is too short to be a package. It was left out.");
}

TEST_F(UsdaImport, ImplicitShapesTakeTheirSizesAndAxis) {
    // No up axis is stated, so USD's default of Y applies and the bounds stay in the axes the
    // shape was written in. A capsule's height leaves out its caps: half of 2 plus the radius 0.5
    // gives 1.5. A plane's width and length run along X and Y for axis Z, X and Z for axis Y, and
    // Z and Y for axis X.
    const struct {
        const char* prim;
        float3 lo, hi;
    } cases[] = {
        {"def Sphere \"S\" { double radius = 0.25 }", {-0.25f, -0.25f, -0.25f}, {0.25f, 0.25f, 0.25f}},
        {"def Cube \"C\" { double size = 3 }", {-1.5f, -1.5f, -1.5f}, {1.5f, 1.5f, 1.5f}},
        {"def Cone \"C\" { double height = 4\n double radius = 1\n uniform token axis = \"X\" }",
         {-2, -1, -1},
         {2, 1, 1}},
        {"def Cylinder \"C\" { double height = 2\n double radius = 0.5\n uniform token axis = \"Y\" }",
         {-0.5f, -1, -0.5f},
         {0.5f, 1, 0.5f}},
        {"def Cylinder \"C\" {}", {-1, -1, -1}, {1, 1, 1}}, // radius 1, height 2, along Z
        {"def Capsule \"C\" { double height = 2\n double radius = 0.5 }", {-0.5f, -0.5f, -1.5f}, {0.5f, 0.5f, 1.5f}},
        {"def Plane \"P\" { double width = 4\n double length = 2 }", {-2, -1, 0}, {2, 1, 0}},
        {"def Plane \"P\" { double width = 4\n double length = 2\n uniform token axis = \"Y\" }",
         {-2, 0, -1},
         {2, 0, 1}},
        {"def Plane \"P\" { double width = 4\n double length = 2\n uniform token axis = \"X\" }",
         {0, -1, -2},
         {0, 1, 2}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prim);
        const fs::path path = file("shape" + std::to_string(n++) + ".usda");
        // With the unit stated, no guess about size can rescale the shape before it is measured.
        writeText(path, std::string("#usda 1.0\n(\n metersPerUnit = 1\n)\n") + c.prim + "\n");
        const LoadedScene scene = loadGLB(ModelImport::glb(path).glb);
        // The bounds come from the generated vertices, so round shapes need vertices exactly at
        // their extremes. A sphere of radius 0.25 whose segments missed an axis would fall short
        // of 0.25 there and fail.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(scene.boundsMin[k], c.lo[k], 1e-5f) << "axis " << k;
            EXPECT_NEAR(scene.boundsMax[k], c.hi[k], 1e-5f) << "axis " << k;
        }
    }
}
