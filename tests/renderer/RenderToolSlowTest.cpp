// ptrender as a user runs it: a child process that writes a PNG, or refuses bad arguments.
#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string output;
};

ToolRun ptrender(const std::string& args) {
    const std::string command = KESTRAVA_BINARY_DIR "/bin/ptrender " + args + " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

TEST(RenderToolSlowTest, RendersATransparentPNGAndReportsSpeed) {
    const fs::path dir = kestrava::makeTestFolder("ptrender-test");
    kestrava::testscenes::writeSphereGLB(dir / "sphere.glb", {}, 0.5f, 12, 24);
    const fs::path out = dir / "out" / "sphere.png";

    const ToolRun run = ptrender("--glb " + (dir / "sphere.glb").string() + " --size 48x32 --spp 4 --bounces 3" +
                                 " --backdrop transparent --bench --out " + out.string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(out.string()), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("samples/s"), std::string::npos) << run.output;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, out.c_str())) << image.message;
    EXPECT_EQ(image.width, 48u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
    png_image_free(&image);
    fs::remove_all(dir);
}

TEST(RenderToolSlowTest, BadArgumentsAreRefusedWithUsage) {
    const std::string cases[] = {
        "--out x.png",                              // no product
        "--glb a.glb",                              // no output
        "--glb a.glb --out x.png --size 0x10",      // empty image
        "--glb a.glb --out x.png --spp many",       // not a number
        "--glb a.glb --out x.png --backdrop green", // unknown backdrop
        "--glb a.glb --out x.png --frobnicate",     // unknown flag
    };
    for (const std::string& args : cases) {
        const ToolRun run = ptrender(args);
        EXPECT_EQ(run.exitCode, 2) << args;
        EXPECT_NE(run.output.find("usage: ptrender"), std::string::npos) << args;
    }
    // A product that cannot be read is an error of the render, not of the command line.
    const kestrava::TestFolder folder("ptrender-usage");
    const ToolRun missing = ptrender("--glb /nonexistent/product.glb --out " + (folder / "never.png").string());
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_FALSE(fs::exists(folder / "never.png"));
}
