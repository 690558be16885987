// The ranges the studio holds its numbers to. The inspector's controls, the viewport's gestures and
// the model's own edits keep within them, and a scene file's numbers are read against them: what
// the studio writes opens again, and a file brings in nothing the studio could not have made.
#pragma once

#include "kestrava/Math.h"
#include "renderer/OrbitCamera.h"
#include "studio/StudioLight.h"

#include <QString>

#include <optional>

namespace kestrava {

// A closed range of numbers.
struct Range {
    float lower = 0;
    float upper = 0;

    // NaN is not held.
    constexpr bool holds(double value) const { return value >= lower && value <= upper; }
    // NaN gives the lower bound.
    constexpr float clamped(double value) const {
        if (!(value >= lower)) return lower;
        return value > upper ? upper : float(value);
    }
};

// A product's uniform scale.
inline constexpr Range scaleRange{0.01f, 100};
// How large, in metres on each axis, a product's model may be: far above any real product, even
// one drawn in millimetres and read as metres. Where it lies in its own space does not count: the
// studio stands a product by its bounds.
inline constexpr float modelReach = 100'000;
// How far from the centre, in metres on each axis, the studio places products, lights and the
// camera's target, and how far the camera stands from its target at most: the largest model at
// the largest scale fits, and every ray starts far inside what the ray tracer takes.
inline constexpr float studioReach = modelReach * scaleRange.upper;
// The lens's focal length in millimetres, on a frame 24 mm high.
inline constexpr Range focalRange{12, 300};
// The camera's height angle in degrees, as orbiting holds it.
inline constexpr Range elevationRange{-5, 85};
// How close zooming brings the camera to its target, in metres.
inline constexpr float closestZoom = 0.05f;
// The floor's tile size, in metres.
inline constexpr Range floorTileRange{0.05f, 20};

// The vertical fields of view of the lens's range, in degrees.
Range fovRange();

// The point with each coordinate held within the studio's reach; NaN stays NaN.
float3 withinReach(float3 point);
bool withinReach(double coordinate);

// The camera held to the studio's ranges: its target within reach, its distance from 0 to the
// reach, its height angle and field of view within the orbit's and the lens's ranges.
OrbitCamera held(OrbitCamera camera);

// `camera` with its eye kept out from under a floor at height `floorY` (none: no floor). Every
// view the studio shows goes through it (a drag, a zoom, a pan, framing, a shot gone to, a scene
// opened). A camera whose eye is not under the floor comes back as it is; one under it is raised
// to the elevation that puts its eye a hundredth of its distance above the floor, kept within
// the orbit's range, and where even the range's top is too low (the target is under the floor),
// the whole view is lifted.
OrbitCamera keptAboveFloor(OrbitCamera camera, std::optional<float> floorY);

// The light held as the model's edits hold it: its position within reach, its size from 1 cm to
// the reach and its height no more than the reach, its strength never negative.
StudioLight held(StudioLight light);

// A length for a message: "0.05 m", "100 km", "10,000 km", "250 million km".
QString lengthText(double metres);

} // namespace kestrava
