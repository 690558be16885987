// modelimport as a child process: a file that converts is written with its note on stdout and
// status 0; a refused one leaves the message on stderr and status 1.
#include "ImportTestSupport.h"
#include "ShellQuote.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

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
