// An added light (softbox, spot or point), how it is placed and aimed, and its GPU record.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/records/GPULight.h"

#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>

namespace kestrava {

struct StudioLight {
    enum class Kind { area, spot, point };

    QUuid id;
    Kind kind = Kind::area;
    float3 position;
    float aimTurn = 0;     // degrees about the vertical axis
    float aimTilt = 0;     // degrees downwards
    float3 color{1, 1, 1}; // sRGB
    float strength = 5;
    float size = 1;   // metres: an area light's width; spot and point lights get half of it as radius
    float aspect = 1; // an area light's height as a multiple of its width
    float coneDeg = 35;
    float softness = 0.4f; // the fraction of the cone over which a spot light fades
    bool castShadow = true;

    // "Area light", "Spot light", "Point light".
    QString name() const;
    // The unit direction of the light's axis: along −Z at angles 0, downwards for a positive tilt.
    float3 aim() const;
    // Turns the axis from `position` towards `target`; a target closer than 0.0001 changes nothing.
    void aimAt(float3 target);
    // The record the renderer's light buffer holds.
    GPULight gpu() const;

    // A new light of this kind above and in front of products around `centre`, aimed at them.
    static StudioLight make(Kind kind, float3 centre, float radius);

    bool operator==(const StudioLight&) const = default;
};

inline constexpr std::array<StudioLight::Kind, 3> allLightKinds{StudioLight::Kind::area, StudioLight::Kind::spot,
                                                                StudioLight::Kind::point};
QString rawValue(StudioLight::Kind k); // "Area", "Spot", "Point"
std::optional<StudioLight::Kind> lightKindFromRaw(const QString& raw);
QString icon(StudioLight::Kind k);

// The keyed form kept in scene files: a JSON object with exactly the keys "id", "kind",
// "position", "aimTurn", "aimTilt", "color", "strength", "size", "aspect", "coneDeg", "softness"
// and "castShadow"; a number that is not finite is null. Decoding requires every key, ignores
// unknown ones, and throws std::invalid_argument saying in words what is wrong ("its cone is
// missing").
nlohmann::json lightToJSON(const StudioLight& light);
StudioLight lightFromJSON(const nlohmann::json& json);

} // namespace kestrava
