/*
 * Places the handles for the current selection and finds which one lies under a point. The
 * placement is in scene space; hit testing projects it through the view and measures distances on
 * screen.
 */
#include "viewport/Gizmo.h"

#include "studio/StudioModel.h"

#include <limits>

namespace kestrava {

std::optional<Gizmo> gizmoFor(const StudioModel& model, GizmoMode tool) {
    // A selected light comes before any selected products, and it gets move handles whatever tool
    // is passed in.
    if (const std::optional<StudioLight> light = model.selectedLightValue())
        return Gizmo{{light->id}, light->position, GizmoMode::move};
    // Products the renderer does not have yet (a reload pending) are left out.
    const std::optional<std::pair<float3, float3>> bounds = model.boundsOf(model.selectedIDs());
    if (!bounds) return std::nullopt;
    const float3 origin = (bounds->first + bounds->second) / 2;
    // A product without finite bounds has nowhere to put handles.
    if (!isFinite(origin)) return std::nullopt;
    return Gizmo{{}, origin, tool};
}

std::optional<Handle> handleAt(const ViewGeometry& view, const Gizmo& gizmo, QPointF point, float3 pivot,
                               float ringRadius) {
    if (gizmo.mode == GizmoMode::rotate) {
        if (gizmo.target.light) return std::nullopt;
        const RingPoints ring = view.ringPoints(pivot, ringRadius);
        // Stays infinite when no two neighbouring ring points project, so the tolerance test below
        // fails and no handle is returned.
        double nearest = std::numeric_limits<double>::infinity();
        for (size_t i = 1; i < ring.size(); ++i)
            if (ring[i - 1] && ring[i]) nearest = std::min(nearest, segmentDistance(point, *ring[i - 1], *ring[i]));
        if (nearest < handleTolerance) return Handle::ring();
        return std::nullopt;
    }
    const std::optional<QPointF> o = view.project(gizmo.origin);
    if (!o) return std::nullopt;
    const float length = view.handleLength(gizmo.origin);
    std::optional<Handle> best;
    // Starting at the tolerance lets one comparison both reject far axes and keep the nearest. It
    // is strict, so on a tie the lower axis index wins.
    double bestDistance = handleTolerance;
    for (int j = 0; j < 3; ++j) {
        const std::optional<QPointF> tip = view.project(gizmo.origin + gizmoAxes[size_t(j)] * length);
        if (!tip) continue;
        const QPointF arm = *tip - *o;
        // An axis pointing almost along the line of sight projects to a stub too short to drag
        // usefully, so it can't be picked.
        if (std::hypot(arm.x(), arm.y()) <= minHandlePoints) continue;
        const double distance = segmentDistance(point, *o, *tip);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = Handle::onAxis(j);
        }
    }
    return best;
}

const std::array<QColor, 3>& axisColors() {
    static const std::array<QColor, 3> colors{QColor::fromRgbF(0.95f, 0.3f, 0.3f), QColor::fromRgbF(0.45f, 0.85f, 0.3f),
                                              QColor::fromRgbF(0.3f, 0.55f, 1.0f)};
    return colors;
}

QColor activeColor() { return QColor::fromRgbF(1.0f, 0.85f, 0.25f); }

} // namespace kestrava
