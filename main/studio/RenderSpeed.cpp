/*
 * Learns rendering rates from measured runs and predicts how long later ones take; an object made
 * by kept() starts from the rates in QSettings and writes new ones back.
 */
#include "studio/RenderSpeed.h"

#include <QSettings>

#include <cmath>

namespace kestrava {

namespace {

const char* const traceKey = "renderSpeedSamplePixelsPerSecond";
const char* const finishKey = "renderSpeedFinishSecondsPerPixel";

std::optional<double> stored(const char* key) {
    bool ok = false;
    const double value = QSettings().value(QString::fromLatin1(key)).toDouble(&ok);
    // A missing, unparsable, zero, negative or non-finite entry counts as not measured.
    return ok && std::isfinite(value) && value > 0 ? std::optional(value) : std::nullopt;
}

} // namespace

RenderSpeed RenderSpeed::kept() {
    RenderSpeed speed(stored(traceKey), stored(finishKey));
    speed.m_kept = true;
    return speed;
}

void RenderSpeed::traced(double samplePixels, double seconds) {
    // Written as negations so that NaN, which fails every ordered comparison, is turned away too.
    if (!(seconds >= minTraceSeconds) || !(samplePixels > 0) || !std::isfinite(samplePixels / seconds)) return;
    m_traceRate = samplePixels / seconds;
    if (m_kept) QSettings().setValue(QString::fromLatin1(traceKey), *m_traceRate);
}

void RenderSpeed::finished(double pixels, double seconds) {
    if (!(pixels >= minFinishPixels) || !(seconds >= 0) || !std::isfinite(seconds / pixels)) return;
    m_finishCost = seconds / pixels;
    if (m_kept) QSettings().setValue(QString::fromLatin1(finishKey), *m_finishCost);
}

std::optional<double> RenderSpeed::estimate(double images, double samples, double width, double height,
                                            double passes) const {
    if (!m_traceRate) return std::nullopt;
    const double pixels = width * height;
    // At 2,000,000 sample pixels per second, 100 samples of 1000 by 1000 pixels take 50 s, and a
    // finish cost of 0.000001 s per pixel adds 1 s. An unmeasured finish cost counts as 0.
    const double perImage = samples * pixels / *m_traceRate + pixels * m_finishCost.value_or(0);
    return images * passes * perImage;
}

} // namespace kestrava
