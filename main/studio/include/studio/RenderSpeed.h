// How fast this computer renders, measured rather than assumed: path-traced samples × pixels per
// second, and the seconds per pixel that finishing an image takes once it is traced (denoising,
// tonemapping, writing). The live view measures both as it sharpens (the first passes of each
// sharpening do a final render's work per sample, and are timed), and every finished final render
// measures them again; the latest measurement of each stands. Kept in the user's settings, so a
// new session starts from the last one.
#pragma once

#include <optional>

namespace kestrava {

class RenderSpeed {
public:
    // Tracing shorter than this, or finishing fewer pixels, says more about overheads than about
    // speed, and is not taken.
    static constexpr double minTraceSeconds = 0.25;
    static constexpr double minFinishPixels = 100000;

    // Nothing measured yet, and nothing kept.
    RenderSpeed() = default;
    RenderSpeed(std::optional<double> samplePixelsPerSecond, std::optional<double> finishSecondsPerPixel)
        : m_traceRate(samplePixelsPerSecond), m_finishCost(finishSecondsPerPixel) {}
    // The measurements kept in the user's settings; what this one measures is kept there too.
    static RenderSpeed kept();

    // `samplePixels` samples × pixels traced in `seconds`.
    void traced(double samplePixels, double seconds);
    // An image of `pixels` pixels finished in `seconds` after its tracing.
    void finished(double pixels, double seconds);

    std::optional<double> samplePixelsPerSecond() const { return m_traceRate; }
    std::optional<double> finishSecondsPerPixel() const { return m_finishCost; }

    // Seconds for `images` images of width × height at `samples` samples each, every one made
    // `passes` times (light layers); none before tracing has been measured.
    std::optional<double> estimate(double images, double samples, double width, double height, double passes) const;

private:
    std::optional<double> m_traceRate, m_finishCost;
    bool m_kept = false;
};

} // namespace kestrava
