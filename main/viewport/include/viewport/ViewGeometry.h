// Between the live view's screen and the scene: the ray under a point, the screen point of a world
// point, plane and axis hits, and the sizes of the gizmo's handles. Screen points are in points of
// the view with the origin at its bottom-left corner and y up; world units are metres, +y up.
// Every answer that cannot be had (an empty view, a point behind the camera, a ray parallel to the
// plane or axis, a degenerate camera) is none, never a NaN.
#pragma once

#include "kestrava/Math.h"
#include "renderer/OrbitCamera.h"

#include <QPointF>

#include <array>
#include <optional>

namespace kestrava {

struct Ray {
    float3 origin;
    float3 direction; // unit length
};

// The X, Y and Z axes, by axis index 0, 1, 2.
inline constexpr std::array<float3, 3> gizmoAxes{float3{1, 0, 0}, float3{0, 1, 0}, float3{0, 0, 1}};

// Points of the rotate ring: 73, the last equal to the first.
inline constexpr int ringPointCount = 73;
using RingPoints = std::array<std::optional<QPointF>, ringPointCount>;

// The camera frame and the view's size, taken once; cheap to make for every call.
class ViewGeometry {
public:
    ViewGeometry(const OrbitCamera& camera, double width, double height);

    std::optional<Ray> ray(QPointF point) const;
    std::optional<QPointF> project(float3 world) const;
    // The world length that covers 90 points on screen at that point's distance from the eye.
    float handleLength(float3 world) const;
    // The horizontal circle of `radius` about `centre`, projected point by point.
    RingPoints ringPoints(float3 centre, float radius) const;

    float3 eye() const { return m_eye; }
    float3 forward() const { return m_forward; }
    float3 right() const { return m_right; }
    float3 up() const { return m_up; }
    double width() const { return m_width; }
    double height() const { return m_height; }

private:
    float3 m_eye, m_forward, m_right, m_up;
    float m_h = 0;      // half-height of the image plane at distance 1
    float m_aspect = 1; // width / height
    double m_width = 0, m_height = 0;
};

// Where the ray meets the horizontal plane at height y, in front of its origin.
std::optional<float3> hitPlane(const Ray& ray, float y);

// The parameter t of the point c + t·e of the axis line nearest to the ray; none when the ray is
// too close to parallel to the axis.
std::optional<float> axisParameter(const Ray& ray, float3 c, float3 e);

// Distance from p to the segment a–b (a segment of zero length counts as its first point).
double segmentDistance(QPointF p, QPointF a, QPointF b);

bool isFinite(float3 v);

} // namespace kestrava
