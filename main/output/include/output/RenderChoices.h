// What the render dialog keeps between openings (user defaults, keys and defaults as the dialog
// has always stored them) and the texts and estimates it shows, as plain functions.
#pragma once

#include "studio/RenderSpeed.h"

#include <QList>
#include <QSettings>
#include <QSize>
#include <QString>

#include <optional>

namespace kestrava {

struct RenderSize {
    QString label;
    int width = 0, height = 0;
    QString key() const; // "<width>x<height>"
};

// Still sizes and video sizes, in the dialog's order.
const QList<RenderSize>& stillSizes();
const QList<RenderSize>& videoSizes();

struct RenderChoices {
    int renderWidth = 3000;
    int renderHeight = 2000;
    int renderQuality = 256;
    QString renderFolder; // empty: the default folder
    bool renderIDMasks = false;
    bool renderLightLayers = false;
    QString renderKind = QStringLiteral("images");
    QString videoMotion = QStringLiteral("Turntable");
    double videoSeconds = 6;
    QString videoSize = QStringLiteral("1920x1080");
    int videoSamples = 32;

    static RenderChoices load(const QSettings& settings);
    // Writes every choice under its key.
    void save(QSettings& settings) const;

    bool video() const { return renderKind == QLatin1String("video"); }
    // The still size entry that matches the stored width and height, if any.
    std::optional<int> stillSizeIndex() const;
    // The stored video size, or 1920 × 1080 when it names no size.
    QSize videoDims() const;
};

// ~/Pictures/Kestrava Studio, or the stored folder when there is one.
QString renderFolder(const RenderChoices& choices);
// The folder as the dialog shows it: the home folder written as "~".
QString displayedFolder(const QString& folder);

// Light layers a still makes: the sun and the sky when they shine, and every added light.
int layerCount(float sunIntensity, float skyIntensity, int lights);

// "1 image", "3 shots = 3 images", "3 shots × 4 combinations = 12 images".
QString imageCountLine(int count, bool allShots, int shots);
// Seconds the dialog estimates for a still batch, at least 1; `layerFactor` is 1 without light
// layers, else the layer count + 1. From this computer's measured speed once there is one; until
// then from a fixed rate (half a second per 100 samples of a six-megapixel image, plus 0.6 s per
// image).
double stillEstimate(int count, int samples, int width, int height, int layerFactor,
                     const RenderSpeed& speed = {});
// The same for a batch whose shots each have their size: `perShot` images at each of `sizes`.
double stillEstimate(int perShot, const QList<QSize>& sizes, int samples, int layerFactor,
                     const RenderSpeed& speed = {});
QString stillEstimateText(double seconds); // "Free · about 2 s"
// "180 frames · about 3 min on this computer", from the measured speed as for stills; until there
// is one, from 0.8 s for 32 samples of a 1920 × 1080 frame plus a quarter second per frame.
QString videoLine(double seconds, QSize size, int samples, const RenderSpeed& speed = {});
// "Rendering 1 of 3" or, for a video, "Frame 5 of 180".
QString progressLine(int done, int total, bool video);
// How far a job is, in thousandths of its `total` images or frames: those `done` and the share
// `within` the one under way.
int progressThousandths(int done, int total, double within);
// "Saved the video", "Saved 1 image", "Saved 2 images".
QString savedLine(const QList<QString>& outputFiles);

} // namespace kestrava
