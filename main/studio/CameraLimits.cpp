#include "studio/CameraLimits.h"

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

// Seen from the floor's own height the products stand on a line; a little above, the floor shows.
constexpr float kClearance = 0.01f; // of the distance

} // namespace

OrbitCamera keptAboveFloor(OrbitCamera camera, std::optional<float> floorY) {
    // Written so that a camera that is no number at all is left alone.
    if (!floorY || !(camera.position().y < *floorY)) return camera;
    const float lowest = *floorY + kClearance * camera.distance;
    const float sine = std::clamp((lowest - camera.target.y) / camera.distance, -1.0f, 1.0f);
    camera.elevationDeg = std::clamp(std::asin(sine) * 180 / kPi, kLowestElevation, kHighestElevation);
    // Only a target under the floor leaves the eye there at the range's top.
    if (const float eye = camera.position().y; eye < *floorY) camera.target.y += lowest - eye;
    return camera;
}

} // namespace kestrava
