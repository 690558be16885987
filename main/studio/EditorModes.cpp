#include "studio/EditorModes.h"

namespace kestrava {

std::optional<PreviewQuality> previewQualityFromRaw(int raw) {
    if (raw == 0) return PreviewQuality::draft;
    if (raw == 1) return PreviewQuality::full;
    return std::nullopt;
}

QString title(PreviewQuality q) {
    return q == PreviewQuality::draft ? QStringLiteral("Draft") : QStringLiteral("Full");
}

float renderScale(PreviewQuality q) { return q == PreviewQuality::draft ? 0.34f : 0.5f; }

std::optional<uint32_t> liveBounces(PreviewQuality q) {
    if (q == PreviewQuality::draft) return 3u;
    return std::nullopt;
}

QString rawValue(ScenePage p) {
    return p == ScenePage::environment ? QStringLiteral("Environment") : QStringLiteral("Camera");
}

std::optional<ScenePage> scenePageFromRaw(const QString& raw) {
    for (ScenePage p : allScenePages)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

QString icon(ScenePage p) {
    return p == ScenePage::environment ? QStringLiteral("globe.americas") : QStringLiteral("camera");
}

QString rawValue(GizmoMode m) {
    switch (m) {
    case GizmoMode::move:
        return QStringLiteral("Move");
    case GizmoMode::rotate:
        return QStringLiteral("Rotate");
    case GizmoMode::scale:
        return QStringLiteral("Scale");
    }
    return {};
}

std::optional<GizmoMode> gizmoModeFromRaw(const QString& raw) {
    for (GizmoMode m : allGizmoModes)
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

QString icon(GizmoMode m) {
    switch (m) {
    case GizmoMode::move:
        return QStringLiteral("arrow.up.and.down.and.arrow.left.and.right");
    case GizmoMode::rotate:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case GizmoMode::scale:
        return QStringLiteral("arrow.up.left.and.arrow.down.right");
    }
    return {};
}

QString key(GizmoMode m) {
    switch (m) {
    case GizmoMode::move:
        return QStringLiteral("W");
    case GizmoMode::rotate:
        return QStringLiteral("E");
    case GizmoMode::scale:
        return QStringLiteral("R");
    }
    return {};
}

} // namespace kestrava
