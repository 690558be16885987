/*
 * Decides what each frame of the live view should trace, show and hand to the denoiser, and words
 * the status line. A view goes from live to sharpening once it has been idle, then to sharp, and
 * restart brings it back to live from any phase. plan only proposes a frame; encoded must be told
 * of the plan carried out, because the phase and the flags advance there. Time comes from a clock
 * passed in.
 */
#include "viewport/Refinement.h"

#include <algorithm>
#include <chrono>

namespace kestrava {

// The clock is monotonic with an arbitrary origin, so only differences between two readings mean
// anything.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FrameClock steadyClock() { return steadySeconds; }

QString text(Phase phase) {
    switch (phase) {
    case Phase::live:
        return QStringLiteral("live");
    case Phase::sharpening:
        return QStringLiteral("sharpening");
    case Phase::sharp:
        return QStringLiteral("sharp");
    }
    return {};
}

Refinement::Refinement(FrameClock clock) : m_clock(std::move(clock)) {}

void Refinement::restart() {
    m_lastMove = m_clock();
    m_phase = Phase::live;
    // A denoise begun before the restart carries the older number, and denoised ignores it.
    ++m_generation;
    m_captured = false;
    m_sharpShown = false;
}

// Returns true only on the call that leaves the live phase; the idle time must be exceeded, not
// just reached.
bool Refinement::advance() {
    if (m_phase != Phase::live || !(m_clock() - m_lastMove > idleSeconds)) return false;
    m_phase = Phase::sharpening;
    m_captured = false;
    m_sharpShown = false;
    return true;
}

FramePlan Refinement::plan(const FrameInputs& in) const {
    FramePlan plan;
    plan.bounces = in.fullBounces;
    switch (m_phase) {
    case Phase::live:
        plan.bounces = in.liveBounces.value_or(in.fullBounces);
        plan.present = true;
        if (in.realtime) {
            plan.work = FramePlan::Work::realtime;
            plan.source = FramePlan::Source::realtime;
        } else {
            plan.work = FramePlan::Work::trace;
            plan.samples = 1;
        }
        return plan;
    case Phase::sharpening:
        // The last real-time frame stays on screen, with its shadow, while the samples gather;
        // without a real-time pass the accumulation itself is all there is to show.
        plan.source = in.realtime ? FramePlan::Source::realtime : FramePlan::Source::accumulation;
        if (in.spp < sampleTarget) {
            plan.work = FramePlan::Work::trace;
            plan.samples = 2;
            plan.present = !in.realtime;
            // The capture goes with the frame whose two samples reach the target, that is, when
            // spp is one or two short of it.
            plan.capture = in.denoiser && in.captureAllowed && in.spp + 2 >= sampleTarget;
        } else if (in.denoiser && !m_captured && in.captureAllowed) {
            plan.capture = true; // the target was reached while an earlier denoise still ran
        }
        return plan;
    case Phase::sharp:
        plan.source = in.denoiser ? FramePlan::Source::denoised : FramePlan::Source::accumulation;
        // The sharp picture is presented once; encoded then sets the flag that keeps it from being
        // presented again.
        plan.present = !m_sharpShown;
        return plan;
    }
    return plan;
}

void Refinement::encoded(const FramePlan& plan, uint32_t spp, bool denoiser) {
    if (plan.capture) m_captured = true;
    // Without a denoiser, reaching the target is enough. If this same frame presented the
    // accumulation, the next line already counts it as the sharp picture shown.
    if (m_phase == Phase::sharpening && spp >= sampleTarget && !denoiser) m_phase = Phase::sharp;
    if (m_phase == Phase::sharp && plan.present) m_sharpShown = true;
}

void Refinement::denoised(uint64_t generation) {
    if (generation != m_generation || m_phase != Phase::sharpening || !m_captured) return;
    m_phase = Phase::sharp;
    m_sharpShown = false;
}

// Frame times of different phases are not mixed, so the rate starts afresh with each phase.
void StatusLine::follow(Phase phase) {
    if (phase == m_frameTimesPhase) return;
    m_frameTimes.clear();
    m_frameTimesPhase = phase;
}

void StatusLine::presented(Phase phase) {
    follow(phase);
    const double now = m_clock();
    m_frameTimes.push_back(now);
    // Frames of the last second: one exactly a second old still counts.
    std::erase_if(m_frameTimes, [&](double t) { return now - t > 1.0; });
}

std::optional<QString> StatusLine::update(Phase phase, uint32_t spp, const QString& shown) {
    follow(phase);
    const double now = m_clock();
    QString status;
    switch (phase) {
    case Phase::live: {
        const size_t n = m_frameTimes.size();
        if (n < 4) {
            status = QStringLiteral("Live");
        } else {
            // n times span n - 1 intervals: 31 frames over 0.5 s give 60 fps. The lower bound
            // avoids dividing by zero when the times coincide.
            const double fps = double(n - 1) / std::max(m_frameTimes.back() - m_frameTimes.front(), 0.001);
            status = QString::asprintf("Live \u00B7 %.0f fps", fps);
        }
        break;
    }
    case Phase::sharpening:
        status = QStringLiteral("Sharpening \u00B7 %1 of %2 samples").arg(spp).arg(Refinement::sampleTarget);
        break;
    case Phase::sharp:
        status = QStringLiteral("Sharp \u00B7 %1 samples, denoised").arg(Refinement::sampleTarget);
        break;
    }
    // Within a phase the text changes at most every quarter of a second; a new phase shows at
    // once.
    if (status == shown || (phase == m_statusPhase && !(now - m_statusAt > 0.25))) return std::nullopt;
    m_statusPhase = phase;
    m_statusAt = now;
    return status;
}

} // namespace kestrava
