/*
 * Converts between view points, whose y grows upwards, and world space for one camera pose. The
 * constructor copies the eye, basis and half-angle tangent, so an instance does not follow later
 * camera moves. ray() feeds the free functions hitPlane() and axisParameter(), while project()
 * goes the other way. Results that cannot be computed come back empty rather than as NaN or
 * infinity.
 */
#include "viewport/ViewGeometry.h"

#include <algorithm>
#include <cmath>

namespace kestrava {

bool isFinite(float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

ViewGeometry::ViewGeometry(const OrbitCamera& camera, double width, double height)
    : m_eye(camera.position()), m_width(width), m_height(height) {
    // The basis stays finite for a zero distance and at the poles.
    const OrbitCamera::Basis basis = camera.basis();
    m_forward = basis.forward;
    m_right = basis.right;
    m_up = basis.up;
    // Tangent of half the vertical field of view: 90 degrees gives 1.
    m_h = std::tan(camera.fovDeg * kPi / 360.0f);
    m_aspect = float(width / height);
}

std::optional<Ray> ViewGeometry::ray(QPointF point) const {
    if (!(m_width > 0) || !(m_height > 0)) return std::nullopt;
    const float x = 2 * float(point.x() / m_width) - 1;
    const float y = 2 * float(point.y() / m_height) - 1;
    const float3 d = m_forward + m_right * (m_h * x * m_aspect) + m_up * (m_h * y);
    const float len = length(d);
    if (!(len > 0)) return std::nullopt;
    const Ray r{m_eye, d / len};
    if (!isFinite(r.origin) || !isFinite(r.direction)) return std::nullopt;
    return r;
}

std::optional<QPointF> ViewGeometry::project(float3 world) const {
    const float3 v = world - m_eye;
    const float depth = dot(v, m_forward);
    // Written as a negated comparison so that NaN is rejected along with points behind the eye.
    if (!(depth > 0.001f)) return std::nullopt;
    const float sx = dot(v, m_right) / (depth * m_h * m_aspect);
    const float sy = dot(v, m_up) / (depth * m_h);
    const QPointF p(double((sx + 1) * 0.5f) * m_width, double((sy + 1) * 0.5f) * m_height);
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return std::nullopt;
    return p;
}

float ViewGeometry::handleLength(float3 world) const {
    if (!(m_height > 0)) return 0.3f;
    // World length that spans 90 points at this distance: distance 5, m_h 0.5 and height 900 give
    // 0.5.
    const float l = float(2 * double(length(world - m_eye)) * double(m_h) * 90 / m_height);
    return std::isfinite(l) ? l : 0.3f;
}

RingPoints ViewGeometry::ringPoints(float3 centre, float radius) const {
    RingPoints points;
    for (int i = 0; i < ringPointCount; ++i) {
        const float theta = float(i) / 72 * 2 * kPi;
        points[size_t(i)] =
            project({centre.x + radius * std::sin(theta), centre.y, centre.z + radius * std::cos(theta)});
    }
    return points;
}

std::optional<float3> hitPlane(const Ray& ray, float y) {
    if (!(std::fabs(ray.direction.y) > 0.00001f)) return std::nullopt;
    const float t = (y - ray.origin.y) / ray.direction.y;
    if (!(t > 0)) return std::nullopt;
    const float3 hit = ray.origin + ray.direction * t;
    if (!isFinite(hit)) return std::nullopt;
    return hit;
}

// Parameter t of the point c + t * e nearest the ray. Both directions must have unit length, or
// den is wrong. A ray nearly parallel to e has no stable answer and gives nothing.
std::optional<float> axisParameter(const Ray& ray, float3 c, float3 e) {
    const float k = dot(ray.direction, e);
    const float den = 1 - k * k;
    if (!(den > 0.0001f)) return std::nullopt;
    const float3 w = c - ray.origin;
    const float t = (k * dot(ray.direction, w) - dot(e, w)) / den;
    if (!std::isfinite(t)) return std::nullopt;
    return t;
}

double segmentDistance(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    double t = 0;
    // Clamping measures to an end beyond the segment; a zero-length segment measures to a.
    if (len2 > 0) t = std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0);
    const QPointF d = p - (a + ab * t);
    return std::hypot(d.x(), d.y());
}

} // namespace kestrava
