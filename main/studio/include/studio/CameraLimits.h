// Where the studio's camera may look from: the live view's range of elevations, and the floor its
// eye stays above. Every view the studio shows goes through keptAboveFloor (a drag, a zoom, a pan,
// framing, a shot gone to, a scene opened), so that none of them ends under the floor.
#pragma once

#include "renderer/OrbitCamera.h"

#include <optional>

namespace kestrava {

// The elevations (degrees) the live view's orbit keeps to.
inline constexpr float kLowestElevation = -5;
inline constexpr float kHighestElevation = 85;

// `camera` with its eye kept out from under a floor at height `floorY` (none: no floor). A camera
// whose eye is not under the floor comes back as it is; one under it is raised to the elevation
// that puts its eye a hundredth of its distance above the floor, kept within the live view's
// range, and where even the range's top is too low (the target is under the floor), the whole
// view is lifted.
OrbitCamera keptAboveFloor(OrbitCamera camera, std::optional<float> floorY);

} // namespace kestrava
