/*
 * Checks the render choices without rendering anything. Choices go through an INI file and back,
 * and stored values are matched against the size tables. Counts, sizes and a speed are then turned
 * into the estimates and lines of text a user reads. The expected numbers follow from one another,
 * so a changed default size, frame rate or speed shows up in several tests.
 */
#include "output/RenderChoices.h"

#include "TestFolder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kestrava;

namespace {

// toStdString gives UTF-8, so the results compare with literals that hold characters such as · and
// ×.
std::string text(const QString& s) { return s.toStdString(); }

TEST(RenderChoices, DefaultsAndRoundTrip) {
    const TestFolder dir("render-choices");
    const QString file = QString::fromStdString((dir / "choices.ini").string());
    {
        QSettings empty(file, QSettings::IniFormat);
        const RenderChoices c = RenderChoices::load(empty);
        EXPECT_EQ(c.renderWidth, 3000);
        EXPECT_EQ(c.renderHeight, 2000);
        EXPECT_EQ(c.renderQuality, 256);
        EXPECT_FALSE(c.renderIDMasks);
        EXPECT_FALSE(c.renderLightLayers);
        EXPECT_FALSE(c.video());
        EXPECT_EQ(c.stillSizeIndex(), 0);
        EXPECT_EQ(c.videoDims(), QSize(1920, 1080));
        EXPECT_EQ(text(displayedFolder(renderFolder(c))), "~/Pictures/Kestrava Studio");
    }
    RenderChoices changed;
    changed.renderWidth = 2400;
    changed.renderHeight = 3000;
    changed.renderKind = "video";
    changed.videoSize = "1080x1350";
    changed.videoSeconds = 4;
    changed.renderFolder = "/srv/renders";
    {
        // The scope matters: QSettings writes its pending values out when it is destroyed, before
        // the file is opened again below.
        QSettings settings(file, QSettings::IniFormat);
        changed.save(settings);
    }
    QSettings again(file, QSettings::IniFormat);
    const RenderChoices back = RenderChoices::load(again);
    EXPECT_EQ(back.stillSizeIndex(), 2) << "4:5 · 2400 × 3000 shows again";
    EXPECT_TRUE(back.video());
    EXPECT_EQ(back.videoDims(), QSize(1080, 1350));
    EXPECT_EQ(back.videoSeconds, 4);
    EXPECT_EQ(text(renderFolder(back)), "/srv/renders");
}

TEST(RenderChoices, UnknownStoredValues) {
    RenderChoices c;
    c.renderWidth = 1234;
    c.renderKind = "Video";
    c.videoSize = "640x480";
    // 1234 is the width of no table entry, so there is no index to select, whereas an unknown
    // video size falls back to 1920 × 1080.
    EXPECT_EQ(c.stillSizeIndex(), std::nullopt);
    EXPECT_FALSE(c.video()) << "only \"video\" shows the video form";
    EXPECT_EQ(c.videoDims(), QSize(1920, 1080));
}

TEST(RenderChoices, SizeTables) {
    const char* still[] = {"3:2 \u00B7 3000 \u00D7 2000", "1:1 \u00B7 2400 \u00D7 2400", "4:5 \u00B7 2400 \u00D7 3000",
                           "16:9 \u00B7 3840 \u00D7 2160"};
    const char* video[] = {"16:9 \u00B7 1920 \u00D7 1080", "1:1 \u00B7 1080 \u00D7 1080",
                           "9:16 \u00B7 1080 \u00D7 1920", "4:5 \u00B7 1080 \u00D7 1350"};
    // These must stop the test on a mismatch, since the loop below indexes both tables up to 3.
    ASSERT_EQ(stillSizes().size(), 4);
    ASSERT_EQ(videoSizes().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text(stillSizes()[i].label), still[i]);
        EXPECT_EQ(text(videoSizes()[i].label), video[i]);
    }
    EXPECT_EQ(text(stillSizes()[0].key()), "3000x2000");
}

TEST(RenderChoices, CountLines) {
    struct Row {
        int count;
        bool allShots;
        int shots;
        const char* line;
    };
    // Combinations are the image count divided by the shots: 12 images over 3 shots make 4.
    // Without allShots the shots are ignored and one is assumed, as it is for all shots when there
    // are none. A factor of one combination is left out, as in "3 shots = 3 images".
    const Row rows[] = {
        {1, false, 0, "1 image"},
        {1, true, 0, "1 image"},
        {3, true, 3, "3 shots = 3 images"},
        {12, true, 3, "3 shots \u00D7 4 combinations = 12 images"},
        {6, false, 3, "1 shot \u00D7 6 combinations = 6 images"},
        {4, true, 1, "1 shot \u00D7 4 combinations = 4 images"},
        {4, true, 0, "1 shot \u00D7 4 combinations = 4 images"},
    };
    for (const Row& row : rows) EXPECT_EQ(text(imageCountLine(row.count, row.allShots, row.shots)), row.line);
}

TEST(RenderChoices, Estimates) {
    struct Still {
        int count, samples, width, height, layers;
        double seconds;
        const char* text;
    };
    // The unmeasured figures fit 0.6 s per render plus samples × pixels at 1.2 billion a second:
    // 256 × 6 M takes 1.28 s, 1.88 s in all. The third row would come to 0.9072 s and is raised to
    // 1 s. Five layers take five times 1.88 s, which is 9.4 s and shows as 9.
    const Still stills[] = {
        {1, 256, 3000, 2000, 1, 1.88, "Free \u00B7 about 2 s"},
        {1, 1024, 3840, 2160, 1, 7.677888, "Free \u00B7 about 8 s"},
        {1, 64, 2400, 2400, 1, 1, "Free \u00B7 about 1 s"},
        {1, 256, 3000, 2000, 5, 9.4, "Free \u00B7 about 9 s"},
    };
    for (const Still& s : stills) {
        const double estimate = stillEstimate(s.count, s.samples, s.width, s.height, s.layers);
        EXPECT_NEAR(estimate, s.seconds, 1e-9);
        EXPECT_EQ(text(stillEstimateText(estimate)), s.text);
    }
    // Once this computer's speed is measured, from that: 3000 × 2000 × 256 samples at 12 million
    // samples × pixels a second is 128 s of tracing, plus 6 M pixels at 0.2 µs each.
    const RenderSpeed measured(12e6, 0.2e-6);
    EXPECT_NEAR(stillEstimate(1, 256, 3000, 2000, 1, measured), 129.2, 1e-9);
    // The layer argument includes the image itself, so 2 means six renders of 129.2 s.
    EXPECT_NEAR(stillEstimate(3, 256, 3000, 2000, 2, measured), 775.2, 1e-9) << "three images with one light layer";
    // Shots of their own sizes count each at its size: two combinations of each of three shots at
    // 1024 samples take 7.677888 s at 3840 × 2160, 6.744 s at 2400 × 3000 and 5.72 s at 3000 × 2000.
    const QList<QSize> shots = {{3840, 2160}, {2400, 3000}, {3000, 2000}};
    EXPECT_NEAR(stillEstimate(2, shots, 1024, 1), 2 * 20.141888, 1e-9);
    EXPECT_NEAR(stillEstimate(1, shots.mid(0, 1), 256, 1, measured), 178.60608, 1e-9);
    // Six seconds make 180 frames, 30 a second. Each takes 5.5296 s of tracing plus 0.41472 s for
    // its pixels, about 1070 s together, or 18 min.
    EXPECT_EQ(text(videoLine(6, {1920, 1080}, 32, measured)), "180 frames \u00B7 about 18 min on this computer");
    // The first two arguments add one layer each when above zero, whatever their strength, and the
    // third adds its own value: 1 + 1 + 2.
    EXPECT_EQ(layerCount(2.5f, 1, 2), 4);
    EXPECT_EQ(layerCount(0, 1, 0), 1);
    EXPECT_EQ(text(videoLine(6, {1920, 1080}, 32)), "180 frames \u00B7 about 3 min on this computer");
    EXPECT_EQ(text(videoLine(4, {1080, 1080}, 16)), "120 frames \u00B7 about 57 s on this computer");
}

TEST(RenderChoices, ProgressAndSavedLines) {
    // The first argument counts what is done, so the line names the next one, but stops at the
    // total: 3 of 3 does not become 4 of 3.
    EXPECT_EQ(text(progressLine(0, 3, false)), "Rendering 1 of 3");
    EXPECT_EQ(text(progressLine(3, 3, false)), "Rendering 3 of 3");
    EXPECT_EQ(text(progressLine(4, 180, true)), "Frame 5 of 180");
    EXPECT_EQ(text(savedLine({"/a/x.png"})), "Saved 1 image");
    EXPECT_EQ(text(savedLine({"/a/x.png", "/a/y.png"})), "Saved 2 images");
    EXPECT_EQ(text(savedLine({"/a/Chair \u2013 Orbit.mp4"})), "Saved the video");
}

} // namespace
