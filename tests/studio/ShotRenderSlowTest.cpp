// A saved shot of the sample product rendered to a PNG through the studio's settings and the
// renderer frames the product exactly as ptrender frames it: the two pictures' product
// silhouettes coincide.
#include "StudioTestSupport.h"

#include <QImage>

#include <cstdio>
#include <sys/wait.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class ShotRenderSlowTest : public StudioTest {};

constexpr int kWidth = 120, kHeight = 90;

// Pixels where the product itself is seen: fully opaque in a transparent-backdrop render
// (the floor only catches shadows there, never fully).
std::vector<bool> silhouette(const QImage& image) {
    std::vector<bool> mask;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) mask.push_back(qAlpha(image.pixel(x, y)) == 255);
    return mask;
}

} // namespace

TEST_F(ShotRenderSlowTest, ASavedShotMatchesPtrendersFraming) {
    StudioModel& m = makeModel();
    m.rendererHost().setViewportPixels({kWidth, kHeight});
    addAndWait(QUrl::fromLocalFile(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb"));
    m.look().set(&ShotLook::backdrop, Backdrop::transparent);
    waitForRenderer();
    m.addShot();
    ASSERT_EQ(m.shotList().shots().size(), 1);
    const Shot shot = m.shotList().shots().first();

    const std::string ours = (dir() / "shot.png").string();
    {
        Renderer renderer(m.makeSettings({kWidth, kHeight}, m.items(), shot.look), m.rendererHost().shaderSource());
        renderer.camera() = shot.camera;
        renderer.renderBlocking(16);
        renderer.savePNG(ours, nullptr, nullptr, false);
    }

    const std::string theirs = (dir() / "ptrender.png").string();
    const std::string command = KESTRAVA_BINARY_DIR "/bin/ptrender --glb " KESTRAVA_SOURCE_DIR
                                                    "/examples/GlamVelvetSofa.glb --size " +
                                std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                " --spp 16 --backdrop transparent --no-denoise --out " + theirs + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    const QImage a(QString::fromStdString(ours)), b(QString::fromStdString(theirs));
    ASSERT_EQ(a.size(), QSize(kWidth, kHeight));
    ASSERT_EQ(b.size(), QSize(kWidth, kHeight));
    const std::vector<bool> sa = silhouette(a), sb = silhouette(b);
    int both = 0, either = 0, inA = 0;
    for (size_t i = 0; i < sa.size(); ++i) {
        both += sa[i] && sb[i];
        either += sa[i] || sb[i];
        inA += sa[i];
    }
    EXPECT_GT(inA, kWidth * kHeight / 20); // the product fills a fair part of the frame
    EXPECT_GT(double(both) / either, 0.97) << both << " of " << either;
}
