// What the tools print when a file asks for something the program does not do: the message names
// what is not supported, not only that something failed. Each row runs the tool a user or a
// developer would run on such a file, as a child process.
#include "../modelreading/GlbBuilder.h"
#include "ImportTestSupport.h"
#include "ShellQuote.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// The start of a baseline JPEG that states 65535 × 65535 pixels: enough for a decoder to read its
// size and refuse it.
const std::vector<uint8_t> kHugeJPEG = {
    0xFF, 0xD8,                                                                   // start of image
    0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x11, 0x00, // one 8-bit component
    0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,                   // start of scan
    0xFF, 0xD9,                                                                   // end of image
};

// A quad whose material's base colour is `image`.
test::GlbBuilder texturedQuad(const nlohmann::json& image) {
    test::GlbBuilder b;
    b.gltf["images"] = {image};
    b.gltf["textures"] = {{{"source", 0}}};
    b.addMaterial({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}});
    b.addNode({{"mesh", b.addMesh({b.primitive(test::kQuad, test::kQuadIndices, 0)})}});
    return b;
}

} // namespace

TEST(RefusalReasons, EachMessageSaysWhatIsNotSupported) {
    const TestFolder folder("refusal-reasons");

    // Its data in a .bin file beside it, which the reader does not open.
    test::GlbBuilder external;
    external.addNode({{"mesh", external.addMesh({external.primitive(test::kQuad, test::kQuadIndices)})}});
    external.gltf["buffers"] = {{{"uri", "quad.bin"}, {"byteLength", external.bin.size()}}};
    test::GlbBuilder::writeBytes(folder / "quad.bin", external.bin);
    test::GlbBuilder::writeBytes(folder / "external.glb", test::GlbBuilder::container(external.gltf.dump()));

    test::GlbBuilder jpeg = texturedQuad({{"mimeType", "image/jpeg"}});
    jpeg.gltf["images"][0]["bufferView"] = jpeg.addView(kHugeJPEG.data(), kHugeJPEG.size());
    jpeg.write(folder / "jpeg.glb");

    fs::create_directories(folder / "model");
    test::GlbBuilder::writeBytes(folder / "secret.png", {0x89, 'P', 'N', 'G'});
    texturedQuad({{"uri", "../secret.png"}}).write(folder / "model" / "outside.glb");

    const std::string bin = std::string(KESTRAVA_BINARY_DIR) + "/bin/";
    const struct {
        const char* name;
        std::string command;
        int status;
        std::string err;
    } cases[] = {
        {"a GLB given to the importer",
         bin + "modelimport " + shellQuoted(KESTRAVA_ASSETS_DIR "/models/Box.glb") + " " +
             shellQuoted((folder / "out.glb").string()),
         1, "Box.glb needs no conversion: GLB files open as they are.\n"},
        {"an external buffer", bin + "glbdump " + shellQuoted((folder / "external.glb").string()), 1,
         "accessor 0 lies in quad.bin, outside the GLB: external .bin buffers are not supported; export the GLB with "
         "its buffers embedded\n"},
        {"a JPEG past the decoder's size",
         bin + "ptrender --glb " + shellQuoted((folder / "jpeg.glb").string()) +
             " --size 16x16 --spp 1 --no-denoise --out " + shellQuoted((folder / "jpeg.png").string()),
         1,
         "ptrender: texture too large: 65535 × 65535 pixels (at most 16384 × 16384) (texture 0, used by "
         "material 0)\n"},
        {"an image outside the model's folder",
         bin + "glbdump " + shellQuoted((folder / "model" / "outside.glb").string()), 0,
         "PT warning: image 0 could not be read: ../secret.png is not inside the model's folder\n"},
    };
    for (const auto& c : cases) {
        const int status =
            std::system((c.command + " >/dev/null 2>" + shellQuoted((folder / "err.txt").string())).c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
        EXPECT_EQ(importtest::readText(folder / "err.txt"), c.err) << c.name;
    }
}
