#include "studio/Ranges.h"

#include "studio/Conversions.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrava {

namespace {

constexpr Range reachRange{-studioReach, studioReach};

// Seen from the floor's own height the products stand on a line; a little above, the floor shows.
constexpr float kFloorClearance = 0.01f; // of the distance

// At most three significant digits, without trailing zeros: "0.05", "2.5", "120".
QString plain(double value) {
    QString text = QString::number(value, 'f', value >= 100 ? 0 : value >= 10 ? 1 : 2);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(u'.')) text.chop(1);
    }
    return text;
}

} // namespace

Range fovRange() { return {fovDeg(focalRange.upper), fovDeg(focalRange.lower)}; }

float3 withinReach(float3 point) {
    const auto one = [](float v) { return std::clamp(v, reachRange.lower, reachRange.upper); };
    return {one(point.x), one(point.y), one(point.z)};
}

bool withinReach(double coordinate) { return reachRange.holds(coordinate); }

float withinTurn(double degrees, AngleRange range) {
    if (!std::isfinite(degrees)) return 0;
    const double lowest = range == AngleRange::fromZero ? 0 : -360;
    double turned = degrees;
    if (!(degrees >= lowest && degrees <= 360)) {
        // Whole turns off; fmod is exact and keeps the sign of `degrees`.
        turned = std::fmod(degrees, 360.0);
        if (turned < lowest) turned += 360;
    }
    const float angle = float(turned);
    return angle == 0 ? 0.0f : angle; // −0 reads as 0
}

OrbitCamera held(OrbitCamera camera) {
    camera.target = withinReach(camera.target);
    camera.azimuthDeg = withinTurn(camera.azimuthDeg, AngleRange::eitherWay);
    camera.distance = Range{0, studioReach}.clamped(camera.distance);
    camera.elevationDeg = elevationRange.clamped(camera.elevationDeg);
    camera.fovDeg = fovRange().clamped(camera.fovDeg);
    return camera;
}

OrbitCamera keptAboveFloor(OrbitCamera camera, std::optional<float> floorY) {
    // Written so that a camera that is no number at all is left alone.
    if (!floorY || !(camera.position().y < *floorY)) return camera;
    const float lowest = *floorY + kFloorClearance * camera.distance;
    const float sine = std::clamp((lowest - camera.target.y) / camera.distance, -1.0f, 1.0f);
    camera.elevationDeg = elevationRange.clamped(std::asin(sine) * 180 / kPi);
    // Only a target under the floor leaves the eye there at the range's top.
    if (const float eye = camera.position().y; eye < *floorY) camera.target.y += lowest - eye;
    return camera;
}

StudioLight held(StudioLight light) {
    light.position = withinReach(light.position);
    light.size = lightSizeRange.clamped(light.size);
    light.aspect = Range{0, studioReach / light.size}.clamped(light.aspect);
    if (!(light.strength >= 0)) light.strength = 0;
    light.aimTurn = withinTurn(light.aimTurn, AngleRange::eitherWay);
    light.aimTilt = withinTurn(light.aimTilt, AngleRange::eitherWay);
    return light;
}

Shot held(Shot shot) {
    shot.camera = held(shot.camera);
    shot.look = held(shot.look);
    return shot;
}

QString lengthText(double metres) {
    if (metres < 1000) return plain(metres) + QStringLiteral(" m");
    const double km = metres / 1000;
    if (km < 1e6) return QLocale(QLocale::English).toString(std::round(km), 'f', 0) + QStringLiteral(" km");
    if (!(km < 1e15)) return QStringLiteral("more than a thousand trillion km");
    const std::pair<double, const char*> scales[] = {{1e12, "trillion"}, {1e9, "billion"}, {1e6, "million"}};
    for (const auto& [size, word] : scales)
        if (km >= size) return plain(km / size) + u' ' + QLatin1String(word) + QStringLiteral(" km");
    return {};
}

} // namespace kestrava
