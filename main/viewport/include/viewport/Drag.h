// The gestures of the live view's pointer and what each drag event makes of them: the placements
// of the selected products, a light's position, or the camera. Every event recomputes from the
// values taken at the press, never step by step, so a gesture cannot drift.
#pragma once

#include "kestrava/Math.h"
#include "renderer/OrbitCamera.h"
#include "studio/SceneItem.h"
#include "studio/StudioLight.h"
#include "studio/StudioModel.h"
#include "viewport/Gizmo.h"
#include "viewport/ViewGeometry.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <variant>

namespace kestrava {

// The placements of the dragged products at the press, by product id. The first entry is the
// reference product of a gesture's readout.
using Starts = std::map<QUuid, StudioModel::Placement>;

// Sliding the selected products on the horizontal plane by their surface; `grab` is the point
// under the pointer at the press.
struct MoveDrag {
    float3 grab;
    Starts starts;
};
// Turning the selected products about the vertical axis through `pivot` (the rotate ring).
struct TurnDrag {
    float3 pivot;
    float startAngle = 0; // radians
    Starts starts;
};
// Sliding a light on the horizontal plane through it.
struct LightDrag {
    QUuid id;
    float3 grab;
    float3 start;
};
// Moving along one gizmo axis; `t0` is the axis parameter at the press, `start` the light's
// position (zero for products).
struct AxisDrag {
    GizmoTarget target;
    int axis = 0;
    float3 origin;
    float t0 = 0;
    float3 start;
    Starts starts;
};
// Scaling the selected products uniformly about `pivot` by dragging an axis handle.
struct ScaleDrag {
    int axis = 0;
    float3 origin;
    float t0 = 1;
    float3 pivot;
    Starts starts;
};
// Rubber-band selection from the press point (view points, y up).
struct BoxDrag {
    QPointF from;
};
struct NoDrag {};
struct OrbitDrag {};
struct PanDrag {};

using Drag = std::variant<NoDrag, MoveDrag, TurnDrag, LightDrag, AxisDrag, ScaleDrag, BoxDrag, OrbitDrag, PanDrag>;

// A press on a gizmo handle: the drag it starts, or none when the press cannot start one (the
// ray misses the ring's plane or runs along the axis, or the light has gone). `pivot` is the
// selection's pivot, `starts` the selected products' placements now, `light` the target light's
// position when the gizmo is a light's.
std::optional<Drag> beginHandleDrag(const ViewGeometry& view, const Gizmo& gizmo, Handle handle, QPointF point,
                                    float3 pivot, const Starts& starts, std::optional<float3> light);

// The products placed about `pivot`: scaled by `factor`, turned by `turn` degrees, then moved by
// `offset` (the arguments of StudioModel::placeGroup).
struct GroupPlacement {
    float3 pivot;
    float3 offset;
    float turn = 0;
    float factor = 1;
};
struct LightPlacement {
    QUuid id;
    float3 position;
};
using DragEdit = std::variant<std::monostate, GroupPlacement, LightPlacement>;

// What one drag event of a move, turn, light, axis or scale drag does with the pointer's ray;
// nothing when there is no ray or it gives no answer (parallel to the plane or the axis).
DragEdit dragEdit(const Drag& drag, const std::optional<Ray>& ray, bool shift);

// Rounds to a multiple of `step`, halves away from zero.
float snap(float value, float step);
// Shift snapping of a turn in degrees: a single product's own rotation lands on a multiple of
// 15°, a group turns in steps of 15°.
float snapTurn(float turn, bool shift, const Starts& starts);
// Shift snapping of a scale factor: a single product's own scale lands on a multiple of 0.05,
// a group's factor does; never below 0.05.
float snapFactor(float factor, bool shift, const Starts& starts);

// Camera gestures; deltas in points, y up. A change that would make the camera non-finite is
// dropped.
void orbit(OrbitCamera& camera, float dx, float dy);
void pan(OrbitCamera& camera, float dx, float dy, double viewHeight);
// Zooming stops `farthest` metres from the target going out (farthestZoom) and 0.05 m going in.
void zoom(OrbitCamera& camera, float deltaY, bool precise, float farthest);
void pinch(OrbitCamera& camera, float magnification, float farthest);
// How far zooming out takes the camera from its target: until the products, whose bounding sphere
// is `centre` and `radius`, span a tenth of the view's height, from a target as far from them as
// it now is. A camera already farther off (a shot's or a file's view) keeps its distance, and the
// studio's reach bounds it all.
float farthestZoom(const OrbitCamera& camera, float3 centre, float radius);

// The value shown beside the pointer while a gizmo drag runs; none for other drags or when the
// reference product or light has gone.
std::optional<QString> readoutText(const Drag& drag, const QList<SceneItem>& items, const QList<StudioLight>& lights,
                                   const std::optional<SceneItem>& selected);

} // namespace kestrava
