// The ranges the studio holds its numbers to. The inspector's controls, the viewport's gestures and
// the model's own edits keep within them, and a scene file's numbers are read against them: what
// the studio writes opens again, and a file brings in nothing the studio could not have made.
#pragma once

#include "kestrava/Math.h"
#include "renderer/OrbitCamera.h"
#include "studio/Shot.h"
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
// Each side of a shot's own image size, in pixels: up to the longest side of the sizes the studio
// offers (a shot's size menu and the render dialog both reach 3840), beyond which an image costs
// more memory and time than any of them.
inline constexpr Range shotSideRange{1, 3840};
// An added light's size in metres, from 1 cm to the studio's reach: a spot or point light's
// diameter, an area light's width (and the least of its height).
inline constexpr Range lightSizeRange{0.01f, studioReach};

// The turn an angle is held within, as the field that shows it has it: from 0 to 360 degrees (the
// sky's turn and the sun's direction, whose sliders run from 0 to 360), or from −360 to 360 with
// its sign kept, as the gizmo turns a product and the group page's turn runs (every other angle).
enum class AngleRange { fromZero, eitherWay };

// `degrees` as the same direction within its range: an angle within it stays as it is (360
// included: a full turn is not taken for none), one outside is brought in by whole turns, so 370
// is 10 and −30 is 330 from zero, 3e38 is 152. Whatever the studio computes from an angle so held
// stays a number, where 3e38 degrees overflow to infinite radians. An angle that is no number, or
// infinite, names no direction and gives 0.
float withinTurn(double degrees, AngleRange range);

// The vertical fields of view of the lens's range, in degrees.
Range fovRange();

// The point with each coordinate held within the studio's reach; NaN stays NaN.
float3 withinReach(float3 point);
bool withinReach(double coordinate);

// The camera held to the studio's ranges: its target within reach, its distance from 0 to the
// reach, its height angle and field of view within the orbit's and the lens's ranges, its turn
// about the target within one turn.
OrbitCamera held(OrbitCamera camera);

// `camera` with its eye kept out from under a floor at height `floorY` (none: no floor). Every
// view the studio shows goes through it (a drag, a zoom, a pan, framing, a shot gone to, a scene
// opened). A camera whose eye is not under the floor comes back as it is; one under it is raised
// to the elevation that puts its eye a hundredth of its distance above the floor, kept within
// the orbit's range, and where even the range's top is too low (the target is under the floor),
// the whole view is lifted.
OrbitCamera keptAboveFloor(OrbitCamera camera, std::optional<float> floorY);

// The light held as the model's edits hold it: its position within reach, its size within its
// range and its height no more than the reach, its strength never negative, its aim's turn and
// tilt each within one turn.
StudioLight held(StudioLight light);

// The look with the sky's turn and the sun's direction each from 0 up to 360 degrees, the sun's
// height within one turn, and its lights held.
template <typename SkyRef>
LookOf<SkyRef> held(LookOf<SkyRef> look) {
    look.skyRotation = withinTurn(look.skyRotation, AngleRange::fromZero);
    look.sunAzimuth = withinTurn(look.sunAzimuth, AngleRange::fromZero);
    look.sunElevation = withinTurn(look.sunElevation, AngleRange::eitherWay);
    for (StudioLight& light : look.lights) light = held(light);
    return look;
}

// The shot with its camera and its look held.
Shot held(Shot shot);

// A length for a message: "0.05 m", "100 km", "10,000 km", "250 million km".
QString lengthText(double metres);

} // namespace kestrava
