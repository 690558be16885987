// The live view's refinement on a fake clock: live while things change, sharpening after 0.35 s of
// calm at two samples a frame up to 96, then sharp showing the denoised image; and the status line
// it writes.
#include "viewport/Refinement.h"

#include <gtest/gtest.h>

using namespace kestrava;

namespace {

struct FakeClock {
    double now = 0;
    FrameClock clock() {
        return [this] { return now; };
    }
};

// Stands for the renderer's sample count: what the frame loop encodes, without a device.
struct Loop {
    FakeClock time;
    Refinement refinement{time.clock()};
    FrameInputs inputs;
    uint32_t spp = 0;

    Loop() { inputs.denoiser = true; }

    void moved() {
        refinement.restart();
        spp = 0;
    }
    FramePlan frame(double seconds = 1.0 / 60) { return frameAt(time.now + seconds); }
    FramePlan frameAt(double now) {
        time.now = now;
        if (refinement.advance()) spp = 0;
        inputs.spp = spp;
        const FramePlan plan = refinement.plan(inputs);
        if (plan.work == FramePlan::Work::trace) spp += plan.samples;
        refinement.encoded(plan, spp, inputs.denoiser);
        return plan;
    }
};

} // namespace

TEST(Refinement, PhaseTable) {
    // Each row: the time of a frame (the last change was at 0), and what the frame must be.
    struct Row {
        const char* name;
        double at;
        Phase phase;
        FramePlan::Work work;
        uint32_t samples;
        FramePlan::Source source;
        uint32_t bounces;
    };
    using W = FramePlan::Work;
    using S = FramePlan::Source;
    Loop loop;
    loop.inputs.liveBounces = 3;
    loop.moved();
    const Row rows[] = {
        {"live traces one sample at the live bounces", 0.1, Phase::live, W::trace, 1, S::accumulation, 3},
        {"still live at 0.35 s", 0.35, Phase::live, W::trace, 1, S::accumulation, 3},
        {"more than 0.35 s of calm sharpens", 0.351, Phase::sharpening, W::trace, 2, S::accumulation, 8},
        {"two samples a frame", 0.367, Phase::sharpening, W::trace, 2, S::accumulation, 8},
    };
    for (const Row& r : rows) {
        const FramePlan plan = loop.frameAt(r.at);
        EXPECT_EQ(loop.refinement.phase(), r.phase) << r.name;
        EXPECT_EQ(plan.work, r.work) << r.name;
        EXPECT_EQ(plan.samples, r.samples) << r.name;
        EXPECT_EQ(plan.source, r.source) << r.name;
        EXPECT_EQ(plan.bounces, r.bounces) << r.name;
        EXPECT_TRUE(plan.present) << r.name;
    }
    EXPECT_EQ(loop.spp, 4u) << "sharpening started over from no samples";
}

TEST(Refinement, SharpensToNinetySixSamplesThenShowsTheDenoisedImageOnce) {
    Loop loop;
    loop.moved();
    loop.frame(0.4);
    int frames = 1;
    bool captured = false;
    while (loop.spp < Refinement::sampleTarget) {
        const FramePlan plan = loop.frame();
        ++frames;
        captured = plan.capture;
        EXPECT_EQ(captured, loop.spp == Refinement::sampleTarget) << "only the last frame hands over";
    }
    EXPECT_EQ(frames, 48);
    EXPECT_TRUE(captured);
    // Until the denoiser answers, nothing more is traced and the accumulation stays on screen.
    const FramePlan waiting = loop.frame();
    EXPECT_EQ(waiting.work, FramePlan::Work::none);
    EXPECT_FALSE(waiting.capture);
    EXPECT_EQ(loop.refinement.phase(), Phase::sharpening);

    loop.refinement.denoised(loop.refinement.generation());
    EXPECT_EQ(loop.refinement.phase(), Phase::sharp);
    const FramePlan first = loop.frame();
    EXPECT_EQ(first.source, FramePlan::Source::denoised);
    EXPECT_TRUE(first.present);
    EXPECT_EQ(first.work, FramePlan::Work::none);
    EXPECT_FALSE(loop.frame().present) << "an unchanged sharp image is not drawn again";
}

TEST(Refinement, WithoutADenoiserTheAccumulationItselfIsSharp) {
    Loop loop;
    loop.inputs.denoiser = false;
    loop.moved();
    loop.frame(0.4);
    while (loop.spp < Refinement::sampleTarget) EXPECT_FALSE(loop.frame().capture);
    EXPECT_EQ(loop.refinement.phase(), Phase::sharp);
    EXPECT_EQ(loop.frame().source, FramePlan::Source::accumulation);
}

TEST(Refinement, ARestartDropsALateDenoisedImage) {
    Loop loop;
    loop.moved();
    loop.frame(0.4);
    while (loop.spp < Refinement::sampleTarget) loop.frame();
    const uint64_t stale = loop.refinement.generation();
    loop.moved();
    loop.refinement.denoised(stale);
    EXPECT_EQ(loop.refinement.phase(), Phase::live);
    EXPECT_EQ(loop.frame().work, FramePlan::Work::trace);
}

TEST(Refinement, ContinuousDraggingNeverLeavesLive) {
    Loop loop;
    for (int i = 0; i < 200; ++i) {
        loop.moved();
        loop.frame(0.2);
        ASSERT_EQ(loop.refinement.phase(), Phase::live);
    }
    loop.frame(0.36);
    EXPECT_EQ(loop.refinement.phase(), Phase::sharpening);
}

// With a temporal session every live frame is a denoised, upscaled real-time frame, whatever the
// backdrop (over a plain one it carries the floor's shadow), and it stays on screen while the
// samples gather: a change never shows raw noise, and nothing new shows until the sharp picture.
TEST(Refinement, RealtimePassRunsWhileLiveAndItsPictureStaysWhileSharpening) {
    Loop loop;
    loop.inputs.realtime = true;
    loop.moved();
    const FramePlan live = loop.frame();
    EXPECT_EQ(live.work, FramePlan::Work::realtime);
    EXPECT_EQ(live.source, FramePlan::Source::realtime);
    EXPECT_TRUE(live.present);
    EXPECT_EQ(loop.spp, 0u) << "the real-time pass does not accumulate";
    const FramePlan sharpening = loop.frame(0.4);
    EXPECT_EQ(sharpening.work, FramePlan::Work::trace);
    EXPECT_EQ(sharpening.source, FramePlan::Source::realtime) << "the last real-time frame stays while samples gather";
    EXPECT_FALSE(sharpening.present) << "the raw samples reached the screen";
    // A denoise still running from before holds the hand-over back until it is done.
    loop.inputs.captureAllowed = false;
    while (loop.spp < Refinement::sampleTarget) EXPECT_FALSE(loop.frame().capture);
    loop.inputs.captureAllowed = true;
    const FramePlan handOver = loop.frame();
    EXPECT_TRUE(handOver.capture);
    EXPECT_FALSE(handOver.present) << "the samples are all in: nothing new to show";
    EXPECT_FALSE(loop.frame().capture) << "handed over once";
}

TEST(StatusLine, TextsAndTheirRate) {
    FakeClock time;
    StatusLine status(time.clock());
    QString shown = "Paused";
    const auto step = [&](Phase phase, uint32_t spp, double seconds) {
        time.now += seconds;
        status.presented(phase);
        if (const auto text = status.update(phase, spp, shown)) shown = *text;
        return shown;
    };
    EXPECT_EQ(step(Phase::live, 0, 0.3), "Live");
    EXPECT_EQ(step(Phase::live, 0, 0.05), "Live") << "fewer than four frames in the last second";
    EXPECT_EQ(step(Phase::live, 0, 0.05), "Live");
    EXPECT_EQ(step(Phase::live, 0, 0.05), "Live") << "a quarter second has not passed since the last write";
    EXPECT_EQ(step(Phase::live, 0, 0.15), "Live \u00B7 13 fps");
    EXPECT_EQ(step(Phase::sharpening, 2, 0.01), "Sharpening \u00B7 2 of 96 samples") << "a new phase writes at once";
    EXPECT_EQ(step(Phase::sharpening, 4, 0.01), "Sharpening \u00B7 2 of 96 samples");
    EXPECT_EQ(step(Phase::sharpening, 40, 0.3), "Sharpening \u00B7 40 of 96 samples");
    EXPECT_EQ(step(Phase::sharp, 96, 0.01), "Sharp \u00B7 96 samples, denoised");
    EXPECT_EQ(step(Phase::live, 0, 0.01), "Live") << "the frame rate starts over with the phase";
}
