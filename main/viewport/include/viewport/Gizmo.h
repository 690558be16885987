// The transform gizmo on the selection: where it sits, which of its handles lies under a point of
// the view, and the colours its handles are drawn in.
#pragma once

#include "kestrava/Math.h"
#include "studio/EditorModes.h"
#include "viewport/ViewGeometry.h"

#include <QColor>
#include <QPointF>
#include <QUuid>

#include <array>
#include <optional>

namespace kestrava {

class StudioModel;

// What the gizmo moves: one light, or (without one) the selected products.
struct GizmoTarget {
    std::optional<QUuid> light;
    bool operator==(const GizmoTarget&) const = default;
};

// A grabbable part of the gizmo: the arrow (or square) of one axis, or the rotate ring.
struct Handle {
    enum class Kind { axis, ring };
    Kind kind = Kind::axis;
    int axis = 0; // 0, 1, 2 for X, Y, Z; unused for the ring

    static Handle onAxis(int axis) { return {Kind::axis, axis}; }
    static Handle ring() { return {Kind::ring, 0}; }
    bool operator==(const Handle&) const = default;
};

struct Gizmo {
    GizmoTarget target;
    float3 origin;
    GizmoMode mode = GizmoMode::move;
};

// Handles shorter than this on screen point at the viewer and cannot be grabbed.
inline constexpr double minHandlePoints = 12;
// How near the pointer must come to a handle, in points.
inline constexpr double handleTolerance = 8;

// The gizmo of the current selection: a selected light always gets move handles at its
// position; otherwise the centre of the selected products' combined world bounds with the
// chosen `tool`. None when nothing the renderer has is selected.
std::optional<Gizmo> gizmoFor(const StudioModel& model, GizmoMode tool);

// The handle within reach of `point`, the nearest winning and X before Y before Z on a tie.
// `pivot` and `ringRadius` place the rotate ring.
std::optional<Handle> handleAt(const ViewGeometry& view, const Gizmo& gizmo, QPointF point, float3 pivot,
                               float ringRadius);

// Colours of the X, Y and Z handles, and of the handle under the pointer or being dragged.
const std::array<QColor, 3>& axisColors();
QColor activeColor();

} // namespace kestrava
