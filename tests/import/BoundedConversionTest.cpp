// Model files are converted in the helper program, bounded in processor time and memory: a file
// whose reading takes longer or more memory than a conversion may ends with a sentence that says
// so, the program's own memory stays small whatever the conversion takes, a cancelled conversion
// ends at once, and what refused a file comes back as the same kind of error.
#include "BoundedConversion.h"
#include "ImportTestSupport.h"
#include "UsdcWriter.h"
#include "image/PNGEncode.h"
#include "import/ModelImport.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/resource.h>

using namespace kestrava;
namespace fs = std::filesystem;
using importtest::writeText;

namespace {

// What the conversion ended with: its sentence, or "converted".
std::string outcome(const std::function<void()>& run) {
    try {
        run();
    } catch (const LibraryError& e) {
        return e.message();
    }
    return "converted";
}

// A stage whose composition looks at 15 million opinions, within the reader's budget of 16 million
// (150 prims that reference 100 prims that each reference one prim of 1,000 references): a few
// seconds of the reader's time for a file of 20 KB.
std::string slowComposition() {
    std::string text = "#usda 1.0\ndef Xform \"R\" {\n";
    for (int i = 0; i < 150; ++i) text += " def \"r" + std::to_string(i) + "\" ( references = </M> ) {}\n";
    text += "}\ndef Xform \"M\" {\n";
    for (int i = 0; i < 100; ++i) text += " def \"m" + std::to_string(i) + "\" ( references = </A> ) {}\n";
    text += "}\ndef Xform \"A\" ( references = [";
    for (int i = 0; i < 1000; ++i) text += (i ? ", </B" : "</B") + std::to_string(i) + ">";
    text += "] ) {}\n";
    for (int i = 0; i < 1000; ++i) text += "def \"B" + std::to_string(i) + "\" {}\n";
    return text;
}

// An OBJ that changes between the last two of its 20,000 materials 45,000 times: within the
// budget of material lookups, and several seconds of assimp's time.
void writeSlowMaterials(const fs::path& obj) {
    std::string library, text = "mtllib slow.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    for (int i = 0; i < 20'000; ++i) library += "newmtl m" + std::to_string(i) + "\n";
    for (int i = 0; i < 45'000; ++i) text += i % 2 ? "usemtl m19999\n" : "usemtl m19998\n";
    writeText(obj.parent_path() / "slow.mtl", library);
    writeText(obj, text);
}

// A mesh whose 4 million face corners are all 0, written compressed in a few kilobytes.
std::vector<uint8_t> compressedCorners() {
    using importtest::UsdcWriter;
    using F = UsdcWriter::Fields;
    UsdcWriter w;
    w.spec("/", UsdcWriter::pseudoRoot, F{{"primChildren", w.tokenVector({"M"})}});
    w.spec("/M", UsdcWriter::prim, F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Mesh")}});
    w.spec("/M.faceVertexIndices", UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.compressedInts(std::vector<int32_t>(4'000'000, 0))}});
    return w.bytes();
}

// An OBJ of one triangle whose material's 4096 × 4096 texture takes 64 MB once decoded.
void writeLargeTexture(const fs::path& obj) {
    const std::vector<uint8_t> png = encodePNG(std::vector<uint8_t>(size_t(4096) * 4096 * 4, 128), 4096, 4096, false);
    importtest::writeBytes(obj.parent_path() / "large.png", png.data(), png.size());
    writeText(obj.parent_path() / "large.mtl", "newmtl Painted\nmap_Kd large.png\n");
    writeText(obj, "mtllib large.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl Painted\nf 1/1 2/1 3/1\n");
}

// The sentence for a file whose conversion passed `megabytes` of memory. The address sanitizer's
// allocator ends the process when memory runs out instead of failing the allocation: the helper
// then stops without an answer.
std::string pastTheMemory(const std::string& file, int megabytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)megabytes;
    return file + " could not be converted: the converter stopped without an answer.";
#else
    return "Converting " + file + " took more than the " + std::to_string(megabytes) +
           " MB of memory a conversion may take.";
#endif
}

double processorSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

uint64_t peakMemory(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return uint64_t(usage.ru_maxrss) << 10;
}

} // namespace

TEST(BoundedConversion, AFileThatTakesTooLongOrTooMuchMemoryEndsWithASentence) {
    importtest::PrivateHome home;
    const fs::path folder = home.path() / "models";
    const ChildLimits aSecond{1, uint64_t(2) << 30};
    const auto megabytes = [](int mb) { return ChildLimits{60, uint64_t(mb) << 20}; };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> write;
        ChildLimits limits;
        std::string sentence;
    } cases[] = {
        {"slow.obj", writeSlowMaterials, aSecond,
         "Converting slow.obj took more than the 1 s of processor time a conversion may take."},
        {"compose.usda", [](const fs::path& f) { writeText(f, slowComposition()); }, {0.5, uint64_t(2) << 30},
         "Converting compose.usda took more than the 0.5 s of processor time a conversion may take."},
        // assimp turns every exception into its error text, and the USDC reader says what stops it:
        // memory running out must still read as memory, not as a damaged file.
        {"faces.obj",
         [](const fs::path& f) {
             std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
             for (int i = 0; i < 400'000; ++i) text += "f 1 2 3\n";
             writeText(f, text);
         },
         megabytes(16), pastTheMemory("faces.obj", 16)},
        {"corners.usdc",
         [](const fs::path& f) {
             const std::vector<uint8_t> bytes = compressedCorners();
             importtest::writeBytes(f, bytes.data(), bytes.size());
         },
         megabytes(16), pastTheMemory("corners.usdc", 16)},
        // Nor is a texture that memory cannot hold left out as if it were no image.
        {"textured.obj", writeLargeTexture, megabytes(48), pastTheMemory("textured.obj", 48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(folder / c.name);
        EXPECT_EQ(outcome([&] { importing::convertBounded(folder / c.name, nullptr, c.limits); }), c.sentence);
    }
}

// Whatever memory a conversion takes, it is the helper's: the program's own stays small.
TEST(BoundedConversion, TheProgramsMemoryStaysSmall) {
    importtest::PrivateHome home;
    const fs::path obj = home.path() / "models" / "parts.obj";
    // 10,000 materials, each used by one part: assimp takes about 350 MB for them.
    std::string library, text = "mtllib parts.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < 10'000; ++i) {
        library += "newmtl m" + std::to_string(i) + "\n";
        text += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
    }
    writeText(home.path() / "models" / "parts.mtl", library);
    writeText(obj, text);

    const uint64_t before = peakMemory(RUSAGE_SELF);
    const ModelImport::Converted converted = ModelImport::convert(obj);
    EXPECT_FALSE(converted.glb.empty());
    EXPECT_LT(peakMemory(RUSAGE_SELF), before + (uint64_t(64) << 20));
    EXPECT_GT(peakMemory(RUSAGE_CHILDREN), uint64_t(200) << 20) << "the conversion took its memory elsewhere";
}

// A file that keeps the reader busy for seconds: cancelled, its conversion ends at once, having
// used a small part of that, and leaves nothing in the cache.
TEST(BoundedConversion, ACancelledConversionEndsAtOnce) {
    importtest::PrivateHome home;
    const fs::path usda = home.path() / "models" / "compose.usda";
    writeText(usda, slowComposition());
    std::atomic<bool> cancelled = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled = true;
    });
    const double before = processorSeconds(RUSAGE_SELF) + processorSeconds(RUSAGE_CHILDREN);
    EXPECT_EQ(outcome([&] { ModelImport::glb(usda, &cancelled); }), "The import was cancelled.");
    canceller.join();
    EXPECT_LT(processorSeconds(RUSAGE_SELF) + processorSeconds(RUSAGE_CHILDREN) - before, 1.5);
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
        EXPECT_NE(entry.path().extension(), ".glb") << entry.path();
}

// The helper's refusals come back as the errors the readers threw, with their sentences.
TEST(BoundedConversion, WhatRefusedTheFileComesBackAsItself) {
    importtest::PrivateHome home;
    const fs::path folder = home.path() / "models";
    writeText(folder / "empty.usda", "#usda 1.0\n");
    EXPECT_EQ(outcome([&] { ModelImport::convert(folder / "empty.usda"); }), "empty.usda has no meshes.");
    try {
        ModelImport::convert(folder / "missing.obj");
        ADD_FAILURE() << "converted";
    } catch (const FileError& e) {
        EXPECT_EQ(e.error(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("missing.obj"), std::string::npos) << e.what();
    }
}
