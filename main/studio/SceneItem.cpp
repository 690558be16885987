/*
 * Describes one product in the scene: its measured bounds, its name, the primitive it may stand
 * for, and its placement as a matrix. productInfo copies the bounds from a loaded model and
 * refuses one that is too large. SceneItem::transform later uses those same bounds to stand the
 * product on its position, so the bounds must belong to the model at the item's URL.
 */
#include "studio/SceneItem.h"

#include "studio/Ranges.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

// The primitive a file stands for: it lies in a "primitives-…" folder and is named after the
// primitive's title, exactly.
std::optional<Primitive> primitiveOf(const QUrl& url, bool stagesOnly) {
    const QFileInfo file(url.path(QUrl::FullyDecoded));
    if (!file.dir().dirName().startsWith(QLatin1String("primitives-"))) return std::nullopt;
    // Only the last suffix is dropped, so "a.b.glb" is compared as "a.b".
    const QString base = file.completeBaseName();
    for (Primitive p : stagesOnly ? Primitive::stages() : Primitive::allCases())
        if (base == QString::fromUtf8(p.title().data(), qsizetype(p.title().size()))) return p;
    return std::nullopt;
}

} // namespace

// what() reads "it is …", while about() puts a subject of the caller's choice before the same
// predicate.
ModelSizeError::ModelSizeError(const QString& predicate)
    : std::runtime_error(("it " + predicate).toStdString()), m_predicate(predicate) {}

QString ModelSizeError::about(const QString& subject) const { return subject + u' ' + m_predicate; }

ProductInfo productInfo(const LoadedScene& scene) {
    ProductInfo info;
    for (const std::string& v : scene.variants) info.variants.append(QString::fromStdString(v));
    info.boundsMin = scene.boundsMin;
    info.boundsMax = scene.boundsMax;
    // Where the model lies in its own space does not matter: a product stands by its bounds.
    double across = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const double lo = scene.boundsMin[axis], hi = scene.boundsMax[axis];
        if (!(lo <= hi)) continue; // a model without geometry has no bounds to measure
        // The longest side decides: a model of 2 by 1 by 3 measures 3 across.
        across = std::max(across, hi - lo);
    }
    if (across > modelReach)
        throw ModelSizeError(QStringLiteral("is %1 across, and the studio frames and lights models up to %2 across")
                                 .arg(lengthText(across), lengthText(modelReach)));
    return info;
}

QString SceneItem::name() const {
    // A configured product's title wins, then the item's own title, then the file name without its
    // last suffix.
    if (configured && configured->config) return configured->config->title();
    if (title) return *title;
    return QFileInfo(url.path(QUrl::FullyDecoded)).completeBaseName();
}

bool SceneItem::isStage() const { return primitiveOf(url, true).has_value(); }

std::optional<Primitive> SceneItem::primitive() const { return primitiveOf(url, false); }

float4x4 SceneItem::transform() const {
    const float theta = rotation * kPi / 180.0f;
    const float s = scale, c = std::cos(theta), n = std::sin(theta);
    const float cx = (info.boundsMin.x + info.boundsMax.x) / 2;
    const float cz = (info.boundsMin.z + info.boundsMax.z) / 2;
    const float minY = info.boundsMin.y;
    // Scales, turns about the vertical axis, then moves the bottom centre of the bounds onto
    // position. With scale 2, a turn of 90 degrees, cx 1, cz 0, minY -0.5 and position at the
    // origin, the translation is (0, 1, 2); the bottom centre (1, -0.5, 0) turns and scales to (0,
    // -1, -2) and so lands on the origin.
    return float4x4::columns(
        {s * c, 0, -s * n, 0}, {0, s, 0, 0}, {s * n, 0, s * c, 0},
        {position.x - s * (cx * c + cz * n), position.y - s * minY, position.z + s * (cx * n - cz * c), 1});
}

} // namespace kestrava
