// The geometry between the view's points and the scene: rays, projection, plane and axis hits,
// handle lengths, and the degenerate views that must answer none rather than NaN.
#include "viewport/ViewGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

namespace {

// Eye at (0, 1, 4) looking along −z at (0, 1, 0): right is +x, up is +y.
OrbitCamera frontCamera() {
    OrbitCamera c;
    c.target = {0, 1, 0};
    c.distance = 4;
    c.azimuthDeg = 0;
    c.elevationDeg = 0;
    return c;
}

// Compares component by component with an absolute tolerance, so it suits the small coordinates
// used here. A NaN on either side fails, because no comparison with NaN holds.
void expectNear(float3 a, float3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

} // namespace

// The middle of an 800 by 400 view is (400, 200), and its ray must leave the eye along forward
// with no sideways part. Projecting the target closes the loop: it lies 4 units down that ray and
// has to land on the same point.
TEST(ViewGeometry, CentreRayRunsAlongForwardAndTargetProjectsToCentre) {
    const OrbitCamera camera = frontCamera();
    const ViewGeometry view(camera, 800, 400);
    const std::optional<Ray> ray = view.ray({400, 200});
    ASSERT_TRUE(ray);
    expectNear(ray->origin, {0, 1, 4});
    expectNear(ray->direction, {0, 0, -1});
    const std::optional<QPointF> centre = view.project(camera.target);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x(), 400, 1e-3);
    EXPECT_NEAR(centre->y(), 200, 1e-3);
}

TEST(ViewGeometry, ProjectionInvertsTheRayAcrossTheView) {
    OrbitCamera camera = frontCamera();
    // Turning and tilting the camera gives the rays parts on all three axes, so a swapped axis or
    // a wrong sign shows up, which the straight front view could hide.
    camera.azimuthDeg = -35;
    camera.elevationDeg = 20;
    const ViewGeometry view(camera, 960, 540);
    for (const QPointF p : {QPointF(0, 0), QPointF(960, 540), QPointF(123.5, 400.25), QPointF(900, 10)}) {
        const std::optional<Ray> ray = view.ray(p);
        ASSERT_TRUE(ray);
        EXPECT_NEAR(length(ray->direction), 1, 1e-5);
        // How far along the ray the point lies must not matter, since every point in front of the
        // eye on one ray projects to the same place; 2.5 is one such depth.
        const std::optional<QPointF> back = view.project(ray->origin + ray->direction * 2.5f);
        ASSERT_TRUE(back);
        EXPECT_NEAR(back->x(), p.x(), 1e-2) << p.x() << "," << p.y();
        EXPECT_NEAR(back->y(), p.y(), 1e-2) << p.x() << "," << p.y();
    }
}

TEST(ViewGeometry, PointsAtOrBehindTheNearLimitDoNotProject) {
    const ViewGeometry view(frontCamera(), 800, 400);
    // The eye is at z = 4 looking along −z: depth is 4 − z.
    EXPECT_FALSE(view.project({0, 1, 4 - 0.0009f}));
    // Depth here is 4 − 5 = −1, behind the eye. Dividing by a negative depth would give a mirrored
    // point that looks valid, so none is the answer.
    EXPECT_FALSE(view.project({0, 1, 5}));
    // Depths of 0.0009 and 0.002 sit on either side of the limit, which pins it between them.
    EXPECT_TRUE(view.project({0, 1, 4 - 0.002f}));
}

TEST(ViewGeometry, HandleLengthCoversNinetyPoints) {
    const OrbitCamera camera = frontCamera();
    const ViewGeometry view(camera, 800, 400);
    const float length = view.handleLength(camera.target);
    const std::optional<QPointF> a = view.project(camera.target);
    // The offset runs along the view's up, so both ends have the same depth and the length on
    // screen is proportional to the length in the scene.
    const std::optional<QPointF> b = view.project(camera.target + float3{0, length, 0});
    ASSERT_TRUE(a && b);
    // The difference is positive for a step along world +y, so the view's y grows upwards, unlike
    // a widget's own coordinates.
    EXPECT_NEAR(b->y() - a->y(), 90, 1e-2);
    // With no height there is no scale to work out the length from, and a fixed 0.3 is returned
    // instead.
    EXPECT_FLOAT_EQ(ViewGeometry(camera, 800, 0).handleLength(camera.target), 0.3f);
}

TEST(ViewGeometry, PlaneHits) {
    struct Case {
        const char* name;
        Ray ray;
        float y;
        std::optional<float3> hit;
    };
    // s is the sine and cosine of 45°, which keeps the slanted directions at unit length. From a
    // height of 2, the ray going down reaches the floor after 2 / s, having moved 2 along z, hence
    // the hit at (0, 0, 2).
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"down onto the floor", {{0, 2, 0}, {0, -s, s}}, 0, float3{0, 0, 2}},
        {"plane behind the origin", {{0, 2, 0}, {0, s, s}}, 0, std::nullopt},
        {"parallel to the plane", {{0, 2, 0}, {1, 0, 0}}, 0, std::nullopt},
        {"almost parallel", {{0, 2, 0}, {1, -0.000005f, 0}}, 0, std::nullopt},
        {"starting on the plane", {{0, 0, 0}, {0, -s, s}}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float3> hit = hitPlane(c.ray, c.y);
        // Must stop the test on a mismatch: the next line reads the expected hit whenever there is
        // an actual one.
        ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.name;
        if (hit) expectNear(*hit, *c.hit);
    }
}

// The result is the signed distance from c along the unit vector e to the point of the axis
// nearest the ray. In the offset case the ray passes x = 1 and the axis starts at x = 3, so t is 1
// − 3 = −2. A ray running along the axis has no single nearest point and gives none.
TEST(ViewGeometry, AxisParameters) {
    struct Case {
        const char* name;
        Ray ray;
        float3 c, e;
        std::optional<float> t;
    };
    const Case cases[] = {
        {"crossing the X axis at 2", {{2, 0, 5}, {0, 0, -1}}, {0, 0, 0}, {1, 0, 0}, 2.0f},
        {"passing above the Y axis", {{0, 1.5f, 5}, {0, 0, -1}}, {0, 0, 0}, {0, 1, 0}, 1.5f},
        {"offset origin", {{1, 0, 5}, {0, 0, -1}}, {3, 0, 0}, {1, 0, 0}, -2.0f},
        {"along the axis", {{0, 0, 5}, {0, 0, -1}}, {0, 0, 0}, {0, 0, 1}, std::nullopt},
        {"nearly along the axis", {{0, 0, 5}, {0.005f, 0, -0.9999875f}}, {0, 0, 0}, {0, 0, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> t = axisParameter(c.ray, c.c, c.e);
        ASSERT_EQ(t.has_value(), c.t.has_value()) << c.name;
        if (t) {
            EXPECT_NEAR(*t, *c.t, 1e-5) << c.name;
        }
    }
}

// Where the perpendicular falls within the segment, the distance is its length, 3. Outside, the
// nearer end counts: (−4, 3) is 4 and 3 away from the start, and √(16 + 9) = 5.
TEST(ViewGeometry, SegmentDistance) {
    EXPECT_DOUBLE_EQ(segmentDistance({5, 3}, {0, 0}, {10, 0}), 3);
    EXPECT_DOUBLE_EQ(segmentDistance({-4, 3}, {0, 0}, {10, 0}), 5); // before the start
    EXPECT_DOUBLE_EQ(segmentDistance({13, 4}, {0, 0}, {10, 0}), 5); // past the end
    EXPECT_DOUBLE_EQ(segmentDistance({3, 4}, {0, 0}, {0, 0}), 5);   // a segment of no length
}

TEST(ViewGeometry, RingIsAClosedCircleBrokenWhereItGoesBehindTheCamera) {
    const OrbitCamera camera = frontCamera();
    const RingPoints whole = ViewGeometry(camera, 800, 400).ringPoints({0, 0, 0}, 1);
    for (const auto& p : whole) EXPECT_TRUE(p);
    // The first point is repeated at the end, so joining neighbours draws a closed ring with no
    // special case for the last piece.
    EXPECT_NEAR(whole.front()->x(), whole.back()->x(), 1e-3);
    EXPECT_NEAR(whole.front()->y(), whole.back()->y(), 1e-3);
    // A ring of radius 6 about the origin passes behind the eye at z = 4.
    const RingPoints broken = ViewGeometry(camera, 800, 400).ringPoints({0, 1, 0}, 6);
    // Depth is 4 − 6 = −2, so this entry is empty while the array keeps its length; whoever draws
    // the ring has to break the line there.
    EXPECT_FALSE(broken[0]); // (0, 1, 6)
    EXPECT_TRUE(broken[36]); // (0, 1, −6)
}

// Degenerate views answer none or a finite value, never NaN.
TEST(ViewGeometry, DegenerateViewsGiveNoNaN) {
    // The eye coincides with the target, so their difference gives no viewing direction.
    OrbitCamera zeroDistance = frontCamera();
    zeroDistance.distance = 0; // the camera inside the product it orbits
    // Forward is parallel to world up here, so a right vector taken from their cross product would
    // have no length.
    OrbitCamera pole = frontCamera();
    pole.elevationDeg = 90;
    OrbitCamera nanCamera = frontCamera();
    nanCamera.distance = std::nanf("");
    struct Case {
        const char* name;
        OrbitCamera camera;
        double w, h;
    };
    const Case cases[] = {
        {"zero distance", zeroDistance, 800, 400}, {"looking straight down", pole, 800, 400},
        {"empty view", frontCamera(), 0, 0},       {"no height", frontCamera(), 800, 0},
        {"NaN distance", nanCamera, 800, 400},
    };
    for (const Case& c : cases) {
        const ViewGeometry view(c.camera, c.w, c.h);
        for (const QPointF p : {QPointF(0, 0), QPointF(400, 200), QPointF(c.w, c.h)}) {
            // None is accepted for any of these views. Only an answer that is given has to be
            // finite, and the hits on the floor and the X axis are then tried with that same ray.
            if (const std::optional<Ray> ray = view.ray(p)) {
                EXPECT_TRUE(isFinite(ray->origin) && isFinite(ray->direction)) << c.name;
                if (const auto hit = hitPlane(*ray, 0)) {
                    EXPECT_TRUE(isFinite(*hit)) << c.name;
                }
                if (const auto t = axisParameter(*ray, {0, 0, 0}, {1, 0, 0})) {
                    EXPECT_TRUE(std::isfinite(*t)) << c.name;
                }
            }
        }
        for (const float3 w : {float3{0, 0, 0}, float3{0, 1, 0}, float3{1, 1, -1}})
            if (const auto p = view.project(w)) {
                EXPECT_TRUE(std::isfinite(p->x()) && std::isfinite(p->y())) << c.name;
            }
        // This one returns a plain float and cannot answer none, so it is checked in every case.
        EXPECT_TRUE(std::isfinite(view.handleLength({0, 0, 0}))) << c.name;
        // A radius of 0 adds a degenerate ring to the degenerate view: all its points fall on the
        // centre.
        for (const auto& p : view.ringPoints({0, 0, 0}, 0))
            if (p) {
                EXPECT_TRUE(std::isfinite(p->x()) && std::isfinite(p->y())) << c.name;
            }
    }
}
