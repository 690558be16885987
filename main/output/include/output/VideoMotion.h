// The three motions a video can show: the products turning once, the camera going round once, or
// the camera swinging 25° each way and back.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kestrava {

enum class VideoMotion { turntable, orbit, swing };

inline constexpr std::array<VideoMotion, 3> allVideoMotions{VideoMotion::turntable, VideoMotion::orbit,
                                                            VideoMotion::swing};

// "Turntable", "Orbit", "Swing": the identifier, the stored value and the title in the dialog.
std::string_view rawValue(VideoMotion motion);

// The motion whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<VideoMotion> videoMotionFromRaw(std::string_view raw);

// The line under the title in the dialog.
std::string_view detail(VideoMotion motion);

// The angle in degrees at t in [0, 1): 360 t for the turntable and the orbit, 25 sin(2π t) for the
// swing; computed in double precision, then narrowed.
float angle(VideoMotion motion, double t);

} // namespace kestrava
