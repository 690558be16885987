/*
 * Turns the viewport's state into vector shapes and paints them over the picture. buildOverlay
 * projects lights, selection bounds and the gizmo through the view geometry into the paths of an
 * Overlay, and reads the model without changing it. paintOverlay then needs only that Overlay and
 * the widget's size, so the two can run at different moments. Positions are in points with y up,
 * which is why painting flips the axis for the paths and converts the readout's frame separately.
 */
#include "viewport/Overlay.h"

#include "studio/StudioModel.h"
#include "uikit/Points.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kestrava {

namespace {

QColor rgba(qreal r, qreal g, qreal b, qreal a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// The twelve edges of the box [lo, hi] under `transform`, skipping edges with
// an end behind the camera.
void addBox(QPainterPath& path, const ViewGeometry& view, float3 lo, float3 hi, const float4x4& transform) {
    std::array<std::optional<QPointF>, 8> corners;
    for (int k = 0; k < 8; ++k) {
        // The bits of k choose the corner: bit 0 takes x from hi, bit 1 y, bit 2 z. Corner 5
        // (binary 101) is therefore hi.x, lo.y, hi.z.
        const float3 local{k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z};
        corners[size_t(k)] = view.project(transformPoint(transform, local));
    }
    // The two corners of an edge differ in exactly one bit: the first four pairs run along x, the
    // next four along y, the last four along z. The table depends on the corner numbering above.
    static constexpr int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                         {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) {
        const auto& a = corners[size_t(e[0])];
        const auto& b = corners[size_t(e[1])];
        if (!a || !b) continue;
        path.moveTo(*a);
        path.lineTo(*b);
    }
}

void addCircle(QPainterPath& path, QPointF centre, qreal diameter) {
    path.addEllipse(centre, diameter / 2, diameter / 2);
}

// A running turn, axis or scale drag decides the handle whatever lies under the pointer, so the
// highlight stays put when the pointer strays from the handle. During another drag, such as the
// selection box, or none, the hovered handle counts.
std::optional<Handle> activeHandle(const Drag& drag, std::optional<Handle> hovered) {
    if (std::holds_alternative<TurnDrag>(drag)) return Handle::ring();
    if (const auto* a = std::get_if<AxisDrag>(&drag)) return Handle::onAxis(a->axis);
    if (const auto* s = std::get_if<ScaleDrag>(&drag)) return Handle::onAxis(s->axis);
    return hovered;
}

} // namespace

// buildOverlay measures the readout with this font and paintOverlay draws with it; the frame fits
// the text only while both use the same one.
QFont readoutFont() {
    QFont font = systemFont(11, QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    return font;
}

Overlay buildOverlay(const StudioModel& model, GizmoMode tool, const std::optional<ViewGeometry>& view, QSizeF size,
                     const PointerState& pointer) {
    Overlay overlay;
    // The drag is read without a check, so the caller must supply one even when nothing is being
    // dragged.
    const Drag& drag = *pointer.drag;
    // The selection box is already in view points and needs neither camera nor renderer, hence its
    // place before the early return. Normalizing allows a drag in any direction: from (50, 40) to
    // (10, 90) gives x 10 to 50 and y 40 to 90.
    if (const auto* box = std::get_if<BoxDrag>(&drag); box && pointer.boxTo)
        overlay.box.addRect(QRectF(box->from, *pointer.boxTo).normalized());

    const Renderer* renderer = model.renderer();
    if (!view || !renderer) return overlay;

    for (const StudioLight& light : model.lights()) {
        const std::optional<QPointF> c = view->project(light.position);
        if (!c) continue;
        // The selected light gets a path of its own because paintOverlay fills each path with a
        // single colour.
        QPainterPath& path = light.id == model.selectedLight() ? overlay.selectedLight : overlay.lights;
        addCircle(path, *c, 12);
        if (light.kind == StudioLight::Kind::point) continue;
        // Lights other than point lights also show their aim: a line to the spot 0.4 scene units
        // along it, ended by a small dot. If that spot does not project, the light keeps its
        // circle alone.
        if (const std::optional<QPointF> e = view->project(light.position + light.aim() * 0.4f)) {
            path.moveTo(*c);
            path.lineTo(*e);
            addCircle(path, *e, 4);
        }
    }

    const auto& objects = renderer->objects();
    for (int i : model.selectedIndices()) {
        // The renderer may lag the items during a reload: only products it has are
        // outlined.
        const std::optional<int> object = model.rendererHost().indexOf(model.items()[i].id);
        if (!object || size_t(*object) >= objects.size()) continue;
        const Renderer::ObjectGeometry& o = objects[size_t(*object)];
        addBox(overlay.selection, *view, o.localMin, o.localMax, o.transform);
    }

    // A node is outlined only within a single selected item. Its bounds are drawn under the
    // object's transform, and the index is checked against the renderer's nodes before use.
    if (const std::optional<int> index = model.selectedIndex(); index && !model.isGroupSelection()) {
        const std::optional<int> object = model.rendererHost().indexOf(model.items()[*index].id);
        const std::optional<int> node = model.selectedNode();
        if (object && size_t(*object) < objects.size() && node) {
            const Renderer::ObjectGeometry& o = objects[size_t(*object)];
            if (*node >= 0 && size_t(*node) < o.nodes.size() && o.nodes[size_t(*node)].hasBounds())
                addBox(overlay.node, *view, o.nodes[size_t(*node)].boundsMin, o.nodes[size_t(*node)].boundsMax,
                       o.transform);
        }
    }

    const std::optional<Gizmo> gizmo = gizmoFor(model, tool);
    if (!gizmo) return overlay;
    const std::optional<Handle> active = activeHandle(drag, pointer.hovered);
    // Rotating anything but a light shows the ring; other gizmos, a light's included, go to the
    // arms below.
    if (gizmo->mode == GizmoMode::rotate && !gizmo->target.light) {
        const RingPoints points = view->ringPoints(model.selectionPivot(), model.selectionRingRadius());
        // Tells whether the last point can be joined to the next. A point that does not project
        // breaks the ring: A, B, none, D, E gives the strokes A-B and D-E, with no line across the
        // gap.
        bool open = false;
        for (const auto& p : points) {
            if (!p) {
                open = false;
                continue;
            }
            if (open)
                overlay.ring.lineTo(*p);
            else
                overlay.ring.moveTo(*p);
            open = true;
        }
        overlay.ringActive = active == Handle::ring();
    } else if (const std::optional<QPointF> o = view->project(gizmo->origin)) {
        const float length = view->handleLength(gizmo->origin);
        for (int j = 0; j < 3; ++j) {
            const std::optional<QPointF> s = view->project(gizmo->origin + gizmoAxes[size_t(j)] * length);
            if (!s) continue;
            const QPointF arm = *s - *o;
            const qreal len = std::hypot(arm.x(), arm.y());
            // An axis seen almost end-on projects to a very short arm and gets no handle.
            if (len <= minHandlePoints) continue;
            // Each arm is built apart and then stored once, either under its axis or as the active
            // one, so a highlighted arm is not also painted in its axis colour.
            QPainterPath path;
            path.moveTo(*o);
            path.lineTo(*s);
            if (gizmo->mode == GizmoMode::scale) {
                path.addRect(QRectF(*s - QPointF(4.5, 4.5), QSizeF(9, 9)));
            } else {
                // The arrowhead runs from the tip to two corners 13 points back and 5 points to
                // either side. For a tip at (100, 0) and an arm pointing right, d is (1, 0), b is
                // (87, 0) and the corners are (87, 5) and (87, -5).
                const QPointF d = arm / std::max(len, 1.0);
                const QPointF b = *s - 13 * d;
                path.moveTo(*s);
                path.lineTo(b.x() - 5 * d.y(), b.y() + 5 * d.x());
                path.lineTo(b.x() + 5 * d.y(), b.y() - 5 * d.x());
                path.closeSubpath();
            }
            (active == Handle::onAxis(j) ? overlay.active : overlay.axes[size_t(j)]) = path;
        }
    }

    if (pointer.readoutAt) {
        overlay.readout = readoutText(drag, model.items(), model.lights(), model.selectedItem());
        if (overlay.readout) {
            const QFontMetricsF metrics(readoutFont());
            const qreal w = metrics.horizontalAdvance(*overlay.readout), h = metrics.height();
            const QPointF at = *pointer.readoutAt;
            // The frame sits right of and below the pointer, held inside the right and bottom
            // edges. With a view 400 wide and text 60 wide, x is at most 322 and the frame, 72
            // wide, ends at 394.
            overlay.readoutFrame = QRectF(std::min(at.x() + 16, size.width() - w - 18), std::max(at.y() - 26, 4.0),
                                          std::ceil(w) + 12, std::ceil(h) + 4);
        }
    }
    return overlay;
}

void paintOverlay(QPainter& painter, const Overlay& overlay, QSizeF size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Paths are y up; the widget is y down.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, size.height()), true);
    const auto stroke = [&](const QPainterPath& path, QColor color, qreal width, QBrush fill = Qt::NoBrush,
                            QVector<qreal> dashes = {}, Qt::PenCapStyle cap = Qt::FlatCap) {
        if (path.isEmpty()) return;
        QPen pen(color, width, Qt::SolidLine, cap, Qt::RoundJoin);
        // Qt counts dash lengths in pen widths, so the node's 5 / 1.5 at width 1.5 comes out as 5
        // points.
        if (!dashes.isEmpty()) pen.setDashPattern(dashes);
        painter.setPen(pen);
        painter.setBrush(fill);
        painter.drawPath(path);
    };
    const QColor blue = rgba(0.3, 0.64, 1.0, 0.95);
    // Later strokes cover earlier ones, which leaves the active handle on top.
    stroke(overlay.selection, blue, 1.5);
    stroke(overlay.ring, overlay.ringActive ? activeColor() : axisColors()[1], 3);
    stroke(overlay.box, blue, 1, rgba(0.3, 0.64, 1.0, 0.12), {4.0, 3.0});
    stroke(overlay.node, rgba(1.0, 0.62, 0.2, 0.95), 1.5, Qt::NoBrush, {5.0 / 1.5, 3.0 / 1.5});
    stroke(overlay.lights, rgba(0, 0, 0, 0.6), 1.2, rgba(1, 1, 1, 0.9));
    stroke(overlay.selectedLight, rgba(0, 0, 0, 0.6), 1.2, rgba(1.0, 0.78, 0.25, 1.0));
    for (int j = 0; j < 3; ++j)
        stroke(overlay.axes[size_t(j)], axisColors()[size_t(j)], 2.5, axisColors()[size_t(j)], {}, Qt::RoundCap);
    stroke(overlay.active, activeColor(), 2.5, activeColor(), {}, Qt::RoundCap);
    painter.restore();

    if (overlay.readout) {
        const QRectF f = overlay.readoutFrame;
        // The flip is undone by now, as it would mirror the text, so the frame is converted by
        // hand: in a view 300 high, y 40 and height 20 give a top of 240.
        const QRectF frame(f.x(), size.height() - f.y() - f.height(), f.width(), f.height());
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgba(0, 0, 0, 0.7));
        painter.drawRoundedRect(frame, 5, 5);
        painter.setPen(Qt::white);
        painter.setFont(readoutFont());
        painter.drawText(frame, Qt::AlignCenter, *overlay.readout);
        painter.restore();
    }
}

} // namespace kestrava
