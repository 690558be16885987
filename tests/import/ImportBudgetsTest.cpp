// Budgets on work that multiplies where each part stays within its own limit: the opinions a USD
// stage composes across all its prims, and an OBJ's materials with the changes between them that
// assimp looks up. Each file is written at full size and converted as the program converts it;
// what passes a budget is refused with a sentence that names it, and an ordinary file of the same
// kind still converts.
#include "ImportTestSupport.h"
#include "import/ModelImport.h"
#include "kestrava/core/LibraryError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrava;
namespace fs = std::filesystem;
using importtest::writeText;

namespace {

const std::string kTriangle = "def Mesh \"Tri\" {\n int[] faceVertexCounts = [3]\n"
                              " int[] faceVertexIndices = [0, 1, 2]\n"
                              " point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n}\n";

// /R has `copies` children that reference </M>, M has `children` that reference </A>, and A
// references `opinions` prims B0, B1, …, the first of which holds a triangle: R's grandchildren
// each compose A's opinions, so the stage's work is the product of the three.
std::string multiplyingStage(int copies, int children, int opinions) {
    std::string text = "#usda 1.0\n(\n defaultPrim = \"R\"\n)\ndef Xform \"R\" {\n";
    for (int i = 0; i < copies; ++i) text += " def Xform \"C" + std::to_string(i) + "\" ( references = </M> ) {}\n";
    text += "}\nover \"M\" {\n";
    for (int i = 0; i < children; ++i) text += " def Xform \"D" + std::to_string(i) + "\" ( references = </A> ) {}\n";
    text += "}\nover \"A\" ( references = [";
    for (int i = 0; i < opinions; ++i) text += (i ? ", </B" : "</B") + std::to_string(i) + ">";
    text += "] ) {}\nover \"B0\" {\n" + kTriangle + "}\n";
    for (int i = 1; i < opinions; ++i) text += "over \"B" + std::to_string(i) + "\" {}\n";
    return text;
}

// A prim with a triangle and one variant set of `count` variants, the first chosen: a product's
// configurations, as a configurator writes them.
std::string manyVariants(int count) {
    std::string text = "#usda 1.0\ndef Xform \"P\" (\n variants = {\n  string v = \"x0\"\n }\n"
                       " prepend variantSets = \"v\"\n)\n{\n" + kTriangle + " variantSet \"v\" = {\n";
    for (int i = 0; i < count; ++i) text += "  \"x" + std::to_string(i) + "\" { }\n";
    return text + " }\n}\n";
}

// An OBJ of one triangle per face group, with a library of `materials` materials, whose "usemtl"
// lines name materials[`used`(line)] `lines` times.
void writeMaterials(const fs::path& obj, int materials, int lines, const std::function<int(int)>& used) {
    std::string library;
    for (int i = 0; i < materials; ++i) library += "newmtl m" + std::to_string(i) + "\nKd 0.5 0.5 0.5\n";
    writeText(fs::path(obj).replace_extension(".mtl"), library);
    std::string text = "mtllib " + fs::path(obj).replace_extension(".mtl").filename().string() +
                       "\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < lines; ++i) text += "usemtl m" + std::to_string(used(i)) + "\nf 1 2 3\n";
    writeText(obj, text);
}

} // namespace

TEST(ImportBudgets, WorkThatMultipliesIsCountedAgainstOneBudget) {
    importtest::PrivateHome home;
    const fs::path folder = home.path() / "models";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> write;
        std::string refusal; // empty: it converts
    } cases[] = {
        // 100,000 prims of 4,000 opinions each, 70 GB composed; each prim within its own limits.
        {"compose.usda", [](const fs::path& f) { writeText(f, multiplyingStage(100, 1000, 4000)); },
         "compose.usda composes more than 16000000 opinions in all, more than this reader follows."},
        // 1,000 prims of 100 opinions each, a file with many references.
        {"assembly.usda", [](const fs::path& f) { writeText(f, multiplyingStage(10, 100, 100)); }, ""},
        // 200,000 variants in one set, 4 MB: each is found by its name, not by a search of those
        // read before it.
        {"variants.usda", [](const fs::path& f) { writeText(f, manyVariants(200'000)); }, ""},
        {"materials.obj", [](const fs::path& f) { writeMaterials(f, 50'001, 1, [](int) { return 0; }); },
         "materials.obj has 50001 materials, more than the 50000 this program reads."},
        {"changes.obj",
         [](const fs::path& f) { writeMaterials(f, 20'000, 50'001, [](int i) { return 19'998 + i % 2; }); },
         "changes.obj changes material 50001 times among 20000 materials, more than the 50000 changes this "
         "program follows among so many."},
        // A CAD export: 5,000 materials over 20,000 parts.
        {"export.obj", [](const fs::path& f) { writeMaterials(f, 5'000, 20'000, [](int i) { return i % 5'000; }); },
         ""},
        // Naming the material it already has is no change: 100,000 groups of one material.
        {"groups.obj", [](const fs::path& f) { writeMaterials(f, 20'000, 100'000, [](int) { return 19'999; }); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(folder / c.name);
        try {
            const ModelImport::Converted converted = ModelImport::convert(folder / c.name);
            EXPECT_EQ(c.refusal, "") << "converted";
            EXPECT_FALSE(converted.glb.empty());
        } catch (const LibraryError& e) {
            EXPECT_EQ(e.message(), c.refusal);
        }
    }
}
