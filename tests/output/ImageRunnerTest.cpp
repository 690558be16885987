// Every kind of final render through the studio's one job runner, on the sample sofa with two
// fabrics picked for renders: stills of the studio's scene, combinations of shots and fabrics,
// videos and the assistant's reference pictures all reach the end of their plans with their
// files, stop at a cancel leaving only finished files, and end at a failure with its sentence.
#include "SofaStudio.h"

#include "output/FinalRenders.h"
#include "testsupport/RunTask.h"

#include <fstream>

using namespace kestrava;
using namespace kestrava::test;
namespace fs = std::filesystem;

namespace {

class ImageRunner : public SofaStudio {
protected:
    // A still of the current view on the studio's scene: render picks left out, no look of its own.
    StillJob view(const fs::path& folder) const {
        StillJob job = allShots(folder);
        job.cameras = {{QStringLiteral("View"), model->renderer()->camera(), std::nullopt}};
        job.ignoreBulk = true;
        return job;
    }
    VideoJob orbit(const fs::path& folder, double seconds) const {
        return VideoJob{VideoMotion::orbit, seconds, 30, 32, 24, 1, model->renderer()->camera(), fileURL(folder)};
    }
    bool idle() const { return !model->renderJobs().stillProgress() && !model->renderJobs().stillRendering(); }

    // Every progress the job publishes while it runs.
    QList<StudioModel::StillProgress> progress;

    void SetUp() override {
        SofaStudio::SetUp();
        QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [this] {
            if (model->renderJobs().stillProgress()) progress.append(*model->renderJobs().stillProgress());
        });
    }
};

TEST_F(ImageRunner, EveryKindOfPlanRunsToTheEnd) {
    const Shot side = model->shotList().shots()[1];
    struct Case {
        const char* kind;
        std::function<bool(const fs::path&)> run; // starts the job and waits for its end
        int steps;                                 // images or frames
        QStringList files;                         // in the order the job makes them
    };
    const Case cases[] = {
        {"still",
         [&](const fs::path& folder) {
             return render(*model, products, view(folder)) && waitUntil([&] { return idle(); });
         },
         1,
         {"Glam Sofa \u2013 View.png"}},
        {"combination",
         [&](const fs::path& folder) {
             return render(*model, products, allShots(folder)) && waitUntil([&] { return idle(); }, 300000);
         },
         4,
         {"Glam Sofa \u2013 Front \u2013 Navy.png", "Glam Sofa \u2013 Front \u2013 Rose-Pink.png",
          "Glam Sofa \u2013 Side-Left \u2013 Navy.png", "Glam Sofa \u2013 Side-Left \u2013 Rose-Pink.png"}},
        {"video",
         [&](const fs::path& folder) {
             return renderVideo(*model, orbit(folder, 0.1)) && waitUntil([&] { return idle(); });
         },
         3,
         {"Glam Sofa \u2013 Orbit.mp4"}},
        {"reference",
         [&](const fs::path& folder) {
             return !kestrava::testing::runTask(renderReferences(*model, products, side, 64, 2, true, fileURL(folder)),
                                                std::chrono::minutes(5))
                         .isEmpty();
         },
         2,
         {"Glam Sofa \u2013 Side-Left \u2013 Navy.png", "Glam Sofa \u2013 Side-Left \u2013 Rose-Pink.png"}},
    };
    for (const Case& c : cases) {
        progress.clear();
        const fs::path folder = dir() / c.kind;
        ASSERT_TRUE(c.run(folder)) << c.kind;
        ASSERT_FALSE(progress.isEmpty()) << c.kind;
        EXPECT_EQ(progress.front(), (StudioModel::StillProgress{0, c.steps})) << c.kind;
        EXPECT_EQ(progress.back(), (StudioModel::StillProgress{c.steps, c.steps})) << c.kind << ": not the whole job";
        EXPECT_EQ(outputs(), c.files) << c.kind;
        QStringList sorted = c.files;
        sorted.sort();
        EXPECT_EQ(filesIn(folder), sorted) << c.kind;
        EXPECT_FALSE(model->error()) << c.kind;
    }
}

TEST_F(ImageRunner, CancelMidListLeavesOnlyFinishedFiles) {
    struct Case {
        const char* kind;
        std::function<bool(const fs::path&, const JobDone&)> start;
        int cancelAt;         // images or frames done when the cancel is asked for
        QStringList finished; // what stays
    };
    const Case cases[] = {
        {"combination",
         [&](const fs::path& folder, const JobDone& done) { return render(*model, products, allShots(folder), done); },
         1,
         {"Glam Sofa \u2013 Front \u2013 Navy.png"}},
        // A video is one file: cancelled before its last frame, it leaves none.
        {"video",
         [&](const fs::path& folder, const JobDone& done) { return renderVideo(*model, orbit(folder, 1), done); },
         2,
         {}},
    };
    for (const Case& c : cases) {
        const QMetaObject::Connection cancelling =
            QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [&] {
                if (model->renderJobs().stillProgress() && model->renderJobs().stillProgress()->done == c.cancelAt)
                    model->renderJobs().cancel();
            });
        const fs::path folder = dir() / c.kind;
        std::optional<JobOutcome> ended;
        ASSERT_TRUE(c.start(folder, [&](const JobOutcome& o) { ended = o; })) << c.kind;
        ASSERT_TRUE(waitUntil([&] { return idle(); }, 300000)) << c.kind;
        QObject::disconnect(cancelling);
        ASSERT_TRUE(ended) << c.kind;
        EXPECT_EQ(ended->end, JobOutcome::End::cancelled) << c.kind;
        EXPECT_EQ(outputs(), c.finished) << c.kind;
        EXPECT_EQ(filesIn(folder), c.finished) << c.kind << ": a file was left behind";
        EXPECT_FALSE(model->error()) << c.kind;
    }
}

// Stills that take minutes each: a cancel reaches the image under way between its chunks of
// samples. Each job asks for more samples than it could trace in the test's time and is
// cancelled once its first chunk is in; it ends cancelled, with nothing written and no message.
TEST_F(ImageRunner, CancelWithinTheFirstImageWritesNothing) {
    constexpr uint32_t endless = 1u << 30;
    const Shot side = model->shotList().shots()[1];
    std::optional<JobOutcome> ended;
    const JobDone done = [&](const JobOutcome& o) { ended = o; };
    struct Case {
        const char* kind;
        std::function<bool(const fs::path&)> start;
    };
    const Case cases[] = {
        {"still",
         [&](const fs::path& folder) {
             StillJob job = view(folder);
             job.samples = endless;
             job.idMasks = job.lightLayers = true;
             return render(*model, products, job, done);
         }},
        {"combination",
         [&](const fs::path& folder) { return render(*model, products, allShots(folder, endless), done); }},
        {"video",
         [&](const fs::path& folder) {
             VideoJob job = orbit(folder, 1);
             job.samples = endless;
             return renderVideo(*model, job, done);
         }},
        {"reference",
         [&](const fs::path& folder) {
             const QList<ReferencePicture> pictures = kestrava::testing::runTask(
                 renderReferences(*model, products, side, 64, endless, true, fileURL(folder)), std::chrono::minutes(5));
             EXPECT_TRUE(pictures.isEmpty());
             return true;
         }},
    };
    // Once the first chunk of samples is in, as the dialog's Cancel would.
    QObject::connect(&model->renderJobs(), &RenderJobs::stillProgressChanged, [&] {
        if (model->renderJobs().stillProgress() && model->renderJobs().stillProgress()->within > 0 &&
            !model->renderJobs().cancelStills())
            model->renderJobs().cancel();
    });
    for (const Case& c : cases) {
        ended.reset();
        progress.clear();
        const fs::path folder = dir() / c.kind;
        ASSERT_TRUE(c.start(folder)) << c.kind;
        ASSERT_TRUE(waitUntil([&] { return idle(); }, 300000)) << c.kind;
        EXPECT_TRUE(model->renderJobs().cancelStills()) << c.kind << ": ended before the cancel";
        if (std::string_view(c.kind) != "reference") {
            ASSERT_TRUE(ended) << c.kind;
            EXPECT_EQ(ended->end, JobOutcome::End::cancelled) << c.kind;
        }
        ASSERT_FALSE(progress.isEmpty()) << c.kind;
        EXPECT_EQ(progress.back().done, 0) << c.kind;
        EXPECT_TRUE(outputs().isEmpty()) << c.kind;
        EXPECT_TRUE(filesIn(folder).isEmpty()) << c.kind << ": " << filesIn(folder).join(", ").toStdString();
        EXPECT_FALSE(model->error()) << c.kind;
    }
}

TEST_F(ImageRunner, AFailingPlanEndsTheJobWithItsSentence) {
    struct Case {
        const char* kind;
        std::function<bool(const fs::path&, const JobDone&)> start;
        std::string sentence; // before the folder that could not be made
    };
    const Case cases[] = {
        {"still",
         [&](const fs::path& folder, const JobDone& done) { return render(*model, products, view(folder), done); },
         "Render failed: could not create folder "},
        {"combination",
         [&](const fs::path& folder, const JobDone& done) { return render(*model, products, allShots(folder), done); },
         "Render failed: Front \u2013 Navy: could not create folder "},
        {"video",
         [&](const fs::path& folder, const JobDone& done) { return renderVideo(*model, orbit(folder, 0.1), done); },
         "Video failed: could not start the video: could not create folder "},
    };
    for (const Case& c : cases) {
        // A file stands where the folder would be made.
        const fs::path taken = dir() / (std::string(c.kind) + " taken");
        std::ofstream(taken) << "a file";
        model->setError(std::nullopt);
        std::optional<JobOutcome> ended;
        ASSERT_TRUE(c.start(taken, [&](const JobOutcome& o) { ended = o; })) << c.kind;
        ASSERT_TRUE(waitUntil([&] { return idle(); }, 300000)) << c.kind;
        ASSERT_TRUE(ended) << c.kind;
        EXPECT_EQ(ended->end, JobOutcome::End::failed) << c.kind;
        EXPECT_TRUE(outputs().isEmpty()) << c.kind;
        EXPECT_EQ(model->error().value_or(QString()).toStdString(), c.sentence + taken.string() + ": Not a directory")
            << c.kind;
    }
}

} // namespace
