/*
 * Keeps the choices of the render dialogue in QSettings and words what is shown about them: sizes,
 * folder, image counts, time estimates, progress and results. Sizes are identified by a "width x
 * height" key, which links a stored choice to the fixed lists of stills and videos. The estimates
 * ask the given speed for a figure and fall back on a formula in samples and pixels when it has
 * none. Apart from loading and saving, the functions work on their arguments and keep no state.
 */
#include "output/RenderChoices.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace kestrava {

// For example "1920x1080". Stored video sizes are compared with this text, so a new format would
// make them fall back to the default.
QString RenderSize::key() const { return QStringLiteral("%1x%2").arg(width).arg(height); }

// Positions in this list are what stillSizeIndex returns, so the order matters to whoever uses
// that index.
const QList<RenderSize>& stillSizes() {
    static const QList<RenderSize> sizes = {
        {QStringLiteral("3:2 \u00B7 3000 \u00D7 2000"), 3000, 2000},
        {QStringLiteral("1:1 \u00B7 2400 \u00D7 2400"), 2400, 2400},
        {QStringLiteral("4:5 \u00B7 2400 \u00D7 3000"), 2400, 3000},
        {QStringLiteral("16:9 \u00B7 3840 \u00D7 2160"), 3840, 2160},
    };
    return sizes;
}

const QList<RenderSize>& videoSizes() {
    static const QList<RenderSize> sizes = {
        {QStringLiteral("16:9 \u00B7 1920 \u00D7 1080"), 1920, 1080},
        {QStringLiteral("1:1 \u00B7 1080 \u00D7 1080"), 1080, 1080},
        {QStringLiteral("9:16 \u00B7 1080 \u00D7 1920"), 1080, 1920},
        {QStringLiteral("4:5 \u00B7 1080 \u00D7 1350"), 1080, 1350},
    };
    return sizes;
}

// A missing entry keeps the value that a new RenderChoices starts with. The entry names must match
// those in save.
RenderChoices RenderChoices::load(const QSettings& s) {
    RenderChoices c;
    c.renderWidth = s.value(QStringLiteral("renderWidth"), c.renderWidth).toInt();
    c.renderHeight = s.value(QStringLiteral("renderHeight"), c.renderHeight).toInt();
    c.renderQuality = s.value(QStringLiteral("renderQuality"), c.renderQuality).toInt();
    c.renderFolder = s.value(QStringLiteral("renderFolder"), c.renderFolder).toString();
    c.renderIDMasks = s.value(QStringLiteral("renderIDMasks"), c.renderIDMasks).toBool();
    c.renderLightLayers = s.value(QStringLiteral("renderLightLayers"), c.renderLightLayers).toBool();
    c.renderKind = s.value(QStringLiteral("renderKind"), c.renderKind).toString();
    c.videoMotion = s.value(QStringLiteral("videoMotion"), c.videoMotion).toString();
    c.videoSeconds = s.value(QStringLiteral("videoSeconds"), c.videoSeconds).toDouble();
    c.videoSize = s.value(QStringLiteral("videoSize"), c.videoSize).toString();
    c.videoSamples = s.value(QStringLiteral("videoSamples"), c.videoSamples).toInt();
    return c;
}

void RenderChoices::save(QSettings& s) const {
    s.setValue(QStringLiteral("renderWidth"), renderWidth);
    s.setValue(QStringLiteral("renderHeight"), renderHeight);
    s.setValue(QStringLiteral("renderQuality"), renderQuality);
    s.setValue(QStringLiteral("renderFolder"), renderFolder);
    s.setValue(QStringLiteral("renderIDMasks"), renderIDMasks);
    s.setValue(QStringLiteral("renderLightLayers"), renderLightLayers);
    s.setValue(QStringLiteral("renderKind"), renderKind);
    s.setValue(QStringLiteral("videoMotion"), videoMotion);
    s.setValue(QStringLiteral("videoSeconds"), videoSeconds);
    s.setValue(QStringLiteral("videoSize"), videoSize);
    s.setValue(QStringLiteral("videoSamples"), videoSamples);
}

// Empty when the stored width and height match none of the listed sizes.
std::optional<int> RenderChoices::stillSizeIndex() const {
    const QString key = QStringLiteral("%1x%2").arg(renderWidth).arg(renderHeight);
    for (int i = 0; i < stillSizes().size(); ++i)
        if (stillSizes()[i].key() == key) return i;
    return std::nullopt;
}

// An unknown or empty key gives 1920 by 1080.
QSize RenderChoices::videoDims() const {
    for (const RenderSize& size : videoSizes())
        if (size.key() == videoSize) return {size.width, size.height};
    return {1920, 1080};
}

// A chosen folder wins; otherwise a subfolder of the system's pictures folder, or of "Pictures" in
// the home folder if the system names none. The folder isn't created here.
QString renderFolder(const RenderChoices& choices) {
    if (!choices.renderFolder.isEmpty()) return choices.renderFolder;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    return QDir(pictures).filePath(QStringLiteral("Kestrava Studio"));
}

// For display: Qt's file classes don't expand "~", so the result is no path to open.
QString displayedFolder(const QString& folder) {
    QString shown = folder;
    return shown.replace(QDir::homePath(), QStringLiteral("~"));
}

// Sun and sky count when their intensity is above zero: sun 0, sky 1 and three lights make 4.
int layerCount(float sunIntensity, float skyIntensity, int lights) {
    return (sunIntensity > 0 ? 1 : 0) + (skyIntensity > 0 ? 1 : 0) + lights;
}

// Four shots and 12 images read "4 shots × 3 combinations = 12 images"; 3 images of a single view
// read "1 shot × 3 combinations = 3 images". With several shots, count must be a multiple of shots
// for the product to be right.
QString imageCountLine(int count, bool allShots, int shots) {
    if (count == 1) return QStringLiteral("1 image");
    if (allShots && count == shots) return QStringLiteral("%1 shots = %1 images").arg(count);
    // At least 1, since count is divided by it below.
    const int taken = allShots ? std::max(1, shots) : 1;
    const QString shotWord = allShots && shots >= 2 ? QStringLiteral("shots") : QStringLiteral("shot");
    return QStringLiteral("%1 %2 \u00D7 %3 combinations = %4 images")
        .arg(taken)
        .arg(shotWord)
        .arg(count / taken)
        .arg(count);
}

double stillEstimate(int count, int samples, int width, int height, int layerFactor, const RenderSpeed& speed) {
    return stillEstimate(count, {QSize(width, height)}, samples, layerFactor, speed);
}

// Adds up one batch of perShot images for each size, then multiplies by layerFactor; the result is
// at least one second. Without a measured speed, 10 images of 100 samples at 3000 by 2000 take 10
// × 0.5 + 10 × 0.6 = 11 seconds, and 22 with a factor of 2.
double stillEstimate(int perShot, const QList<QSize>& sizes, int samples, int layerFactor, const RenderSpeed& speed) {
    const double n = perShot;
    double perBatch = 0;
    for (const QSize& size : sizes) {
        // Taken as doubles so that the pixel product can't overflow an int.
        const double width = size.width(), height = size.height();
        perBatch += speed.estimate(n, samples, width, height, 1)
                        .value_or(n * samples / 100.0 * 0.5 * (width * height) / 6000000.0 + n * 0.6);
    }
    return std::max(1.0, perBatch * layerFactor);
}

QString stillEstimateText(double seconds) { return QString::asprintf("Free \u00B7 about %.0f s", seconds); }

// Counts 30 frames a second, dropping a fraction. Without a measured speed, 4 seconds at 1920 by
// 1080 and 32 samples are 120 frames of 0.8 + 0.25 seconds: 126 seconds, shown as "2 min".
QString videoLine(double seconds, QSize size, int samples, const RenderSpeed& speed) {
    const int frames = int(seconds * 30);
    const double perFrame = speed.estimate(1, samples, size.width(), size.height(), 1)
                                .value_or(samples / 32.0 * 0.8 * (double(size.width()) * size.height()) / 2073600.0 +
                                          0.25);
    const double total = perFrame * frames;
    const QString time = total < 90 ? QString::asprintf("%.0f s", total) : QString::asprintf("%.0f min", total / 60);
    return QStringLiteral("%1 frames \u00B7 about %2 on this computer").arg(frames).arg(time);
}

QString progressLine(int done, int total, bool video) {
    // Names the image in progress, so 0 done of 5 reads 1; the limit keeps 5 done from reading 6.
    const int k = std::min(done + 1, total);
    return (video ? QStringLiteral("Frame %1 of %2") : QStringLiteral("Rendering %1 of %2")).arg(k).arg(total);
}

// Two of 4 done and half of the third gives 2.5 / 4, so 625.
int progressThousandths(int done, int total, double within) {
    if (total <= 0) return 0;
    const double share = (std::clamp(done, 0, total) + std::clamp(within, 0.0, 1.0)) / total;
    // With done equal to total, a leftover within would push the share above 1.
    return int(std::lround(std::min(share, 1.0) * 1000));
}

// The first file's suffix decides between video and images; an empty list reads "Saved 0 images".
QString savedLine(const QList<QString>& outputFiles) {
    if (!outputFiles.isEmpty() && QFileInfo(outputFiles.front()).suffix() == QLatin1String("mp4"))
        return QStringLiteral("Saved the video");
    const qsizetype n = outputFiles.size();
    return QStringLiteral("Saved %1 image%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace kestrava
