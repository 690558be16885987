// A denoiser that fails while a job runs ends the job with the failure, as any other failure of
// an image or frame does: the noisy picture is not written in the denoised one's place. The
// test's environment puts a stand-in library whose filter always fails in place of
// OpenImageDenoise (see failing-denoiser/).
#include "output/FinalRenders.h"

#include "../studio/StudioTestSupport.h"
#include "renderer/Denoiser.h"

#include <functional>

using namespace kestrava;
using namespace kestrava::test;
namespace fs = std::filesystem;

namespace {

class DenoiserFailure : public StudioTest {
protected:
    void SetUp() override {
        makeModel();
        addAndWait(box("Chair.glb"));
    }
};

TEST_F(DenoiserFailure, EndsTheJobWithTheDenoisersMessage) {
    {
        // The stand-in is the library in use: a denoiser can be made, and it fails when it runs.
        OIDN oidn(2, 2);
        const std::vector<float> pixels(16, 0.5f);
        ASSERT_THROW(oidn.denoise(pixels, pixels, pixels), DenoiseError);
    }
    struct Case {
        const char* name;
        std::function<bool(StudioModel&, const fs::path&, const JobDone&)> start;
        const char* message;
    };
    const Case cases[] = {
        {"still",
         [](StudioModel& m, const fs::path& folder, const JobDone& done) {
             const StillJob job{{{"View", m.renderer()->camera(), std::nullopt}}, 48, 32, 4,
                                m.look().value().backdrop, fileURL(folder), false, false, false};
             return render(m, nullptr, job, done);
         },
         "Render failed: OIDN execute: the denoiser stand-in always fails"},
        {"video",
         [](StudioModel& m, const fs::path& folder, const JobDone& done) {
             return renderVideo(m, VideoJob{VideoMotion::orbit, 0.1, 30, 32, 24, 2, m.renderer()->camera(),
                                            fileURL(folder)},
                                done);
         },
         "Video failed: OIDN execute: the denoiser stand-in always fails"},
    };
    for (const Case& c : cases) {
        model->setError(std::nullopt);
        const fs::path folder = dir() / c.name;
        std::optional<JobOutcome> ended;
        ASSERT_TRUE(c.start(*model, folder, [&](const JobOutcome& o) { ended = o; })) << c.name;
        ASSERT_TRUE(waitUntil([&] { return ended.has_value(); })) << c.name;
        EXPECT_EQ(ended->end, JobOutcome::End::failed) << c.name;
        EXPECT_EQ(model->error(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_TRUE(model->renderJobs().stillOutputs().isEmpty()) << c.name;
        EXPECT_FALSE(fs::exists(folder / "Chair \u2013 View.png")) << c.name << ": the noisy picture was written";
    }
}

} // namespace
