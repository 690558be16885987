/*
 * Checks that a motion's angle follows the fraction t of the video already played, and that a
 * motion's stored name, description and place in the list agree and read back to the same motion.
 */
#include "output/VideoMotion.h"

#include <gtest/gtest.h>

using namespace kestrava;

TEST(VideoMotion, AnglesAtQuarterTurns) {
    struct Row {
        double t;
        float turntable, swing;
    };
    // The turntable column is 360 * t and the swing column 25 * sin(360° * t), so t = 179/180
    // gives 358 and 25 * sin(358°) = -0.8725.
    const Row rows[] = {{0, 0, 0}, {0.25, 90, 25}, {0.5, 180, 0}, {0.75, 270, -25}, {179.0 / 180, 358, -0.8724874f}};
    for (const Row& row : rows) {
        EXPECT_FLOAT_EQ(angle(VideoMotion::turntable, row.t), row.turntable) << row.t;
        EXPECT_FLOAT_EQ(angle(VideoMotion::orbit, row.t), row.turntable) << row.t;
        EXPECT_NEAR(angle(VideoMotion::swing, row.t), row.swing, 1e-5f) << row.t;
    }
}

TEST(VideoMotion, NamesDetailsAndRawValues) {
    struct Row {
        VideoMotion motion;
        std::string_view raw, detail;
    };
    const Row rows[] = {
        {VideoMotion::turntable, "Turntable", "The products turn once; the camera and light stay"},
        {VideoMotion::orbit, "Orbit", "The camera goes round once; the products and light stay"},
        {VideoMotion::swing, "Swing", "The camera swings 25\u00B0 each way and back"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(allVideoMotions[i], rows[i].motion);
        EXPECT_EQ(rawValue(rows[i].motion), rows[i].raw);
        EXPECT_EQ(detail(rows[i].motion), rows[i].detail);
        EXPECT_EQ(videoMotionFromRaw(rows[i].raw), rows[i].motion);
    }
    // Reading back is exact: case and a trailing space both matter.
    for (std::string_view stored : {"turntable", "ORBIT", "Swing ", ""})
        EXPECT_EQ(videoMotionFromRaw(stored), std::nullopt) << stored;
}
