#include "output/FlattenOverWhite.h"

#include "TestFolder.h"
#include "image/ImageDecode.h"
#include "image/PNGEncode.h"
#include "kestrava/core/ReadFile.h"
#include "renderer/RenderError.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kestrava;

TEST(FlattenOverWhite, RewritesThePngOpaqueOverWhite) {
    const TestFolder dir("flatten");
    const auto png = dir / "Chair \u2013 View.png";
    writePNG({200, 100, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255}, 3, 1, true, png.string());
    flattenOverWhite(png);

    const std::vector<uint8_t> bytes = readRegularFile(png, 1 << 20);
    ASSERT_GT(bytes.size(), 25u);
    EXPECT_EQ(bytes[25], 2) << "colour type RGB: no alpha channel";
    const DecodedImage image = decodeImage(bytes);
    EXPECT_EQ(image.rgba, (std::vector<uint8_t>{227, 177, 127, 255, 255, 255, 255, 255, 1, 2, 3, 255}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

TEST(FlattenOverWhite, AFileThatIsNoImageIsNotRead) {
    const TestFolder dir("flatten-text");
    std::ofstream(dir / "notes.png") << "not a picture";
    for (const char* name : {"notes.png", "missing.png"}) {
        try {
            flattenOverWhite(dir / name);
            ADD_FAILURE() << name;
        } catch (const RenderError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("could not read ") + name);
        }
    }
}
