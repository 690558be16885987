/*
 * Turns pointer input into placements of products and lights and into camera moves.
 * beginHandleDrag records the state at the press, and dragEdit compares each later ray with that
 * record, so a placement is always measured from the start of the drag and errors do not add up.
 * readoutText then describes the result from the current items and lights. The camera moves are
 * independent of drags: they change a copy and store it only when every number in it is finite.
 */
#include "viewport/Drag.h"

#include "studio/Ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrava {

namespace {

// Merges several lambdas into one callable, so that std::visit chooses the branch by the drag's
// type. The generic lambda at the end of a visit takes the types that have no branch of their own.
template <class... T>
struct Overloaded : T... {
    using T::operator()...;
};
template <class... T>
Overloaded(T...) -> Overloaded<T...>;

constexpr float kTurnStep = 15;    // degrees
constexpr float kMoveStep = 0.05f; // metres
constexpr float kScaleStep = 0.05f;
// Keeps scaling away from zero and from negative values.
constexpr float kMinFactor = 0.05f;
constexpr float kLightFloor = 0.05f; // metres: a light stays above the floor

float degrees(float radians) { return radians * 180 / kPi; }

// How near zooming brings the camera to its target, and how far it takes it; NaN stays NaN, and
// the change is dropped.
float zoomed(float distance, float farthest) { return std::min(std::max(distance, closestZoom), farthest); }

// The share of the view's height the products' bounding sphere keeps at the farthest zoom: they
// are then small, but plainly there, and the way back in is a few dozen notches of the wheel.
constexpr float kFarthestShare = 0.1f;

bool finite(const OrbitCamera& c) {
    return isFinite(c.target) && std::isfinite(c.distance) && std::isfinite(c.azimuthDeg) &&
           std::isfinite(c.elevationDeg);
}

} // namespace

// Returns nothing when the press cannot start a drag, for instance when its ray misses the plane
// or the axis. `light` is the light's position at the press and is required when the gizmo targets
// a light.
std::optional<Drag> beginHandleDrag(const ViewGeometry& view, const Gizmo& gizmo, Handle handle, QPointF point,
                                    float3 pivot, const Starts& starts, std::optional<float3> light) {
    const std::optional<Ray> ray = view.ray(point);
    if (!ray) return std::nullopt;
    if (handle.kind == Handle::Kind::ring) {
        if (gizmo.target.light) return std::nullopt;
        const std::optional<float3> hit = hitPlane(*ray, pivot.y);
        if (!hit) return std::nullopt;
        // The angle is in radians, measured from +Z towards +X: a hit straight along +X from the
        // pivot gives π/2. dragEdit must use the same argument order.
        return TurnDrag{pivot, std::atan2(hit->x - pivot.x, hit->z - pivot.z), starts};
    }
    const int j = handle.axis;
    // Checked before the axis is used as an index into gizmoAxes.
    if (j < 0 || j > 2) return std::nullopt;
    const std::optional<float> t = axisParameter(*ray, gizmo.origin, gizmoAxes[size_t(j)]);
    if (!t) return std::nullopt;
    if (gizmo.target.light) {
        if (!light) return std::nullopt;
        // A light drag carries the light's own start position and no product starts; a product
        // drag below does the reverse.
        return AxisDrag{gizmo.target, j, gizmo.origin, *t, *light, {}};
    }
    if (gizmo.mode == GizmoMode::scale) {
        // A press nearer the origin than a fifth of the handle counts as a press there.
        const float t0 = std::max(std::fabs(*t), 0.2f * view.handleLength(gizmo.origin));
        // A camera sitting on the origin gives handles of no length: nothing to scale by.
        if (!(t0 > 0) || !std::isfinite(t0)) return std::nullopt;
        // t0 is the divisor of the scale factor. With a handle of length 1, a press at 0.1 is
        // taken as 0.2, so moving to 0.4 doubles the size.
        return ScaleDrag{j, gizmo.origin, t0, pivot, starts};
    }
    return AxisDrag{gizmo.target, j, gizmo.origin, *t, {0, 0, 0}, starts};
}

// Rounds to the nearest multiple: 0.13 with a step of 0.05 gives 0.15. `step` must not be zero.
float snap(float value, float step) { return std::round(value / step) * step; }

// With one product, its final rotation lands on the step, not the turn: from 10°, a turn of 22°
// would reach 32°, which snaps to 30°, so 20° is returned. Several products have different
// rotations, so their common turn is snapped instead, and 22° becomes 15°.
float snapTurn(float turn, bool shift, const Starts& starts) {
    if (!shift) return turn;
    if (starts.size() == 1) {
        const float r0 = starts.begin()->second.rotation;
        return snap(turn + r0, kTurnStep) - r0;
    }
    return snap(turn, kTurnStep);
}

// Follows the same rule as snapTurn: for one product of scale 0.8, a factor of 1.28 would give
// 1.024, which snaps to 1.0, so 1.25 is returned. For several, 1.28 itself snaps to 1.3. The
// minimum likewise applies to the final scale of one product, but to the factor of a group.
float snapFactor(float factor, bool shift, const Starts& starts) {
    if (!shift) return factor;
    if (starts.size() == 1) {
        const float s0 = starts.begin()->second.scale;
        return std::max(snap(factor * s0, kScaleStep), kMinFactor) / s0;
    }
    return std::max(snap(factor, kScaleStep), kMinFactor);
}

// A GroupPlacement lists the pivot, the offset, the turn in degrees and the scale factor; parts
// that a drag leaves alone are passed as zero offset, turn 0 or factor 1. A default DragEdit is
// returned when the ray gives no usable position.
DragEdit dragEdit(const Drag& drag, const std::optional<Ray>& ray, bool shift) {
    if (!ray) return {};
    return std::visit(
        Overloaded{
            [&](const MoveDrag& d) -> DragEdit {
                // Intersecting at the height of the grabbed point keeps that point under the
                // pointer; the offset has no vertical part.
                const std::optional<float3> hit = hitPlane(*ray, d.grab.y);
                if (!hit) return {};
                return GroupPlacement{{0, 0, 0}, {hit->x - d.grab.x, 0, hit->z - d.grab.z}, 0, 1};
            },
            [&](const TurnDrag& d) -> DragEdit {
                const std::optional<float3> hit = hitPlane(*ray, d.pivot.y);
                if (!hit) return {};
                const float angle = std::atan2(hit->x - d.pivot.x, hit->z - d.pivot.z);
                // The difference can jump by a full turn where atan2 wraps: from 170° to -170° it
                // is -340°, which is the same orientation as 20°.
                return GroupPlacement{d.pivot, {0, 0, 0}, snapTurn(degrees(angle - d.startAngle), shift, d.starts), 1};
            },
            [&](const LightDrag& d) -> DragEdit {
                const std::optional<float3> hit = hitPlane(*ray, d.grab.y);
                if (!hit) return {};
                float3 position = d.start + (*hit - d.grab);
                position.y = d.start.y;
                return LightPlacement{d.id, position};
            },
            [&](const AxisDrag& d) -> DragEdit {
                const float3 e = gizmoAxes[size_t(d.axis)];
                const std::optional<float> t = axisParameter(*ray, d.origin, e);
                if (!t) return {};
                float delta = *t - d.t0;
                if (shift) delta = snap(delta, kMoveStep);
                if (d.target.light) {
                    float3 position = d.start + e * delta;
                    // Applied whichever axis is dragged, so the result never lies below the floor
                    // limit.
                    position.y = std::max(position.y, kLightFloor);
                    return LightPlacement{*d.target.light, position};
                }
                float3 offset = e * delta;
                if (d.axis == 1) {
                    // No selected product is pushed below the floor.
                    float lowest = std::numeric_limits<float>::infinity();
                    for (const auto& [id, start] : d.starts) lowest = std::min(lowest, start.position.y);
                    // With products at heights 0.3 and 1.0, an offset of -0.5 is raised to -0.3:
                    // the lower one stops at 0 and their spacing is kept. This comes after
                    // snapping, so the limited offset may lie off the step. Without starts,
                    // `lowest` stays infinite and no limit applies.
                    if (std::isfinite(lowest)) offset.y = std::max(offset.y, -lowest);
                }
                return GroupPlacement{{0, 0, 0}, offset, 0, 1};
            },
            [&](const ScaleDrag& d) -> DragEdit {
                const std::optional<float> t = axisParameter(*ray, d.origin, gizmoAxes[size_t(d.axis)]);
                if (!t) return {};
                // Dragging past the origin makes the ratio negative, so it is raised to the
                // minimum before snapping.
                const float factor = snapFactor(std::max(*t / d.t0, kMinFactor), shift, d.starts);
                // A start scale of 0 makes snapFactor divide by zero; such a result is dropped.
                if (!std::isfinite(factor)) return {};
                return GroupPlacement{d.pivot, {0, 0, 0}, 0, factor};
            },
            [](const auto&) -> DragEdit { return {}; },
        },
        drag);
}

void orbit(OrbitCamera& camera, float dx, float dy) {
    OrbitCamera c = camera;
    // Azimuth wraps round while elevation stops at its limits. A dx of 100 turns the camera by
    // 40°.
    c.azimuthDeg = withinTurn(c.azimuthDeg - 0.4f * dx, AngleRange::eitherWay);
    c.elevationDeg = std::clamp(c.elevationDeg - 0.3f * dy, elevationRange.lower, elevationRange.upper);
    if (finite(c)) camera = c;
}

void pan(OrbitCamera& camera, float dx, float dy, double viewHeight) {
    // World length per unit of pointer movement at the target's distance. fovDeg * π / 360 is half
    // the field of view in radians: at distance 5 with 60°, the view is about 5.77 high, so a view
    // height of 577 gives about 0.01. The lower limit of 1 avoids dividing by zero.
    const float s = 2 * camera.distance * std::tan(camera.fovDeg * kPi / 360) / float(std::max(viewHeight, 1.0));
    const OrbitCamera::Basis basis = camera.basis();
    OrbitCamera c = camera;
    c.target = withinReach(c.target - (basis.right * dx + basis.up * dy) * s);
    if (finite(c)) camera = c;
}

void zoom(OrbitCamera& camera, float deltaY, bool precise, float farthest) {
    const float k = precise ? 0.004f : 0.04f;
    OrbitCamera c = camera;
    // The exponential makes opposite movements cancel out, as long as neither limit is reached: a
    // coarse deltaY of 10 multiplies the distance by about 0.67, and -10 by about 1.49.
    c.distance = zoomed(c.distance * std::exp(-deltaY * k), farthest);
    if (finite(c)) camera = c;
}

void pinch(OrbitCamera& camera, float magnification, float farthest) {
    // A pinch that closes completely (−1 or less) has no distance to go to.
    if (!(1 + magnification > 0)) return;
    OrbitCamera c = camera;
    // A magnification of 0.25 brings a distance of 5 down to 4.
    c.distance = zoomed(c.distance / (1 + magnification), farthest);
    if (finite(c)) camera = c;
}

float farthestZoom(const OrbitCamera& camera, float3 centre, float radius) {
    // The sphere spans radius / (d·tan(fov/2)) of the view's height at a distance d from its centre.
    const float spanning = std::max(radius, closestZoom) / (kFarthestShare * std::tan(camera.fovDeg * kPi / 360));
    // The camera's distance is counted from its target, not from the sphere. Adding the gap
    // between the two keeps the camera at least `spanning` from the centre on whichever side it
    // stands. For a radius of 1 (if above closestZoom) and 60°, `spanning` is about 17.3.
    const float farthest = length(camera.target - centre) + spanning;
    if (!std::isfinite(farthest)) return std::min(std::max(camera.distance, closestZoom), studioReach);
    // Including the current distance keeps the limit from pulling in a camera that is already
    // farther out, up to studioReach.
    return std::min(std::max({farthest, camera.distance, closestZoom}), studioReach);
}

namespace {

std::optional<SceneItem> itemWithID(const QList<SceneItem>& items, const QUuid& id) {
    for (const SceneItem& item : items)
        if (item.id == id) return item;
    return std::nullopt;
}

const char* axisName(int axis) { return axis == 0 ? "X" : axis == 1 ? "Y" : "Z"; }

} // namespace

// Reads the items' current values, so limits and snapping show in the text. For a group, the first
// entry of `starts` speaks for all. Nothing is returned for drag kinds without a branch or when
// the item is no longer in the list.
std::optional<QString> readoutText(const Drag& drag, const QList<SceneItem>& items, const QList<StudioLight>& lights,
                                   const std::optional<SceneItem>& selected) {
    return std::visit(
        Overloaded{
            [&](const TurnDrag& d) -> std::optional<QString> {
                if (d.starts.empty()) return std::nullopt;
                const std::optional<SceneItem> item = itemWithID(items, d.starts.begin()->first);
                if (!item) return std::nullopt;
                if (d.starts.size() == 1) return QString::asprintf("%.1f\u00B0", double(item->rotation));
                // Folds the change into half a turn either way: from 170° to -170° the difference
                // of -340° reads +20.0°.
                float turned = std::fmod(item->rotation - d.starts.begin()->second.rotation, 360.0f);
                if (turned > 180)
                    turned -= 360;
                else if (turned < -180)
                    turned += 360;
                return QString::asprintf("%+.1f\u00B0", double(turned));
            },
            [&](const AxisDrag& d) -> std::optional<QString> {
                const char* name = axisName(d.axis);
                if (d.target.light) {
                    for (const StudioLight& light : lights)
                        if (light.id == *d.target.light)
                            return QString::asprintf("%s %.2f m", name, double(light.position[d.axis]));
                    return std::nullopt;
                }
                // One product shows its absolute coordinate; a group, or a missing `selected`,
                // falls through to the signed change since the press.
                if (d.starts.size() == 1 && selected)
                    return QString::asprintf("%s %.2f m", name, double(selected->position[d.axis]));
                if (d.starts.empty()) return std::nullopt;
                const std::optional<SceneItem> item = itemWithID(items, d.starts.begin()->first);
                if (!item) return std::nullopt;
                return QString::asprintf("%s %+.2f m", name,
                                         double(item->position[d.axis] - d.starts.begin()->second.position[d.axis]));
            },
            [&](const ScaleDrag& d) -> std::optional<QString> {
                if (d.starts.empty()) return std::nullopt;
                const std::optional<SceneItem> item = itemWithID(items, d.starts.begin()->first);
                if (!item) return std::nullopt;
                // One product shows its own scale, a group the ratio to the start: 0.5 grown to
                // 0.75 reads 1.50.
                const float s = d.starts.size() == 1 ? item->scale : item->scale / d.starts.begin()->second.scale;
                return QString::asprintf("\u00D7 %.2f", double(s));
            },
            [](const auto&) -> std::optional<QString> { return std::nullopt; },
        },
        drag);
}

} // namespace kestrava
