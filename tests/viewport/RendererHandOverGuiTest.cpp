// Every thread that touches a renderer at once: a final render on the job's thread, the live view
// drawing and denoising, an assistant action that changes the exposure and the sun, and a scene
// opened from a package, whose renderer is built on the thread pool and installed on the main
// thread. Built with asserts on (the sanitizer build), any use of a renderer off its owning thread
// and any edit while committed work still reads the scene ends the program here.
#include "ViewportTestSupport.h"

#include "assistant/AssistantModel.h"
#include "documents/SceneDocument.h"
#include "output/FinalRenders.h"
#include "testsupport/RunTask.h"

#include <QJsonDocument>
#include <QStandardPaths>

#include <cmath>
#include <cstdlib>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class RendererHandOver : public ViewportTest {
protected:
    RendererHandOver() { QStandardPaths::setTestModeEnabled(true); }

    // A still of the current view, big enough that the job still runs while the scene changes.
    StillJob viewJob(const QString& folder) const {
        return StillJob{{{QStringLiteral("View"), model->renderer()->camera(), std::nullopt}},
                        96,
                        64,
                        256,
                        model->look().value().backdrop,
                        QUrl::fromLocalFile(folder),
                        true,
                        false,
                        false};
    }

    // The image the job made, once it has ended.
    QImage jobImage() {
        EXPECT_TRUE(waitUntil([&] { return !model->renderJobs().stillProgress(); }, 300000));
        EXPECT_FALSE(model->error()) << model->error().value_or(QString()).toStdString();
        return model->renderJobs().stillOutputs().size() == 1
                   ? QImage(model->renderJobs().stillOutputs().front().toLocalFile())
                   : QImage();
    }
};

TEST_F(RendererHandOver, AJobKeepsItsSceneWhileTheAssistantAndAnOpenChangeTheLiveOne) {
    makeView({160, 100});
    addAndWait(box("Chair.glb"));
    // The package the test opens later: the chair alone, in a look of its own.
    model->look().set(&ShotLook::exposure, 1.5f);
    const QString package = QString::fromStdString((dir() / "Chair.kestrava").string());
    SceneDocument::SavedCopies copies;
    SceneDocument::save(*model, QUrl::fromLocalFile(package), copies);
    // The scene the job renders: a second product, another exposure.
    addAndWait(box("Table.glb", {-0.4f, 0, -0.4f}, {0.4f, 0.6f, 0.4f}), float3(1.2f, 0, 0));
    model->look().set(&ShotLook::exposure, 1);
    ASSERT_TRUE(nextPicture());
    // The live view sharpens, so its denoiser's thread reads the accumulation too.
    time.now += 1;

    // The picture as it comes out with nothing else going on.
    const QString alone = QString::fromStdString((dir() / "alone").string());
    ASSERT_TRUE(render(*model, nullptr, viewJob(alone)));
    const QImage untouched = jobImage();
    ASSERT_FALSE(untouched.isNull());

    const QString meanwhile = QString::fromStdString((dir() / "meanwhile").string());
    ASSERT_TRUE(render(*model, nullptr, viewJob(meanwhile)));
    AssistantModel assistant(model.get(), nullptr, nullptr);
    kestrava::testing::runTask(assistant.act(
        QJsonDocument::fromJson(R"({"action": "scene", "scene": {"exposure": 2.5, "sunStrength": 4, "sunHeight": 20}})")
            .object(),
        QUuid::createUuid(), QStringLiteral("brighter, a low sun")));
    ASSERT_TRUE(model->renderJobs().stillProgress()) << "the job ended before the assistant acted: it tells nothing";
    const Renderer& changed = *model->renderer();
    EXPECT_EQ(changed.settings().exposure, 2.5f) << "the live renderer takes the assistant's look";
    EXPECT_EQ(changed.settings().sunIntensity, 4.0f);
    EXPECT_NEAR(changed.settings().sunDirection->y, std::sin(radians(20.0f)), 1e-5f);
    ASSERT_TRUE(nextPicture());

    ASSERT_TRUE(kestrava::testing::runTask(SceneDocument::open(QUrl::fromLocalFile(package), model.get(), false, {})));
    ASSERT_EQ(model->items().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    const Renderer& opened = *model->renderer();
    EXPECT_EQ(opened.objects().size(), 1u) << "the live renderer shows the opened scene";
    EXPECT_EQ(opened.settings().exposure, 1.5f) << "in the package's look";
    ASSERT_TRUE(nextPicture());
    ASSERT_TRUE(nextPicture());
    EXPECT_EQ(view->frames().shownChange(), view->frames().changesFollowed()) << "the screen shows the opened scene";

    // The job rendered the scene as it was when it began.
    const QImage image = jobImage();
    ASSERT_EQ(image.size(), untouched.size());
    int differing = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y), b = untouched.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                std::abs(qBlue(a) - qBlue(b)) > 1)
                ++differing;
        }
    EXPECT_EQ(differing, 0) << "a change made while the job ran reached its image";
}

} // namespace
