// The studio's still and video jobs on a real model and renderer: the job state they publish,
// what they write and name, cancellation, failures and the renderer given back.
#include "output/FinalRenders.h"
#include "output/VideoRendering.h"

#include "../studio/StudioTestSupport.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "testsupport/RunTask.h"

#include <qcoro/qcorotask.h>

#include <QSignalSpy>

#include <fstream>

using namespace kestrava;
using namespace kestrava::test;
namespace fs = std::filesystem;

namespace {

// Gives each test a studio model with one product, Chair.glb, already loaded, and helpers that
// build small jobs, wait for them and read back what they published and wrote. File names in the
// expectations begin with "Chair" for that reason.
class FinalRenders : public StudioTest {
protected:
    // The model has to exist before a product can be added, and the wait lets the tests use its
    // renderer at once.
    void SetUp() override {
        makeModel();
        addAndWait(box("Chair.glb"));
    }

    // The job is filled by position: 48 × 32 pixels, 4 samples, the current look's backdrop, and
    // the three flags off. A change in the order of StillJob's members changes what these values
    // mean.
    StillJob job(QList<StillJob::Camera> cameras, const fs::path& folder) const {
        return StillJob{cameras, 48, 32, 4, model->look().value().backdrop, fileURL(folder), false, false, false};
    }
    // Reads the live renderer's camera, so it can be called only while the model has a renderer.
    // With no look of its own, the camera is rendered at the job's size.
    StillJob::Camera view(const QString& name = QStringLiteral("View")) const {
        return {name, model->renderer()->camera(), std::nullopt};
    }

    // Runs the event loop until the job state is idle again.
    void waitForJob() {
        // A failed assertion here leaves just this helper, not the test, which is why the callers
        // go on to assert that the job's outcome arrived.
        ASSERT_TRUE(
            waitUntil([&] { return !model->renderJobs().stillProgress() && !model->renderJobs().stillRendering(); }));
    }

    // Keeps the order in which the job published its files, so tests can check that order too.
    QStringList outputs() const {
        QStringList names;
        for (const QUrl& url : model->renderJobs().stillOutputs())
            names.append(QFileInfo(url.toLocalFile()).fileName());
        return names;
    }

    // Hidden files are listed so that a leftover temporary one would show up. A folder that does
    // not exist gives an empty list, and sorting makes the result independent of the file system.
    static QStringList filesIn(const fs::path& folder) {
        QStringList names = QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
};

TEST_F(FinalRenders, DirectBatchPublishesItsStateAndWritesEveryFile) {
    model->setError(QStringLiteral("an earlier message"));
    // Taken before the job starts, to show at the end that the live view's renderer was neither
    // replaced nor redrawn.
    const qint64 rendererVersion = model->rendererHost().rendererVersion(),
                 imageVersion = model->rendererHost().imageVersion();
    const OrbitCamera live = model->renderer()->camera();
    QList<StudioModel::StillProgress> progress;
    // The progress is optional, so a notification that comes with none set is skipped rather than
    // dereferenced.
    QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [&] {
        if (model->renderJobs().stillProgress()) progress.append(*model->renderJobs().stillProgress());
    });
    std::optional<JobOutcome> ended;
    StillJob stills = job({view(), view(QStringLiteral("Front/Left"))}, dir() / "out");
    // Both extras are switched on so that the file count and the light layer's name below can be
    // checked.
    stills.idMasks = stills.lightLayers = true;
    ASSERT_TRUE(render(*model, nullptr, stills, [&](const JobOutcome& o) { ended = o; }));
    EXPECT_TRUE(model->renderJobs().stillRendering());
    EXPECT_FALSE(render(*model, nullptr, stills)) << "a second job is dropped while one runs";
    waitForJob();

    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    // Image by image, and within each image as its samples (and its light layers) come in.
    QList<StudioModel::StillProgress> images;
    // A report with a share of 0 opens a new image and resets the comparison. Shares of 0, 0.3,
    // 0.6, 0, 0.2 pass, while a repeated 0.6 would fail.
    double within = 0;
    for (const StudioModel::StillProgress& p : progress) {
        if (p.within == 0) images.append(p);
        EXPECT_TRUE(p.within == 0 || p.within > within) << "the share within an image only grows";
        within = p.within;
    }
    // The pairs are images done and images in the job. The last, 2 of 2, closes the batch and
    // starts no image, so two images give three entries.
    EXPECT_EQ(images, (QList<StudioModel::StillProgress>{{0, 2}, {1, 2}, {2, 2}}));
    EXPECT_GT(progress.size(), images.size() + 4) << "no progress within the images";
    EXPECT_EQ(outputs(), (QStringList{"Chair \u2013 View.png", "Chair \u2013 Front-Left.png"}));
    // Six files for each of the two images, twelve in all, although the published outputs name
    // just the two pictures. Hidden files count as well, so a leftover one would break the sum.
    EXPECT_EQ(filesIn(dir() / "out").size(), 2 * (1 + 3 + 2)) << filesIn(dir() / "out").join(", ").toStdString();
    // The "/" in the view's name is written as "-", since it would otherwise split the file name
    // into a folder and a file.
    EXPECT_TRUE(filesIn(dir() / "out").contains("Chair \u2013 Front-Left \u2013 Light \u2013 Sun.exr"));
    EXPECT_EQ(model->error(), QStringLiteral("an earlier message")) << "jobs never clear the error";
    // The job had a renderer of its own: the live view's is as it was, with nothing to rebuild.
    EXPECT_EQ(model->rendererHost().rendererVersion(), rendererVersion);
    EXPECT_EQ(model->rendererHost().imageVersion(), imageVersion);
    // The live view is 32 pixels wide and the job 48, so a job that resized the live renderer
    // would be caught here.
    EXPECT_EQ(model->renderer()->width(), 32);
    EXPECT_EQ(model->renderer()->camera(), live);
    EXPECT_EQ(model->renderer()->settings().bounces, StudioModel::fullBounces);
}

// The images finished before a cancel stay; the one under way when it comes is not written.
TEST_F(FinalRenders, CancelKeepsTheImagesFinishedBefore) {
    // Cancels from inside the progress signal. Progress within the second image also reports one
    // image done, so cancel() may be called several times and has to bear that.
    QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [&] {
        if (model->renderJobs().stillProgress() && model->renderJobs().stillProgress()->done == 1)
            model->renderJobs().cancel();
    });
    // Images that take a moment, so that the cancel asked for after the first one reaches the job
    // while the second is under way.
    StillJob stills = job({view("A"), view("B"), view("C")}, dir());
    // 128 × 96 at 16 samples is 196,608 samples an image, 32 times the 6,144 of the default job.
    stills.width = 128;
    stills.height = 96;
    stills.samples = 16;
    std::optional<JobOutcome> ended;
    ASSERT_TRUE(render(*model, nullptr, stills, [&](const JobOutcome& o) { ended = o; }));
    waitForJob();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::cancelled);
    // The second image may still finish before the cancel takes hold, so one or two outputs are
    // right; the third must not appear.
    EXPECT_LE(outputs().size(), 2);
    EXPECT_GE(outputs().size(), 1);
    EXPECT_FALSE(model->error());
}

TEST_F(FinalRenders, UnwritableFolderEndsWithTheReason) {
    // An ordinary file takes the name of the output folder, so the folder cannot be created. The
    // stream is a temporary, closed at the end of this statement and so before the job runs.
    std::ofstream(dir() / "taken") << "a file";
    std::optional<JobOutcome> ended;
    // The job is accepted and render returns true; the failure arrives later, through the outcome
    // and the model's error.
    ASSERT_TRUE(render(*model, nullptr, job({view()}, dir() / "taken"), [&](const JobOutcome& o) { ended = o; }));
    waitForJob();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::failed);
    EXPECT_TRUE(model->renderJobs().stillOutputs().isEmpty());
    EXPECT_EQ(model->error(), QString::fromStdString("Render failed: could not create folder " +
                                                     (dir() / "taken").string() + ": Not a directory"));
}

TEST_F(FinalRenders, NothingStartsWithoutARenderer) {
    // Replaces the fixture's model with a new one that has no product loaded. The jobs below are
    // written out with empty cameras because view() would read the camera of a renderer that is
    // not there.
    makeModel();
    EXPECT_FALSE(render(*model, nullptr,
                        StillJob{{{"View", {}, std::nullopt}}, 48, 32, 4, Backdrop::sky, fileURL(dir()), false, false,
                                 false}));
    EXPECT_FALSE(renderVideo(*model, VideoJob{VideoMotion::orbit, 1, 30, 32, 24, 2, {}, fileURL(dir())}));
    EXPECT_FALSE(model->renderJobs().stillRendering());
    EXPECT_FALSE(model->renderJobs().stillProgress());
}

TEST_F(FinalRenders, ShotsWithLooksShareARendererWhileTheSceneKeyHolds) {
    int builds = 0;
    // The builder already installed is kept and called from the counting one, so counting does not
    // change which renderer is made. With none installed, a plain Renderer is built.
    const auto build = model->rendererHost().rendererBuilder();
    model->rendererHost().setRendererBuilder([&](const Settings& s, const std::string& source) {
        ++builds;
        return build ? build(s, source) : std::make_shared<Renderer>(s, source);
    });
    ShotLook small = model->currentLook();
    // A look's own size takes the place of the job's 48 × 32 for that camera.
    small.size = QSize(40, 30);
    ShotLook white = small;
    white.backdrop = Backdrop::white;
    ShotLook bright = small;
    bright.sunIntensity = 6;
    // All four cameras are the same, so any difference in renderers or sizes comes from the looks
    // alone. The last has no look and falls back to the job's size.
    StillJob stills = job({{"Small", model->renderer()->camera(), small},
                           {"Bright", model->renderer()->camera(), bright},
                           {"White", model->renderer()->camera(), white},
                           {"Job size", model->renderer()->camera(), std::nullopt}},
                          dir() / "shots");
    std::optional<JobOutcome> ended;
    ASSERT_TRUE(render(*model, nullptr, stills, [&](const JobOutcome& o) { ended = o; }));
    waitForJob();
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    EXPECT_EQ(outputs(), (QStringList{"Chair \u2013 Small.png", "Chair \u2013 Bright.png", "Chair \u2013 White.png",
                                      "Chair \u2013 Job size.png"}));
    // Small and Bright differ only in the look; White's backdrop and the job's size need new ones.
    EXPECT_EQ(builds, 3);
    // An image that cannot be read has size 0 × 0, so a missing file fails the comparison as well.
    const auto size = [&](const char* name) {
        const QImage image(QString::fromStdString((dir() / "shots" / name).string()));
        return image.size();
    };
    EXPECT_EQ(size("Chair \u2013 Small.png"), QSize(40, 30));
    EXPECT_EQ(size("Chair \u2013 Job size.png"), QSize(48, 32));
    EXPECT_FALSE(
        QImage(QString::fromStdString((dir() / "shots" / "Chair \u2013 White.png").string())).hasAlphaChannel());
}

// The key decides whether a batch may go on with the renderer it has. Each variant below departs
// from one base look or item list, so a difference in the key points to its cause: size, sky,
// backdrop or product position must change it, while sun intensity and exposure must not.
TEST_F(FinalRenders, SceneKeyNamesWhatARendererIsBuiltFrom) {
    const ShotLook look = model->currentLook();
    const QList<SceneItem> items = model->items();
    const QString key = sceneKey(*model, items, look, {40, 30});
    EXPECT_EQ(key, sceneKey(*model, items, look, {40, 30}));
    ShotLook sky = look;
    sky.sky = Sky{QStringLiteral("Other"), QStringLiteral("/skies/other.hdr")};
    ShotLook white = look;
    white.backdrop = Backdrop::white;
    ShotLook transparent = look;
    transparent.backdrop = Backdrop::transparent;
    QList<SceneItem> moved = items;
    moved[0].position.x += 0.25f;
    ShotLook lit = look;
    lit.sunIntensity = 9;
    lit.exposure = 2;
    EXPECT_NE(sceneKey(*model, items, look, {40, 32}), key);
    EXPECT_NE(sceneKey(*model, items, sky, {40, 30}), key);
    EXPECT_NE(sceneKey(*model, items, white, {40, 30}), key);
    // White and transparent share a key though both differ from the current backdrop's, so cameras
    // with these two backdrops can use one renderer.
    EXPECT_EQ(sceneKey(*model, items, white, {40, 30}), sceneKey(*model, items, transparent, {40, 30}));
    EXPECT_NE(sceneKey(*model, moved, look, {40, 30}), key);
    EXPECT_EQ(sceneKey(*model, items, lit, {40, 30}), key) << "the look is written into a reused renderer";
}

TEST_F(FinalRenders, VideoTurnsTheProductsAndWritesOneFile) {
    const QList<SceneItem> items = model->items();
    std::optional<JobOutcome> ended;
    // 0.1 seconds at 30 frames a second makes 3 frames, the total expected in the progress below.
    ASSERT_TRUE(renderVideo(
        *model,
        VideoJob{VideoMotion::turntable, 0.1, 30, 32, 24, 2, model->renderer()->camera(), fileURL(dir() / "video")},
        [&](const JobOutcome& o) { ended = o; }));
    // Read before the event loop runs again, so the job must publish its first progress before
    // renderVideo returns.
    EXPECT_EQ(model->renderJobs().stillProgress(), (StudioModel::StillProgress{0, 3}));
    waitForJob();
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    EXPECT_EQ(outputs(), QStringList{"Chair \u2013 Turntable.mp4"});
    EXPECT_EQ(model->items(), items) << "only the renderer's copies turned";
    EXPECT_EQ(filesIn(dir() / "video"), QStringList{"Chair \u2013 Turntable.mp4"});
}

// A turntable turns every product but the stages: about the selected product, which turns in place,
// or, with nothing selected, about the floor centre of all of them; no height changes.
TEST_F(FinalRenders, TurntablePivotsOnTheSelectionAndLeavesTheStages) {
    addAndWait(box("Lamp.glb"), float3{2, 0, 1});
    // The count before the stage is added; the stage arrives later, and the wait ends when the
    // list has grown past this.
    const qsizetype products = model->items().size();
    model->addPrimitive(Primitive::cyclorama);
    ASSERT_TRUE(waitUntil([&] { return model->items().size() > products; }));
    waitForRenderer();
    const QList<SceneItem> items = model->items();
    ASSERT_EQ(items.size(), 3);
    ASSERT_TRUE(items[2].isStage());
    const float3 chair = items[0].position, lamp = items[1].position;
    // With different x positions, the midpoint and the lamp are different pivots, so using the
    // wrong one would show.
    ASSERT_NE(chair.x, lamp.x);

    // Compares entry by entry with a small tolerance, because the sines and cosines of the turn
    // leave rounding errors.
    const auto near = [](const float4x4& a, const float4x4& b) {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (std::abs(a[c][r] - b[c][r]) > 1e-4f) return false;
        return true;
    };
    // With nothing selected the pivot is halfway between the two products in x and z, at height 0;
    // the cyclorama has no part in it.
    const struct {
        const char* selected;
        QList<QUuid> ids;
        float3 pivot;
    } cases[] = {
        {"nothing", {}, {(chair.x + lamp.x) / 2, 0, (chair.z + lamp.z) / 2}},
        {"the lamp", {items[1].id}, lamp},
    };
    for (const auto& c : cases) {
        model->select(c.ids, false);
        VideoFrames video;
        // With four frames, frame 1 is 360/4 = 90 degrees into the turn, where the expected
        // positions are exact swaps of coordinates.
        video.frames = 4;
        planTurntable(*model, video);
        // The list holds the renderer's indices in the order of the items, without the stage. The
        // transforms of each frame follow the same order, so k below names the same product in
        // both.
        EXPECT_EQ(video.turning,
                  (std::vector<int>{*model->rendererHost().indexOf(items[0].id),
                                    *model->rendererHost().indexOf(items[1].id)}))
            << c.selected;
        ASSERT_EQ(video.frameTransforms.size(), 4u) << c.selected;
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(near(video.frameTransforms[0][k], items[k].transform())) << c.selected;
            // A quarter turn takes (x, z) about the pivot to (z, -x), at the product's own height.
            SceneItem quarter = items[k];
            // The product's offset from the pivot. An offset of (2, 1) in x and z becomes (1, -2)
            // after the quarter turn. For the selected lamp the offset is zero, so its position
            // stays and just its rotation changes.
            const float3 d = items[k].position - c.pivot;
            quarter.position = {c.pivot.x + d.z, items[k].position.y, c.pivot.z - d.x};
            quarter.rotation += 90;
            EXPECT_TRUE(near(video.frameTransforms[1][k], quarter.transform())) << c.selected << " product " << k;
        }
    }
}

TEST_F(FinalRenders, CancelledVideoLeavesNothing) {
    // The video has 30 frames, so stopping at the second leaves most of them undone. Unlike a
    // batch of stills, which keeps its finished images, a cancelled video must leave no output and
    // no file.
    QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [&] {
        if (model->renderJobs().stillProgress() && model->renderJobs().stillProgress()->done == 2)
            model->renderJobs().cancel();
    });
    std::optional<JobOutcome> ended;
    ASSERT_TRUE(renderVideo(
        *model, VideoJob{VideoMotion::orbit, 1, 30, 32, 24, 1, model->renderer()->camera(), fileURL(dir() / "video")},
        [&](const JobOutcome& o) { ended = o; }));
    waitForJob();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::cancelled);
    EXPECT_TRUE(model->renderJobs().stillOutputs().isEmpty());
    EXPECT_FALSE(model->error());
    EXPECT_TRUE(filesIn(dir() / "video").isEmpty());
}

// The job uses a width of 33 where the other videos use 32. It is accepted, then fails when the
// video is started, so the error comes through the outcome and not the return value.
TEST_F(FinalRenders, FailedVideoSaysSo) {
    std::optional<JobOutcome> ended;
    ASSERT_TRUE(renderVideo(*model,
                            VideoJob{VideoMotion::swing, 1, 30, 33, 24, 1, model->renderer()->camera(), fileURL(dir())},
                            [&](const JobOutcome& o) { ended = o; }));
    waitForJob();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::failed);
    ASSERT_TRUE(model->error());
    // Compares the fixed beginning alone and leaves the reason after it open.
    EXPECT_TRUE(model->error()->startsWith("Video failed: could not start the video: "))
        << model->error()->toStdString();
}

TEST_F(FinalRenders, ReferencePicturesOfTheCurrentView) {
    // An opaque backdrop is set on purpose, to show that the reference picture is transparent all
    // the same.
    model->look().set(&ShotLook::backdrop, Backdrop::white);
    waitForRenderer();
    // An earlier job's message does not make this one fail: the job's own outcome says how it went.
    model->setError(QStringLiteral("Render failed: an earlier job"));
    // No shot is given, so the current view is used. Neither "refs" nor "deeper" exists yet, so
    // both levels of the folder have to be created.
    QList<ReferencePicture> pictures = kestrava::testing::runTask(
        renderReferences(*model, nullptr, std::nullopt, 300, 2, false, fileURL(dir() / "refs" / "deeper")));
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(QFileInfo(pictures[0].url.toLocalFile()).fileName(), "Chair \u2013 View.png");
    EXPECT_TRUE(pictures[0].label.isEmpty());
    // 300 / 16 is 18.75, cut to 18 and so 288. 225 / 16 is just over 14 and gives 224, which is
    // then raised to the minimum of 256.
    const QImage image(pictures[0].url.toLocalFile());
    // A 32 × 24 view: 300 × 225, then multiples of 16 and at least 256.
    EXPECT_EQ(image.size(), QSize(288, 256));
    // Transparent whatever the studio's backdrop: the alpha is the product's coverage.
    ASSERT_TRUE(image.hasAlphaChannel());
    // One fully opaque and one fully clear pixel are both required: a solid background would leave
    // nothing open, and an empty picture nothing covered.
    bool covered = false, open = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            covered = covered || qAlpha(image.pixel(x, y)) == 255;
            open = open || qAlpha(image.pixel(x, y)) == 0;
        }
    EXPECT_TRUE(covered && open);

    // A new model without a product has nothing to render. Here that is reported by an exception
    // that comes out of the awaited task, where render and renderVideo return false.
    makeModel();
    EXPECT_THROW(
        kestrava::testing::runTask(renderReferences(*model, nullptr, std::nullopt, 300, 2, false, fileURL(dir()))),
        LibraryError);
}

} // namespace
