#include "output/VideoMotion.h"

#include <cmath>
#include <numbers>

namespace kestrava {

std::string_view rawValue(VideoMotion motion) {
    switch (motion) {
    case VideoMotion::turntable:
        return "Turntable";
    case VideoMotion::orbit:
        return "Orbit";
    case VideoMotion::swing:
        return "Swing";
    }
    return {};
}

std::optional<VideoMotion> videoMotionFromRaw(std::string_view raw) {
    for (VideoMotion motion : allVideoMotions)
        if (rawValue(motion) == raw) return motion;
    return std::nullopt;
}

std::string_view detail(VideoMotion motion) {
    switch (motion) {
    case VideoMotion::turntable:
        return "The products turn once; the camera and light stay";
    case VideoMotion::orbit:
        return "The camera goes round once; the products and light stay";
    case VideoMotion::swing:
        return "The camera swings 25\u00B0 each way and back";
    }
    return {};
}

float angle(VideoMotion motion, double t) {
    switch (motion) {
    case VideoMotion::turntable:
    case VideoMotion::orbit:
        return float(360.0 * t);
    case VideoMotion::swing:
        return float(25.0 * std::sin(2 * std::numbers::pi * t));
    }
    return 0;
}

} // namespace kestrava
