// glbdump as a child process: its JSON on stdout, warnings and errors on stderr, its exit code.
#include "GlbBuilder.h"
#include "ShellQuote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <sys/wait.h>

using namespace kestrava::test;

namespace {

// Runs the glbdump binary through a shell on GLB files built in each test's own folder, then
// compares its exit status and its streams with expected text or JSON. The glbdump helper
// redirects both streams to files, waits for the process and reads the files back into a DumpRun.
// Tests that need a full device, a memory limit or a pipe compose their own command and read back
// what they redirected. File names repeat between runs in one folder, so output must be read
// before the next run.
struct DumpRun {
    int exitCode = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

DumpRun glbdump(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::string command = kestrava::shellQuoted(std::string(KESTRAVA_BINARY_DIR) + "/bin/glbdump");
    // Arguments are quoted one by one, because JSON such as {"hiddenNodes": ["Lid"]} holds spaces,
    // quotes and brackets that the shell would otherwise interpret.
    for (const std::string& a : args) {
        command += ' ';
        command += kestrava::shellQuoted(a);
    }
    command += " >";
    command += kestrava::shellQuoted((dir / "out.txt").string());
    command += " 2>";
    command += kestrava::shellQuoted((dir / "err.txt").string());
    DumpRun run;
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: on Linux exit code 1 arrives as 256,
    // and WEXITSTATUS turns it back into 1. A shell ended by a signal gives -1, which no exit code
    // can equal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(dir / "out.txt");
    run.err = slurp(dir / "err.txt");
    return run;
}

} // namespace

TEST(GlbDump, PrintsTheSceneAsSortedJsonAndWarningsOnStderr) {
    const auto dir = testFolder();
    GlbBuilder b;
    // This entry draws the single warning expected below, both on stderr and in the dump's
    // warnings array.
    b.gltf["extensionsUsed"] = {"KHR_materials_volume_scatter"};
    b.addMaterial({{"name", "Body"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.1, 0.2, 0.3, 1}}}}});
    const int mesh = b.addMesh({b.primitive(kQuad, kQuadIndices, 0)});
    b.addNode({{"name", "Lid"}, {"mesh", mesh}, {"translation", {0, 0, 2}}});
    b.addNode({{"name", "Base"}, {"mesh", mesh}});
    const auto path = b.write(dir / "box.glb").string();

    const DumpRun run = glbdump({path}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "PT warning: KHR_materials_volume_scatter is ignored (volumes absorb but do not scatter)\n");
    const json out = json::parse(run.out);
    // Counts are of placed geometry: one quad of 4 vertices under two nodes gives 2 prims and 8
    // vertices.
    EXPECT_EQ(out["counts"]["prims"], 2);
    EXPECT_EQ(out["counts"]["vertices"], 8);
    EXPECT_EQ(out["materials"][0]["lanes"]["baseColor"], json({0.1, 0.2, 0.3, 1.0})) << "floats in their shortest form";
    EXPECT_EQ(out["materials"][0]["texRefs"]["baseColor"]["info"], json({-1, 0, 0, 0}));
    // The quad lies at z = 0 and Lid is moved by 2, so its bounds must include the node's
    // translation.
    EXPECT_EQ(out["nodes"][0]["boundsMin"], json({0, 0, 2}));
    EXPECT_EQ(out["warnings"].size(), 1u);
    // Key order is checked on the raw text, since a parsed json object sorts its keys itself and
    // would hide the order printed.
    EXPECT_NE(run.out.find("\"boundsMax\""), std::string::npos);
    EXPECT_LT(run.out.find("\"boundsMax\""), run.out.find("\"counts\"")) << "keys are sorted";

    const DumpRun hidden = glbdump({path, "--overrides", R"({"hiddenNodes": ["Lid"]})"}, dir);
    ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
    // Hiding Lid drops its prim from the count, from 2 to 1, but the node stays in the list at
    // index 0, marked as hidden.
    EXPECT_EQ(json::parse(hidden.out)["counts"]["prims"], 1);
    EXPECT_EQ(json::parse(hidden.out)["nodes"][0]["hidden"], true);
}

TEST(GlbDump, FailsWithTheLoaderMessage) {
    const auto dir = testFolder();
    GlbBuilder b;
    b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices)})}});
    const auto path = b.write(dir / "plain.glb").string();
    // The file declares no variants, so the list of known names in the message is empty.
    const DumpRun missingVariant = glbdump({path, "--variant", "Red"}, dir);
    EXPECT_NE(missingVariant.exitCode, 0);
    EXPECT_EQ(missingVariant.err, "variant 'Red' not in file (has: )\n");
    EXPECT_TRUE(missingVariant.out.empty());

    // The key here is hidden, not the hiddenNodes used above, and the run must fail rather than
    // ignore it.
    const DumpRun badOverrides = glbdump({path, "--overrides", R"({"hidden": []})"}, dir);
    EXPECT_NE(badOverrides.exitCode, 0);
    EXPECT_NE(glbdump({}, dir).exitCode, 0);
}

TEST(GlbDump, AnOutputThatCannotBeWrittenIsAFailure) {
    const auto dir = testFolder();
    GlbBuilder b;
    b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices)})}});
    const auto path = b.write(dir / "plain.glb");
    // Opening /dev/full succeeds but writing to it fails with ENOSPC. Buffered output may meet
    // that error as late as the last flush, so success cannot be decided before then.
    const std::string command = kestrava::shellQuoted(std::string(KESTRAVA_BINARY_DIR) + "/bin/glbdump") + " " +
                                kestrava::shellQuoted(path.string()) + " >/dev/full 2>" +
                                kestrava::shellQuoted((dir / "err.txt").string());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(dir / "err.txt"), "glbdump: could not write the output: No space left on device\n");
}

TEST(GlbDump, RunningOutOfMemoryReadsAsASentence) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    const auto dir = testFolder();
    // 1,000 copies of a 10,000-vertex mesh: within the budgets, beyond a 300 MB address space.
    GlbBuilder b;
    std::vector<float> positions;
    for (int i = 0; i < 10000; ++i) positions.insert(positions.end(), {float(i), float(i % 7), float(i % 13)});
    std::vector<uint32_t> indices;
    // Each step takes three neighbouring vertices: i ends at 9,997, which makes 9,998 triangles
    // with 9,999 as the highest index.
    for (uint32_t i = 0; i + 2 < 10000; ++i) indices.insert(indices.end(), {i, i + 1, i + 2});
    const int mesh = b.addMesh({b.primitive(positions, indices)});
    json roots = json::array();
    // The file stores the mesh once, about 240 kB of positions and indices, while the 1,000 nodes
    // place 10 million vertices.
    for (int i = 0; i < 1000; ++i) roots.push_back(b.addNode({{"mesh", mesh}}));
    b.gltf["scenes"] = {{{"nodes", roots}}};
    b.write(dir / "big.glb");
    // glTF JSON of small objects, three values each: 2 million of them are within the budget
    // but their tree is not within the limit, 6 million are past the budget.
    auto objects = [&](const std::string& name, int count) {
        std::string text = R"({"asset":{"version":"2.0"},"extras":[{"":0})";
        // Each further object adds seven bytes, so 6 million need about 42 MB; reserving them
        // avoids repeated regrowth.
        text.reserve(text.size() + size_t(count) * 7);
        for (int i = 1; i < count; ++i) text += R"(,{"":0})";
        GlbBuilder::writeBytes(dir / name, GlbBuilder::container(text + "]}"));
    };
    // At three values an object, 2 million objects make 6 million values, under the limit of 16
    // million, and 6 million make 18 million, over it.
    objects("values.glb", 2'000'000);
    objects("more.glb", 6'000'000);

    const struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"big.glb", "the computer ran out of memory while reading big.glb\n"},
        {"values.glb", "the computer ran out of memory while reading values.glb\n"},
        {"more.glb", "more.glb has more than 16000000 values in its glTF JSON\n"},
    };
    for (const auto& c : cases) {
        // ulimit -v counts in KiB and binds the shell that std::system starts and its children, so
        // the test process keeps its own limits.
        const std::string command = "ulimit -v 300000; " +
                                    kestrava::shellQuoted(std::string(KESTRAVA_BINARY_DIR) + "/bin/glbdump") + " " +
                                    kestrava::shellQuoted((dir / c.file).string()) + " >/dev/null 2>" +
                                    kestrava::shellQuoted((dir / "err.txt").string());
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.file;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.file;
        EXPECT_EQ(slurp(dir / "err.txt"), c.message);
    }
    std::filesystem::remove_all(dir); // tens of megabytes
#endif
}

// The dump is written as it goes, within the memory of the loaded scene: a file of 50,000
// materials (a large but real CAD export) would take over a gigabyte as a tree of its dump.
TEST(GlbDump, ManyMaterialsAreDumpedWithinTheMemoryOfTheLoad) {
    const auto dir = testFolder();
    GlbBuilder b;
    b.gltf["materials"] = std::vector<json>(50'000, json::object());
    // 49,999 is the last valid index among the 50,000 materials.
    b.addNode({{"mesh", b.addMesh({b.primitive(kQuad, kQuadIndices, 49'999)})}});
    const auto path = b.write(dir / "materials.glb");
    // The dump is counted, not kept: a name for each material and node; glbdump's own status goes
    // to the error file. The address sanitizer needs more address space than the limit leaves: under
    // it the dump runs unlimited.
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 300000; ";
#endif
    // A pipeline reports the status of grep, not of glbdump, so the braces group glbdump with an
    // echo of its status and send the stderr of both to err.txt. grep -c counts matching lines,
    // which relies on each name being printed on a line of its own.
    const std::string command = limit + "{ " +
                                kestrava::shellQuoted(std::string(KESTRAVA_BINARY_DIR) + "/bin/glbdump") + " " +
                                kestrava::shellQuoted(path.string()) + "; echo \"status $?\" >&2; } 2>" +
                                kestrava::shellQuoted((dir / "err.txt").string()) + " | grep -c '\"name\": ' >" +
                                kestrava::shellQuoted((dir / "out.txt").string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The exact match also rules out warnings, which would land in the same file.
    EXPECT_EQ(slurp(dir / "err.txt"), "status 0\n");
    EXPECT_EQ(slurp(dir / "out.txt"), "50002\n") << "50,000 materials, the default one and a node";
}
