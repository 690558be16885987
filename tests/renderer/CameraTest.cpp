#include "renderer/OrbitCamera.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

namespace {

bool finite(const float4x4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

void expectNear(float3 a, float3 b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

} // namespace

TEST(CameraTest, FittingUsesTheLargerOfHeightAndHorizontalDiagonal) {
    struct Case {
        float3 min, max;
        float3 target;
        float distance;
    };
    const Case cases[] = {
        // Tall box: fitted by its height.
        {{-0.5f, 0, -0.5f}, {0.5f, 4, 0.5f}, {0, 1.88f, 0}, 0.8f * 4 / 0.25675634f},
        // Flat, wide box: fitted by its horizontal diagonal (3-4-5).
        {{0, 1, 0}, {3, 1.5f, 4}, {1.5f, 1.235f, 2}, 0.8f * 5 / 0.25675634f},
        // A single point: distance 0, target at the point.
        {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        const OrbitCamera cam = OrbitCamera::fitting(c.min, c.max);
        expectNear(cam.target, c.target);
        EXPECT_NEAR(cam.distance, c.distance, 1e-4f);
        EXPECT_EQ(cam.azimuthDeg, OrbitCamera().azimuthDeg);
        EXPECT_EQ(cam.elevationDeg, OrbitCamera().elevationDeg);
        EXPECT_EQ(cam.fovDeg, OrbitCamera().fovDeg);
    }
    EXPECT_EQ(OrbitCamera().azimuthDeg, -35);
    EXPECT_EQ(OrbitCamera().elevationDeg, 14);
    EXPECT_FLOAT_EQ(OrbitCamera().fovDeg, 28.8f);
}

TEST(CameraTest, EyePositionFollowsAzimuthAndElevation) {
    struct Case {
        float az, el;
        float3 offset;
    };
    const Case cases[] = {{0, 0, {0, 0, 2}}, {90, 0, {2, 0, 0}}, {180, 0, {0, 0, -2}}, {0, 90, {0, 2, 0}}};
    for (const Case& c : cases) {
        OrbitCamera cam;
        cam.target = {1, 2, 3};
        cam.distance = 2;
        cam.azimuthDeg = c.az;
        cam.elevationDeg = c.el;
        expectNear(cam.position(), cam.target + c.offset);
    }
}

TEST(CameraTest, WorldToViewPutsTargetOnNegativeZ) {
    OrbitCamera cam;
    cam.target = {0.3f, 0.5f, -0.2f};
    cam.distance = 4;
    const float4 t = cam.worldToView() * float4(cam.target, 1);
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    EXPECT_NEAR(t.z, -4, 1e-5f);
    const float4 eye = cam.worldToView() * float4(cam.position(), 1);
    expectNear(eye.xyz(), {0, 0, 0});
}

TEST(CameraTest, PerspectiveMatchesTheDefaultFieldOfView) {
    const float4x4 p = OrbitCamera().viewToClip(2, 0.01f);
    EXPECT_NEAR(p[1][1], 1 / 0.25675634f, 1e-4f);
    EXPECT_NEAR(p[0][0], p[1][1] / 2, 1e-4f);
    EXPECT_EQ(p[2][3], -1);
    // Depth 0 at near, 1 at far.
    const float4 n = p * float4(0, 0, -0.01f, 1), f = p * float4(0, 0, -100, 1);
    EXPECT_NEAR(n.z / n.w, 0, 1e-5f);
    EXPECT_NEAR(f.z / f.w, 1, 1e-5f);
}

// A scene without triangles is fitted to a zero box, and the live view may drive the elevation to
// a pole: neither may poison the view with NaNs.
TEST(CameraTest, DegenerateCamerasStayFinite) {
    OrbitCamera zero = OrbitCamera::fitting({0, 0, 0}, {0, 0, 0});
    OrbitCamera north;
    north.elevationDeg = 90;
    OrbitCamera south;
    south.elevationDeg = -90;
    for (const OrbitCamera& cam : {zero, north, south}) {
        const OrbitCamera::Basis b = cam.basis();
        EXPECT_NEAR(length(b.forward), 1, 1e-5f);
        EXPECT_NEAR(length(b.right), 1, 1e-5f);
        EXPECT_NEAR(length(b.up), 1, 1e-5f);
        EXPECT_TRUE(finite(cam.worldToView()));
    }
    // The zero-distance camera still looks the way its angles say.
    expectNear(zero.basis().forward, -OrbitCamera().position() / 3);
}
