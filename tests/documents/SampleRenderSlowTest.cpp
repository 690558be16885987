// The sample product saved as a package, with edits of its look, lights and floor, opens in a
// fresh process and renders there the very picture it rendered here before saving.
#include "DocumentTestSupport.h"

#include "renderer/Renderer.h"

#include <QProcess>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class SampleRenderSlowTest : public DocumentTest {};

constexpr int kWidth = 96, kHeight = 72;

} // namespace

TEST_F(SampleRenderSlowTest, ASavedSampleRendersTheSamePictureInAFreshProcess) {
    StudioModel& m = makeSceneModel();
    m.rendererHost().setViewportPixels({kWidth, kHeight});
    addAndWait(QUrl::fromLocalFile(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb"));
    m.look().set(&ShotLook::exposure, 1.3f);
    m.look().set(&ShotLook::sunAzimuth, 70);
    m.look().set(&FloorLook::color, {0.6f, 0.55f, 0.5f});
    m.setLights({testLight(10, StudioLight::Kind::spot)});
    m.reload(true);
    waitForRenderer();

    // A fresh renderer from the model's state: the same seed as the other process's.
    std::vector<uint8_t> before;
    {
        Renderer renderer(m.makeSettings({kWidth, kHeight}), m.rendererHost().shaderSource());
        renderer.camera() = m.renderer()->camera();
        renderer.renderBlocking(16);
        before = renderer.tonemappedBytes(nullptr, nullptr, false);
    }
    const std::filesystem::path package = dir() / "Sofa.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);
    ASSERT_TRUE(std::filesystem::exists(package / "files/GlamVelvetSofa.glb"));

    QProcess process;
    const QString png = qpath(dir() / "after.png");
    process.start(QStringLiteral(KESTRAVA_SCENE_PROCESS),
                  {"render", qpath(package), png, QString::number(kWidth), QString::number(kHeight)});
    ASSERT_TRUE(process.waitForFinished(240000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const QImage after = QImage(png).convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(after.size(), QSize(kWidth, kHeight));
    int different = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* ours = before.data() + (size_t(y) * kWidth + x) * 4;
            const uchar* theirs = after.constScanLine(y) + x * 4;
            different += ours[0] != theirs[0] || ours[1] != theirs[1] || ours[2] != theirs[2];
        }
    EXPECT_EQ(different, 0) << "of " << kWidth * kHeight << " pixels";
}
