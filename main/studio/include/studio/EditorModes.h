// The small choices the editor's controls switch between: live-view quality, the inspector page
// shown when nothing is selected, and the viewport's transform tool.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kestrava {

enum class PreviewQuality : int { draft = 0, full = 1 };
inline constexpr std::array<PreviewQuality, 2> allPreviewQualities{PreviewQuality::draft, PreviewQuality::full};
std::optional<PreviewQuality> previewQualityFromRaw(int raw);
QString title(PreviewQuality q);
// Factor the live viewport applies to its drawable size.
float renderScale(PreviewQuality q);
// Bounces while the picture changes; none means the model's full bounce count.
std::optional<uint32_t> liveBounces(PreviewQuality q);

enum class ScenePage { environment, camera };
inline constexpr std::array<ScenePage, 2> allScenePages{ScenePage::environment, ScenePage::camera};
QString rawValue(ScenePage p);
std::optional<ScenePage> scenePageFromRaw(const QString& raw);
QString icon(ScenePage p);

enum class GizmoMode { move, rotate, scale };
inline constexpr std::array<GizmoMode, 3> allGizmoModes{GizmoMode::move, GizmoMode::rotate, GizmoMode::scale};
QString rawValue(GizmoMode m);
std::optional<GizmoMode> gizmoModeFromRaw(const QString& raw);
QString icon(GizmoMode m);
// The shortcut letter the gizmo bar shows.
QString key(GizmoMode m);

} // namespace kestrava
