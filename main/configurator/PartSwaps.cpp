/*
 * Turns the picked variants' "part_swaps" into swaps holding models and their instances, then
 * moves single instances by the "copy_shifts" of other options' picks. activeSwaps collects the
 * swaps first and shifts them in a later pass, so a shift may name an instance from an option
 * further down the pick list. hiddenCopies tells it which instances to leave out. Rotations stay
 * X-Y-Z degrees in double precision and become quaternions just to be combined; placement makes
 * the final float matrix.
 */
#include "configurator/PartSwaps.h"

#include "JsonValues.h"
#include "LogicObjects.h"

#include "modelreading/GLBOverrides.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace kestrava::ConfigResolver {

namespace {

using Vec = std::array<double, 3>;

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

// An array of exactly three numbers (or strings that read as numbers), all finite.
std::optional<Vec> dvec(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    if (!value.isArray() || a.size() != 3) return std::nullopt;
    Vec v;
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> n = json::finiteNumber(a[i]);
        // One bad element voids the whole vector: [1, "x", 3] gives no value, and the caller's
        // default stands in for all three numbers.
        if (!n) return std::nullopt;
        v[size_t(i)] = *n;
    }
    return v;
}

// qX·qY·qZ: the rotation whose matrix is Rx·Ry·Rz, as eulerXYZ builds it.
Quat quat(const Vec& degrees) {
    // Quaternions use half angles: (90, 0, 0) gives x = sin 45° = 0.707 and w = cos 45° = 0.707.
    const double toHalfRadians = std::numbers::pi / 180 * 0.5;
    const double sx = std::sin(degrees[0] * toHalfRadians), cx = std::cos(degrees[0] * toHalfRadians);
    const double sy = std::sin(degrees[1] * toHalfRadians), cy = std::cos(degrees[1] * toHalfRadians);
    const double sz = std::sin(degrees[2] * toHalfRadians), cz = std::cos(degrees[2] * toHalfRadians);
    return {sx * cy * cz + cx * sy * sz, cx * sy * cz - sx * cy * sz, cx * cy * sz + sx * sy * cz,
            cx * cy * cz - sx * sy * sz};
}

// The Hamilton product p·q: q's rotation first, then p's.
Quat operator*(const Quat& p, const Quat& q) {
    return {p.w * q.x + q.w * p.x + (p.y * q.z - p.z * q.y), p.w * q.y + q.w * p.y + (p.z * q.x - p.x * q.z),
            p.w * q.z + q.w * p.z + (p.x * q.y - p.y * q.x), p.w * q.w - (p.x * q.x + p.y * q.y + p.z * q.z)};
}

// The Euler angles (degrees, X-Y-Z) of a quaternion; the inverse of quat.
Vec euler(const Quat& q) {
    const double s = 2 * (q.x * q.z + q.y * q.w);
    double ax = 0, az = 0;
    // Within about 0.026 degrees of ±90 in Y, the X and Z turns share one axis and cannot be told
    // apart. az then stays 0 and ax takes both: (30, 90, 20) comes back as (50, 90, 0), the same
    // rotation.
    if (std::fabs(s) < 0.9999999) {
        ax = std::atan2(2 * (q.x * q.w - q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y));
        az = std::atan2(2 * (q.z * q.w - q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z));
    } else { // gimbal lock, or not a number
        ax = std::atan2(2 * (q.y * q.z + q.x * q.w), 1 - 2 * (q.x * q.x + q.z * q.z));
    }
    // Rounding can carry s just past ±1, where asin has no result, hence the clamp.
    const double ay = std::asin(std::isnan(s) ? s : std::clamp(s, -1.0, 1.0));
    const double toDegrees = 180 / std::numbers::pi;
    return {ax * toDegrees, ay * toDegrees, az * toDegrees};
}

QSet<QString> nameSet(const QJsonValue& value) {
    const QStringList names = json::strings(value);
    return QSet<QString>(names.begin(), names.end());
}

Swap::Instance instanceOf(const QJsonObject& object) {
    Swap::Instance instance;
    instance.id = ConfigOption::idString(object.value(QLatin1String("id")));
    const QJsonObject t = json::object(object, "transform");
    Swap::Transform& transform = instance.transform;
    // Position, rotation and scale fall back separately, so an unreadable rotation does not lose a
    // good position.
    transform.pos = dvec(t.value(QLatin1String("position"))).value_or(transform.pos);
    transform.rot = dvec(t.value(QLatin1String("rotation"))).value_or(transform.rot);
    transform.scale = dvec(t.value(QLatin1String("scale"))).value_or(transform.scale);
    const QJsonObject visibility = json::object(object, "visibility");
    instance.hide = nameSet(visibility.value(QLatin1String("hide")));
    instance.show = nameSet(visibility.value(QLatin1String("show")));
    return instance;
}

std::optional<Swap::Model> modelOf(const QJsonObject& object, const KestravaConfig& config,
                                   const QSet<QString>& hiddenIds) {
    const std::optional<QUrl> url = config.storageURL(object.value(QLatin1String("model_url")).toString());
    if (!url) return std::nullopt;
    Swap::Model model{*url, {}};
    QList<QJsonObject> instances =
        json::objectArray(object.value(QLatin1String("instances"))).value_or(QList<QJsonObject>());
    // A model without listed instances still appears once, with the default transform. Rules and
    // shifts can address that copy as "__default__".
    if (instances.isEmpty()) instances = {QJsonObject{{QStringLiteral("id"), QStringLiteral("__default__")}}};
    for (const QJsonObject& i : instances) {
        Swap::Instance instance = instanceOf(i);
        if (!hiddenIds.contains(instance.id)) model.instances.append(std::move(instance));
    }
    // An empty list was filled above, so reaching this with none means that the rules hid every
    // instance.
    if (model.instances.isEmpty()) return std::nullopt;
    return model;
}

// Text of a shift's id; a missing key or null voids the shift.
std::optional<QString> shiftId(const QJsonObject& shift, const char* key) {
    const QJsonValue value = shift.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return ConfigOption::idString(value);
}

// The zero character keeps the parts apart: without it, "a" + "bc" and "ab" + "c" would give the
// same key.
QString shiftKey(const QString& config, const QString& variant, const QString& instance) {
    return config + QChar(0) + variant + QChar(0) + instance;
}

void applyShift(Swap::Transform& t, const QJsonObject& shift) {
    const Vec dp = dvec(shift.value(QLatin1String("position"))).value_or(Vec{0, 0, 0});
    const Vec dr = dvec(shift.value(QLatin1String("rotation"))).value_or(Vec{0, 0, 0});
    const Vec ds = dvec(shift.value(QLatin1String("scale"))).value_or(Vec{1, 1, 1});
    for (size_t i = 0; i < 3; ++i) {
        t.pos[i] += dp[i]; // in model space: the instance's rotation does not turn the offset
        t.scale[i] *= ds[i];
    }
    // Euler angles cannot simply be added across axes: a shift of (0, 0, 90) on an instance at
    // (90, 0, 0) gives (90, 90, 0), not (90, 0, 90).
    t.rot = euler(quat(dr) * quat(t.rot)); // the shift turns after the instance's own rotation
}

} // namespace

// A copy named by a "SHOW" rule is hidden until at least one such rule matches; a matching "HIDE"
// rule hides it whatever the others say. With two "SHOW" rules for "a", one match is enough to
// show it. The logic's mode plays no part here.
QSet<QString> hiddenCopies(const QJsonObject& variant, const PickList& picks) {
    QSet<QString> hidden, showTargets, matchedShows;
    for (const QJsonObject& rule : logic::activeRules(variant.value(QLatin1String("conditionalLogic")))) {
        if (!logic::hasString(rule, "targetType", "COPIES")) continue;
        const bool show = logic::hasString(rule, "copyAction", "SHOW");
        if (!show && !logic::hasString(rule, "copyAction", "HIDE")) continue;
        QStringList ids;
        for (const QJsonValue& id : rule.value(QLatin1String("targetCopies")).toArray())
            if (id.isString() && !id.toString().isEmpty()) ids.append(id.toString());
        if (ids.isEmpty()) continue;
        const bool matches = ruleMatches(rule, picks);
        for (const QString& id : ids) {
            if (show) showTargets.insert(id);
            if (show && matches) matchedShows.insert(id);
            if (!show && matches) hidden.insert(id);
        }
    }
    return hidden | (showTargets - matchedShows);
}

QList<Swap> activeSwaps(const KestravaConfig& config, const PickList& picks) {
    QList<Swap> swaps;
    for (const PickEntry& entry : picks)
        for (const QJsonObject& variant : entry.variants) {
            const QJsonObject partSwaps = json::object(json::object(variant, "model_changes"), "part_swaps");
            QList<QJsonObject> models;
            for (const QJsonObject& m :
                 json::objectArray(partSwaps.value(QLatin1String("models"))).value_or(QList<QJsonObject>()))
                if (!m.value(QLatin1String("model_url")).toString().isEmpty()) models.append(m);
            // Without a model that names a URL there is no swap at all, so the variant's target
            // nodes are not hidden either.
            if (models.isEmpty()) continue;
            const QSet<QString> hiddenIds = hiddenCopies(variant, picks);
            Swap swap;
            swap.configId = entry.optionId;
            swap.variantId = ConfigOption::idString(variant.value(QLatin1String("id")));
            swap.targets = json::strings(partSwaps.value(QLatin1String("target_nodes")));
            for (const QJsonObject& m : models)
                if (auto model = modelOf(m, config, hiddenIds)) swap.models.append(std::move(*model));
            swaps.append(std::move(swap)); // even without models: its targets are still hidden
        }

    QHash<QString, QJsonObject> shifts; // the first shift of each key wins
    // Pick order, then variant order, then array order decides which shift is first; later ones
    // for the same instance are dropped, not added up.
    for (const PickEntry& entry : picks)
        for (const QJsonObject& variant : entry.variants)
            for (const QJsonObject& shift :
                 json::objectArray(json::object(variant, "model_changes").value(QLatin1String("copy_shifts")))
                     .value_or(QList<QJsonObject>())) {
                const auto c = shiftId(shift, "config_id"), v = shiftId(shift, "variant_id"),
                           i = shiftId(shift, "instance_id");
                if (!c || !v || !i || *c == entry.optionId) continue; // never its own option's instances
                const QString key = shiftKey(*c, *v, *i);
                if (!shifts.contains(key)) shifts.insert(key, shift);
            }
    if (shifts.isEmpty()) return swaps;
    for (Swap& swap : swaps)
        for (Swap::Model& model : swap.models)
            for (Swap::Instance& instance : model.instances) {
                // The key has no model in it, so instances that share an id across the swap's
                // models all take the same shift.
                const auto found = shifts.constFind(shiftKey(swap.configId, swap.variantId, instance.id));
                if (found != shifts.cend()) applyShift(instance.transform, *found);
            }
    return swaps;
}

// Scale acts first, then rotation, then translation, so the position is neither turned nor scaled.
// Reordering the factors would move every rotated or scaled copy that has an offset.
float4x4 placement(const Swap::Transform& t) {
    const auto f = [](const std::array<double, 3>& v) { return float3(float(v[0]), float(v[1]), float(v[2])); };
    return float4x4::translation(f(t.pos)) * eulerXYZ(f(t.rot)) * float4x4::scale(f(t.scale));
}

} // namespace kestrava::ConfigResolver
