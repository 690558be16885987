// modelimport as a child process: a file that converts is written with its note on stdout and
// status 0; a refused one leaves the message on stderr and status 1.
#include "ImportTestSupport.h"
#include "ShellQuote.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/wait.h>

using namespace kestrava;
namespace fs = std::filesystem;

TEST(ModelImportTool, WritesTheGLBAndPrintsTheNoteOrTheRefusal) {
    const TestFolder folder("modelimport");
    const struct {
        fs::path source;
        int status;
        std::string out, err;
    } cases[] = {
        {fs::path(KESTRAVA_SOURCE_DIR) / "tests/import/usd/sidecars/scene.usda", 0,
         "scene.usda (looks.mtlx) is neither a USDA nor a USDC layer. It was left out.\n", ""},
        {folder / "empty.usda", 1, "", "empty.usda has no meshes.\n"},
    };
    importtest::writeText(folder / "empty.usda", "#usda 1.0\ndef Xform \"Nothing\" {}\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.filename().string());
        const fs::path glb = folder / "out.glb";
        fs::remove(glb);
        const std::string command = shellQuoted(std::string(KESTRAVA_BINARY_DIR) + "/bin/modelimport") + " " +
                                    shellQuoted(c.source.string()) + " " + shellQuoted(glb.string()) + " >" +
                                    shellQuoted((folder / "out.txt").string()) + " 2>" +
                                    shellQuoted((folder / "err.txt").string());
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(importtest::readText(folder / "out.txt"), c.out);
        EXPECT_EQ(importtest::readText(folder / "err.txt"), c.err);
        if (c.status == 0) {
            const std::vector<uint8_t> bytes = importtest::readBytes(glb);
            ASSERT_GE(bytes.size(), 12u);
            EXPECT_EQ(importtest::u32At(bytes, 0), 0x46546C67u) << "glTF";
        } else {
            EXPECT_FALSE(fs::exists(glb));
        }
    }
}

// An OBJ named by a relative path with a folder, a bare name, "./name" or an absolute path reads
// the same way: its material library inside its folder is read, and one that links out of it is
// not, whichever folder the tool runs in.
TEST(ModelImportTool, ReadsAnOBJByEveryFormOfPathAndKeepsItsMaterialsInside) {
    const TestFolder folder("modelimport-paths");
    const fs::path okdir = folder / "okdir";
    fs::create_directories(okdir);
    importtest::writeText(okdir / "plain.obj", "mtllib inside.mtl\nmtllib link.mtl\n"
                                               "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                               "usemtl Painted\nf 1 2 3\nusemtl Outside\nf 2 4 3\n");
    importtest::writeText(okdir / "inside.mtl", "newmtl Painted\nKd 0.8 0.2 0.2\n");
    importtest::writeText(folder / "outside.mtl", "newmtl Outside\nKd 0 0 1\n");
    fs::create_symlink(folder / "outside.mtl", okdir / "link.mtl");

    const struct {
        fs::path workingFolder;
        std::string argument;
    } cases[] = {
        {folder.path(), "okdir/plain.obj"},
        {okdir, "plain.obj"},
        {okdir, "./plain.obj"},
        {folder.path(), (okdir / "plain.obj").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const fs::path glb = folder / "out.glb";
        fs::remove(glb);
        const std::string command = "cd " + shellQuoted(c.workingFolder.string()) + " && " +
                                    shellQuoted(std::string(KESTRAVA_BINARY_DIR) + "/bin/modelimport") + " " +
                                    shellQuoted(c.argument) + " " + shellQuoted(glb.string()) + " >/dev/null 2>" +
                                    shellQuoted((folder / "err.txt").string());
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << importtest::readText(folder / "err.txt");
        // Each material keeps its name; only the one from inside has its library's colour.
        const importtest::GLBParts parts = importtest::splitGLB(importtest::readBytes(glb));
        std::map<std::string, nlohmann::json> colours;
        for (const auto& m : parts.document["materials"])
            colours[m.value("name", "")] = m["pbrMetallicRoughness"]["baseColorFactor"];
        EXPECT_EQ(colours["Painted"], nlohmann::json({0.8, 0.2, 0.2, 1.0})) << nlohmann::json(colours).dump();
        EXPECT_NE(colours["Outside"], nlohmann::json({0.0, 0.0, 1.0, 1.0})) << nlohmann::json(colours).dump();
    }
}
