// How the live view refines its picture: live while the scene or camera changes, sharpening to a
// fixed number of samples once nothing has changed for a moment, then sharp, showing that image
// denoised. While live the picture comes from the real-time pass (denoised and upscaled by the
// temporal session) whenever there is one, and stays on screen while the samples gather, so a
// change never shows the raw noise of a few samples; over a plain backdrop it carries the floor's
// shadow as over the sky. The clock is injected, so the phases can be driven by a fake one.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrava {

// Seconds on a monotonic clock.
using FrameClock = std::function<double()>;
// The steady clock's seconds since its epoch (the compute device times its work on it too), and
// that clock as a frame clock.
double steadySeconds();
FrameClock steadyClock();

enum class Phase { live, sharpening, sharp };
// "live", "sharpening", "sharp".
QString text(Phase phase);

// What one frame encodes and which image it shows.
struct FramePlan {
    enum class Work { none, realtime, trace };
    enum class Source { accumulation, realtime, denoised };
    Work work = Work::none;
    uint32_t samples = 0;
    Source source = Source::accumulation;
    uint32_t bounces = 0;
    // Whether the frame tonemaps and presents at all.
    bool present = false;
    // The accumulation holds the sample target after this frame: hand it to the denoiser.
    bool capture = false;
};

// What the frame loop knows of the view when it plans a frame.
struct FrameInputs {
    bool realtime = false;      // a temporal session exists
    bool denoiser = false;      // the denoised image can be made
    bool captureAllowed = true; // no earlier denoise is still running
    uint32_t spp = 0;           // samples accumulated so far
    std::optional<uint32_t> liveBounces;
    uint32_t fullBounces = 8;
};

class Refinement {
public:
    static constexpr double idleSeconds = 0.35;
    static constexpr uint32_t sampleTarget = 96;

    explicit Refinement(FrameClock clock);

    Phase phase() const { return m_phase; }
    // Restarts so far: a denoised image made from an earlier accumulation carries an older one.
    uint64_t generation() const { return m_generation; }

    // Anything changed: back to live, refinement starts over.
    void restart();
    // At the start of a frame: true when the calm has lasted long enough and the phase just
    // became sharpening (the accumulation must start over at full bounces).
    bool advance();
    // The work of this frame. The caller encodes it, then reports with encoded().
    FramePlan plan(const FrameInputs& in) const;
    // The planned frame was encoded (not skipped); `spp` is the sample count after it.
    void encoded(const FramePlan& plan, uint32_t spp, bool denoiser);
    // A denoised image of the accumulation of `generation` is ready.
    void denoised(uint64_t generation);

private:
    FrameClock m_clock;
    Phase m_phase = Phase::live;
    double m_lastMove = -1e300;
    uint64_t m_generation = 0;
    bool m_captured = false;   // this sharpening's accumulation went to the denoiser
    bool m_sharpShown = false; // the sharp image was encoded once; nothing more to draw
};

// The status line under the live view: the phase with the frame rate or the sample count,
// written at most four times a second within a phase.
class StatusLine {
public:
    explicit StatusLine(FrameClock clock) : m_clock(std::move(clock)) {}

    // A frame reached the screen.
    void presented(Phase phase);
    // The text for this moment, or none when the shown text must stay (`shown` is what the
    // status shows now).
    std::optional<QString> update(Phase phase, uint32_t spp, const QString& shown);

private:
    void follow(Phase phase);

    FrameClock m_clock;
    std::vector<double> m_frameTimes;
    Phase m_frameTimesPhase = Phase::live;
    Phase m_statusPhase = Phase::live;
    double m_statusAt = 0;
};

} // namespace kestrava
