// The gizmo's handle hit test, how a press on a handle starts a drag, and what each drag event
// makes of the pointer: tables of moves along an axis and on the floor plane, turns about the
// ring, uniform scales, and Shift snapping.
#include "viewport/Gizmo.h"
#include "studio/Ranges.h"
#include "viewport/Drag.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

namespace {

// Eye at (0, 0.5, 4) looking along −z; 800 × 400 points.
OrbitCamera frontCamera() {
    OrbitCamera c;
    c.target = {0, 0.5f, 0};
    c.distance = 4;
    c.azimuthDeg = 0;
    c.elevationDeg = 0;
    return c;
}

// Seen from above and to the side, so the ring and the floor plane can be hit.
OrbitCamera highCamera() {
    OrbitCamera c = frontCamera();
    c.azimuthDeg = -30;
    c.elevationDeg = 40;
    return c;
}

const QUuid kA = QUuid::createUuid();
const QUuid kB = QUuid::createUuid();

Starts oneProduct(float rotation = 0, float scale = 1, float y = 0) { return {{kA, {{0, y, 0}, rotation, scale}}}; }
Starts twoProducts() { return {{kA, {{0, 0, 0}, 10, 1.23f}}, {kB, {{1, 0.2f, 0}, 0, 1}}}; }

QPointF tipOf(const ViewGeometry& view, const Gizmo& gizmo, int axis, float along = 1) {
    return *view.project(gizmo.origin + gizmoAxes[size_t(axis)] * (view.handleLength(gizmo.origin) * along));
}

} // namespace

TEST(GizmoHandles, HitTestTable) {
    const ViewGeometry view(frontCamera(), 800, 400);
    const Gizmo move{{}, {0, 0.5f, 0}, GizmoMode::move};
    const QPointF o = *view.project(move.origin);
    struct Case {
        const char* name;
        QPointF point;
        std::optional<Handle> handle;
    };
    const Case cases[] = {
        // Z points at the viewer from this camera: too short on screen to grab.
        {"middle of the X arrow", o + QPointF(45, 0), Handle::onAxis(0)},
        {"7 points off the X arrow", o + QPointF(45, 7), Handle::onAxis(0)},
        {"8 points off the X arrow", o + QPointF(45, 8), std::nullopt},
        {"along Y", o + QPointF(2, 60), Handle::onAxis(1)},
        {"at the origin, X and Y tie: X wins", o, Handle::onAxis(0)},
        {"nearer Y than X", o + QPointF(3, 5), Handle::onAxis(1)},
        {"past the X tip", tipOf(view, move, 0) + QPointF(9, 0), std::nullopt},
        {"empty space", QPointF(10, 10), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(handleAt(view, move, c.point, {}, 0), c.handle) << c.name;
}

TEST(GizmoHandles, AnAxisSeenEndOnCannotBeGrabbedButTheOthersCan) {
    OrbitCamera alongX = frontCamera();
    alongX.azimuthDeg = 90; // the eye on +x looking along −x
    const ViewGeometry view(alongX, 800, 400);
    const Gizmo move{{}, {0, 0.5f, 0}, GizmoMode::move};
    const QPointF o = *view.project(move.origin);
    EXPECT_EQ(handleAt(view, move, o + QPointF(-20, 2), {}, 0), Handle::onAxis(2)) << "Z, not the end-on X";
    EXPECT_EQ(handleAt(view, move, o + QPointF(0, 40), {}, 0), Handle::onAxis(1));
}

TEST(GizmoHandles, RingIsHitNearItsLineAndNeverForALight) {
    const ViewGeometry view(highCamera(), 800, 400);
    const float3 pivot{0, 0, 0};
    const Gizmo rotate{{}, pivot, GizmoMode::rotate};
    const RingPoints ring = view.ringPoints(pivot, 1);
    const QPointF onRing = *ring[10];
    EXPECT_EQ(handleAt(view, rotate, onRing, pivot, 1), Handle::ring());
    EXPECT_EQ(handleAt(view, rotate, *view.project(pivot), pivot, 1), std::nullopt) << "the middle is not the ring";
    const Gizmo lightRotate{{QUuid::createUuid()}, pivot, GizmoMode::rotate};
    EXPECT_EQ(handleAt(view, lightRotate, onRing, pivot, 1), std::nullopt);
}

TEST(GizmoHandles, DegenerateGizmosFindNoHandleAndNoNaN) {
    OrbitCamera inside = frontCamera();
    inside.distance = 0; // the eye sits on the gizmo origin
    const ViewGeometry insideView(inside, 800, 400);
    const Gizmo atEye{{}, inside.target, GizmoMode::move};
    EXPECT_EQ(handleAt(insideView, atEye, {400, 200}, inside.target, 0), std::nullopt);
    EXPECT_FALSE(beginHandleDrag(insideView, {{}, inside.target, GizmoMode::scale}, Handle::onAxis(0), {400, 200},
                                 inside.target, oneProduct(), std::nullopt));
    // A product of no size: ring radius 0 collapses to one point, which is still finite.
    const ViewGeometry view(highCamera(), 800, 400);
    const Gizmo rotate{{}, {0, 0, 0}, GizmoMode::rotate};
    const QPointF centre = *view.project({0, 0, 0});
    EXPECT_EQ(handleAt(view, rotate, centre, {0, 0, 0}, 0), Handle::ring());
    EXPECT_EQ(handleAt(ViewGeometry(frontCamera(), 0, 0), Gizmo{{}, {0, 0.5f, 0}, GizmoMode::move}, {0, 0}, {}, 0),
              std::nullopt);
}

TEST(GizmoDrags, PressOnAHandleStartsTheRightDrag) {
    const ViewGeometry view(frontCamera(), 800, 400);
    const float3 origin{0, 0.5f, 0};
    const QPointF onX = tipOf(view, {{}, origin, GizmoMode::move}, 0, 0.5f);
    const float L = view.handleLength(origin);

    const auto axis = beginHandleDrag(view, {{}, origin, GizmoMode::move}, Handle::onAxis(0), onX, origin, oneProduct(),
                                      std::nullopt);
    ASSERT_TRUE(axis && std::holds_alternative<AxisDrag>(*axis));
    EXPECT_NEAR(std::get<AxisDrag>(*axis).t0, 0.5f * L, 1e-4);

    // A press right at the origin of a scale handle counts as a fifth of the way out.
    const auto scale = beginHandleDrag(view, {{}, origin, GizmoMode::scale}, Handle::onAxis(0), *view.project(origin),
                                       origin, oneProduct(), std::nullopt);
    ASSERT_TRUE(scale && std::holds_alternative<ScaleDrag>(*scale));
    EXPECT_NEAR(std::get<ScaleDrag>(*scale).t0, 0.2f * L, 1e-4);

    const QUuid light = QUuid::createUuid();
    const auto lightAxis = beginHandleDrag(view, {{light}, origin, GizmoMode::move}, Handle::onAxis(0), onX, origin, {},
                                           float3{0, 0.5f, 0});
    ASSERT_TRUE(lightAxis && std::holds_alternative<AxisDrag>(*lightAxis));
    EXPECT_EQ(std::get<AxisDrag>(*lightAxis).target.light, light);
    EXPECT_FALSE(
        beginHandleDrag(view, {{light}, origin, GizmoMode::move}, Handle::onAxis(0), onX, origin, {}, std::nullopt))
        << "a light that has gone";
    EXPECT_FALSE(
        beginHandleDrag(view, {{light}, origin, GizmoMode::move}, Handle::ring(), onX, origin, {}, float3{0, 0.5f, 0}));
    // Looking level, the ring's plane through the eye's height is never met.
    const float3 level{0, 0.5f, 0};
    EXPECT_FALSE(beginHandleDrag(view, {{}, level, GizmoMode::rotate}, Handle::ring(), {400, 200}, level, oneProduct(),
                                 std::nullopt));
}

namespace {

// The ray from a high eye down through a world point.
Ray rayThrough(float3 point) {
    const float3 eye{0.3f, 6, 5};
    return {eye, normalize(point - eye)};
}

GroupPlacement group(const DragEdit& edit) {
    EXPECT_TRUE(std::holds_alternative<GroupPlacement>(edit));
    return std::holds_alternative<GroupPlacement>(edit) ? std::get<GroupPlacement>(edit) : GroupPlacement{};
}

} // namespace

TEST(GizmoDrags, MoveOnThePlaneAndAlongAnAxis) {
    struct Case {
        const char* name;
        Drag drag;
        float3 pointer; // the world point the pointer's ray passes through
        bool shift;
        float3 offset;
    };
    const Starts starts = oneProduct(0, 1, 0.3f);
    const Case cases[] = {
        {"slide on the plane", MoveDrag{{0, 0, 0}, starts}, {1.25f, 0, -0.5f}, false, {1.25f, 0, -0.5f}},
        {"the plane keeps no height", MoveDrag{{0.5f, 0.3f, 0}, starts}, {1, 0.3f, 1}, true, {0.5f, 0, 1}},
        {"along X", AxisDrag{{}, 0, {0, 0, 0}, 0.1f, {}, starts}, {0.83f, 0, 0}, false, {0.73f, 0, 0}},
        {"along X, snapped to 5 cm", AxisDrag{{}, 0, {0, 0, 0}, 0.1f, {}, starts}, {0.83f, 0, 0}, true, {0.75f, 0, 0}},
        {"snapped backwards", AxisDrag{{}, 2, {0, 0, 0}, 0, {}, starts}, {0, 0, -0.126f}, true, {0, 0, -0.15f}},
        {"up Y", AxisDrag{{}, 1, {0, 0, 0}, 0, {}, starts}, {0, 0.5f, 0}, false, {0, 0.5f, 0}},
        {"down Y stops at the floor", AxisDrag{{}, 1, {0, 0, 0}, 0, {}, starts}, {0, -2, 0}, false, {0, -0.3f, 0}},
    };
    for (const Case& c : cases) {
        const GroupPlacement g = group(dragEdit(c.drag, rayThrough(c.pointer), c.shift));
        EXPECT_NEAR(g.offset.x, c.offset.x, 1e-4) << c.name;
        EXPECT_NEAR(g.offset.y, c.offset.y, 1e-4) << c.name;
        EXPECT_NEAR(g.offset.z, c.offset.z, 1e-4) << c.name;
        EXPECT_EQ(g.turn, 0) << c.name;
        EXPECT_EQ(g.factor, 1) << c.name;
    }
}

TEST(GizmoDrags, LightsMoveOnTheirPlaneAndStayAboveTheFloor) {
    const QUuid id = QUuid::createUuid();
    const auto plane = dragEdit(LightDrag{id, {0, 1, 0}, {0.2f, 1, 0}}, rayThrough({1, 1, 0.5f}), false);
    ASSERT_TRUE(std::holds_alternative<LightPlacement>(plane));
    EXPECT_NEAR(std::get<LightPlacement>(plane).position.x, 1.2f, 1e-4);
    EXPECT_NEAR(std::get<LightPlacement>(plane).position.y, 1, 1e-6);
    EXPECT_NEAR(std::get<LightPlacement>(plane).position.z, 0.5f, 1e-4);
    const auto down = dragEdit(AxisDrag{{id}, 1, {0, 1, 0}, 0, {0, 1, 0}, {}}, rayThrough({0, -3, 0}), false);
    ASSERT_TRUE(std::holds_alternative<LightPlacement>(down));
    EXPECT_FLOAT_EQ(std::get<LightPlacement>(down).position.y, 0.05f);
}

TEST(GizmoDrags, TurnAboutTheRing) {
    // Angles are measured with atan2(x, z): +z is 0°, +x is 90°.
    struct Case {
        const char* name;
        Starts starts;
        float3 pointer;
        bool shift;
        float turn;
    };
    const Case cases[] = {
        {"a quarter turn", oneProduct(), {1, 0, 0}, false, 90},
        {"free angle", oneProduct(), {std::sin(0.3f), 0, std::cos(0.3f)}, false, 0.3f * 180 / kPi},
        // One product at 10°: its own rotation lands on a multiple of 15°.
        {"one product snaps its rotation", oneProduct(10), {std::sin(0.3f), 0, std::cos(0.3f)}, true, 20},
        {"one product snaps backwards too", oneProduct(10), {std::sin(-0.3f), 0, std::cos(-0.3f)}, true, -10},
        // A group turns in steps of 15° from where it started.
        {"a group snaps the turn", twoProducts(), {std::sin(0.3f), 0, std::cos(0.3f)}, true, 15},
    };
    for (const Case& c : cases) {
        const GroupPlacement g = group(dragEdit(TurnDrag{{0, 0, 0}, 0, c.starts}, rayThrough(c.pointer), c.shift));
        EXPECT_NEAR(g.turn, c.turn, 1e-3) << c.name;
        EXPECT_EQ(g.factor, 1) << c.name;
    }
}

TEST(GizmoDrags, UniformScale) {
    struct Case {
        const char* name;
        Starts starts;
        float t; // where the pointer meets the X axis; the press was at 0.4
        bool shift;
        float factor;
    };
    const Case cases[] = {
        {"twice as far out", oneProduct(), 0.8f, false, 2},
        {"half way in", oneProduct(), 0.2f, false, 0.5f},
        {"past the origin gives the minimum", oneProduct(), -0.5f, false, 0.05f},
        // One product at 1.23: its own scale lands on 1.20, 1.25, 1.30, ...
        {"snaps the product's scale", oneProduct(0, 1.23f), 0.44f, true, 1.35f / 1.23f},
        {"snaps down to 1.20", oneProduct(0, 1.23f), 0.395f, true, 1.20f / 1.23f},
        {"a group snaps the factor", twoProducts(), 0.485f, true, 1.20f},
        {"snapping never goes below the minimum", twoProducts(), 0.001f, true, 0.05f},
    };
    for (const Case& c : cases) {
        const GroupPlacement g =
            group(dragEdit(ScaleDrag{0, {0, 0, 0}, 0.4f, {0, 0, 0}, c.starts}, rayThrough({c.t, 0, 0}), c.shift));
        EXPECT_NEAR(g.factor, c.factor, 1e-4) << c.name;
        EXPECT_EQ(g.turn, 0) << c.name;
    }
}

TEST(GizmoDrags, SnappingRoundsHalvesAwayFromZero) {
    EXPECT_FLOAT_EQ(snap(0.125f, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(snap(-0.125f, 0.25f), -0.25f);
    EXPECT_FLOAT_EQ(snap(22.5f, 15), 30);
    EXPECT_FLOAT_EQ(snap(-7.4f, 15), 0);
}

TEST(GizmoDrags, RaysThatGiveNoAnswerChangeNothing) {
    const Ray level{{0, 1, 5}, {0, 0, -1}}; // parallel to every horizontal plane and to the Z axis
    const Drag drags[] = {MoveDrag{{0, 0, 0}, oneProduct()}, TurnDrag{{0, 0, 0}, 0, oneProduct()},
                          LightDrag{QUuid::createUuid(), {0, 0, 0}, {0, 1, 0}},
                          AxisDrag{{}, 2, {0, 0, 0}, 0, {}, oneProduct()},
                          ScaleDrag{2, {0, 0, 0}, 0.4f, {0, 0, 0}, oneProduct()}};
    for (const Drag& d : drags) {
        EXPECT_TRUE(std::holds_alternative<std::monostate>(dragEdit(d, level, false)));
        EXPECT_TRUE(std::holds_alternative<std::monostate>(dragEdit(d, std::nullopt, false)));
    }
}

TEST(CameraGestures, OrbitPanAndZoomKeepTheirLimits) {
    OrbitCamera c = frontCamera();
    orbit(c, 10, 0);
    EXPECT_FLOAT_EQ(c.azimuthDeg, -4);
    orbit(c, 0, -1000);
    EXPECT_FLOAT_EQ(c.elevationDeg, 85);
    orbit(c, 0, 1000);
    EXPECT_FLOAT_EQ(c.elevationDeg, -5);
    // Round and round: the view's turn stays within one turn either way, the same direction, as
    // every turn the studio holds (a shot saved from it keeps it as it is).
    orbit(c, -1000, 0);
    EXPECT_FLOAT_EQ(c.azimuthDeg, 36);
    orbit(c, 2000, 0);
    EXPECT_FLOAT_EQ(c.azimuthDeg, -44);

    OrbitCamera p = frontCamera();
    const ViewGeometry before(p, 800, 400);
    const QPointF at = *before.project(p.target);
    pan(p, 30, -20, 400);
    // The scene follows the pointer: the old target moves by the same points.
    const QPointF after = *ViewGeometry(p, 800, 400).project({0, 0.5f, 0});
    EXPECT_NEAR(after.x() - at.x(), 30, 1e-2);
    EXPECT_NEAR(after.y() - at.y(), -20, 1e-2);

    OrbitCamera z = frontCamera();
    zoom(z, 10, false, studioReach);
    EXPECT_NEAR(z.distance, 4 * std::exp(-0.4f), 1e-5);
    zoom(z, 10000, true, studioReach);
    EXPECT_FLOAT_EQ(z.distance, 0.05f);
    pinch(z, -1, studioReach); // closes completely: nowhere to go
    EXPECT_FLOAT_EQ(z.distance, 0.05f);
    z.distance = 2;
    pinch(z, 1, studioReach);
    EXPECT_FLOAT_EQ(z.distance, 1);
    zoom(z, std::nanf(""), false, studioReach);
    EXPECT_FLOAT_EQ(z.distance, 1) << "a NaN delta leaves the camera alone";
}

// However far the wheel and the drags go, the camera stays within the studio's reach (10,000 km),
// where every ray it makes starts far inside what the ray tracer takes: products as large as the
// studio holds, seen through the widest lens, let the zoom go that far and no farther.
TEST(CameraGestures, ZoomAndPanStayWithinTheStudiosReach) {
    OrbitCamera z = frontCamera();
    z.fovDeg = fovRange().upper;
    const float farthest = farthestZoom(z, {0, 0, 0}, studioReach);
    EXPECT_EQ(farthest, studioReach);
    for (int i = 0; i < 100; ++i) zoom(z, -120, false, farthest); // a hundred notches of the wheel, outwards
    EXPECT_EQ(z.distance, 1e7f);
    pinch(z, -0.999f, farthest);
    EXPECT_EQ(z.distance, 1e7f);

    OrbitCamera p = frontCamera();
    p.distance = 1e7f;
    for (int i = 0; i < 1000; ++i) pan(p, 1e6f, -1e6f, 400);
    for (int axis = 0; axis < 3; ++axis) EXPECT_LE(std::fabs(p.target[axis]), 1e7f) << axis;
    EXPECT_TRUE(std::isfinite(p.target.x) && std::isfinite(p.target.y) && std::isfinite(p.target.z));
}
