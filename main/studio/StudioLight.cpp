/*
 * Converts a studio light between the forms it is needed in: the angles a user edits, a direction
 * vector, the packed record the renderer reads, and JSON. make places a new light and uses aimAt
 * to turn a target into angles; gpu uses aim to turn the angles back into a direction. Writing and
 * reading JSON share the same keys and kind names, so a change to one side needs the same change
 * to the other. Reading throws at the first value that is missing or of the wrong type.
 */
#include "studio/StudioLight.h"

#include "studio/Conversions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kestrava {

namespace {

float degrees(float r) { return r * 180.0f / kPi; }

// A float as the double that prints with the float's shortest digits.
nlohmann::json number(float v) {
    if (!std::isfinite(v)) return nullptr; // JSON has no such number; decoding refuses null
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    // The float 0.1 prints as "0.1" and is read back as the double 0.1, so the file shows 0.1 and
    // not 0.10000000149011612.
    return std::stod(std::string(buf, end));
}

nlohmann::json vector3(float3 v) { return nlohmann::json::array({number(v.x), number(v.y), number(v.z)}); }

// Messages name a key in words: "its cone is missing".
const nlohmann::json& required(const nlohmann::json& record, const char* key, const char* words) {
    // The result refers into the record, which must outlive it.
    const auto it = record.find(key);
    if (it == record.end()) throw std::invalid_argument(std::string("its ") + words + " is missing");
    return *it;
}

float floatValue(const nlohmann::json& record, const char* key, const char* words) {
    const nlohmann::json& v = required(record, key, words);
    if (!v.is_number()) throw std::invalid_argument(std::string("its ") + words + " is not a number");
    return v.get<float>();
}

float3 vectorValue(const nlohmann::json& record, const char* key, const char* words) {
    const nlohmann::json& v = required(record, key, words);
    if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number())
        throw std::invalid_argument(std::string("its ") + words + " is not three numbers");
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

std::string textValue(const nlohmann::json& record, const char* key, const char* words) {
    const nlohmann::json& v = required(record, key, words);
    if (!v.is_string()) throw std::invalid_argument(std::string("its ") + words + " is not text");
    return v.get<std::string>();
}

} // namespace

// These words are also what lightToJSON writes and lightKindFromRaw looks for, so changing one
// makes saved lights of that kind unreadable.
QString rawValue(StudioLight::Kind k) {
    switch (k) {
    case StudioLight::Kind::area:
        return QStringLiteral("Area");
    case StudioLight::Kind::spot:
        return QStringLiteral("Spot");
    case StudioLight::Kind::point:
        return QStringLiteral("Point");
    }
    return {};
}

std::optional<StudioLight::Kind> lightKindFromRaw(const QString& raw) {
    for (StudioLight::Kind k : allLightKinds)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

QString icon(StudioLight::Kind k) {
    switch (k) {
    case StudioLight::Kind::area:
        return QStringLiteral("rectangle.inset.filled");
    case StudioLight::Kind::spot:
        return QStringLiteral("light.recessed");
    case StudioLight::Kind::point:
        return QStringLiteral("lightbulb");
    }
    return {};
}

QString StudioLight::name() const { return rawValue(kind) + QStringLiteral(" light"); }

// Gives a unit vector. Turn 0 and tilt 0 look along -z, a turn of 90 looks along +x, and a tilt of
// 90 looks straight down.
float3 StudioLight::aim() const {
    const float theta = radians(aimTurn), phi = radians(aimTilt);
    return {std::sin(theta) * std::cos(phi), -std::sin(phi), -std::cos(theta) * std::cos(phi)};
}

// The inverse of aim: a target 1 m below and 1 m further along -z gives tilt 45 and turn 0.
void StudioLight::aimAt(float3 target) {
    const float3 d = target - position;
    const float distance = length(d);
    // A target at the light itself has no direction, so the old aim stays. Written with the
    // negation, the test turns away a NaN distance too.
    if (!(distance > 0.0001f)) return;
    const float3 n = d / distance;
    // Rounding can push the component slightly past 1, where asin would give NaN.
    aimTilt = degrees(std::asin(std::clamp(-n.y, -1.0f, 1.0f)));
    aimTurn = degrees(std::atan2(n.x, -n.z));
}

GPULight StudioLight::gpu() const {
    GPULight g{};
    const float3 lin = srgbToLinear(color);
    // The flag is inverted: 1 marks a light that casts no shadow.
    const float shadowFlag = castShadow ? 0.0f : 1.0f;
    g.color = float4(lin * strength, 0);
    switch (kind) {
    case Kind::area: {
        const float3 n = aim();
        // Right and up span the rectangle at right angles to the aim. The cross product with the
        // world's up vanishes when the aim is vertical, and normalizing it would then divide by
        // zero, hence the fixed x axis.
        float3 right = cross(n, float3(0, 1, 0));
        if (length(right) < 0.0001f) right = float3(1, 0, 0); // pointing straight up or down
        right = normalize(right);
        const float3 up = normalize(cross(right, n));
        g.a = float4(position, rawValue(LightType::rect));
        g.b = float4(n, 0);
        g.c = float4(0, 0, 0, shadowFlag);
        // The record holds half extents: size is the full width and size times aspect the full
        // height, so size 2 with aspect 0.5 gives 1 and 0.5.
        g.d = float4(right * (size / 2), 0);
        g.e = float4(up * (size * aspect / 2), 0);
        break;
    }
    case Kind::spot:
        g.a = float4(position, rawValue(LightType::spot));
        g.b = float4(aim(), 2);
        // Cosines of the cone's angle and of a smaller inner one. A cone of 35 with softness 0.4
        // has its inner angle at 21, giving about 0.819 and 0.934; softness 0 makes the two equal.
        g.c = float4(std::cos(radians(coneDeg)), std::cos(radians(coneDeg * (1 - softness))), 0, shadowFlag);
        g.e = float4(0, 0, 0, size / 2);
        break;
    case Kind::point:
        g.a = float4(position, rawValue(LightType::point));
        g.b = float4(0, 0, 0, 2);
        g.c = float4(0, 0, 0, shadowFlag);
        g.e = float4(0, 0, 0, size / 2);
        break;
    }
    return g;
}

StudioLight StudioLight::make(Kind kind, float3 centre, float radius) {
    // The distance grows with what is lit but has a floor: radius 1 gives 2.5, while radius 0.2
    // would give 0.5 and is raised to 1.2.
    const float reach = std::max(2.5f * radius, 1.2f);
    StudioLight light;
    light.id = QUuid::createUuid();
    light.kind = kind;
    light.position = {centre.x - 0.6f * reach, centre.y + 0.9f * reach + 0.5f, centre.z + 0.8f * reach};
    light.aimTurn = 0;
    light.aimTilt = 35;
    light.color = {1, 1, 1};
    light.strength = kind == Kind::spot ? 15 : 5;
    light.size = kind == Kind::area ? 1.0f : 0.1f;
    light.aspect = 1;
    light.coneDeg = 35;
    light.softness = 0.4f;
    light.castShadow = true;
    // Replaces the turn and tilt set above. For a centre at the origin and radius 1 the light
    // stands at (-1.5, 2.75, 2), which gives a turn of about 36.9 and a tilt of about 44.4.
    light.aimAt({centre.x, centre.y + 0.3f, centre.z});
    return light;
}

nlohmann::json lightToJSON(const StudioLight& l) {
    nlohmann::json j;
    j["id"] = l.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    j["kind"] = rawValue(l.kind).toStdString();
    j["position"] = vector3(l.position);
    j["aimTurn"] = number(l.aimTurn);
    j["aimTilt"] = number(l.aimTilt);
    j["color"] = vector3(l.color);
    j["strength"] = number(l.strength);
    j["size"] = number(l.size);
    j["aspect"] = number(l.aspect);
    j["coneDeg"] = number(l.coneDeg);
    j["softness"] = number(l.softness);
    j["castShadow"] = l.castShadow;
    return j;
}

// Every key is required, and the messages are worded to follow on from a caller's own text.
// Numbers are checked for type but not for range; StudioModel holds lights to their ranges when it
// stores them.
StudioLight lightFromJSON(const nlohmann::json& j) {
    if (!j.is_object()) throw std::invalid_argument("it is not an object");
    StudioLight l;
    l.id = QUuid::fromString(QString::fromStdString(textValue(j, "id", "identifier")));
    // fromString reports text it cannot read by returning a null id.
    if (l.id.isNull()) throw std::invalid_argument("its identifier is not a UUID");
    const std::optional<StudioLight::Kind> kind =
        lightKindFromRaw(QString::fromStdString(textValue(j, "kind", "kind")));
    if (!kind) throw std::invalid_argument("its kind is not Area, Spot or Point");
    l.kind = *kind;
    l.position = vectorValue(j, "position", "position");
    l.aimTurn = floatValue(j, "aimTurn", "aim turn");
    l.aimTilt = floatValue(j, "aimTilt", "aim tilt");
    l.color = vectorValue(j, "color", "colour");
    l.strength = floatValue(j, "strength", "strength");
    l.size = floatValue(j, "size", "size");
    l.aspect = floatValue(j, "aspect", "aspect");
    l.coneDeg = floatValue(j, "coneDeg", "cone");
    l.softness = floatValue(j, "softness", "edge softness");
    const nlohmann::json& shadow = required(j, "castShadow", "shadow switch");
    if (!shadow.is_boolean()) throw std::invalid_argument("its shadow switch is not true or false");
    l.castShadow = shadow.get<bool>();
    return l;
}

} // namespace kestrava
