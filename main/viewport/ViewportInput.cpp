// The live view's pointer and keyboard: picking, the gizmo's handles, the nine kinds of drag,
// zoom, and the keys.
#include "viewport/ViewportView.h"

#include "studio/EditorState.h"
#include "studio/StudioModel.h"

#include <QKeyEvent>
#include <QNativeGestureEvent>

#include <algorithm>
#include <cmath>

namespace kestrava {

std::optional<ViewGeometry> ViewportView::geometry() const {
    const Renderer* renderer = m_model.renderer();
    if (!renderer) return std::nullopt;
    return ViewGeometry(renderer->camera(), width(), height());
}

QPointF ViewportView::viewPoint(QPointF widgetPoint) const { return {widgetPoint.x(), height() - widgetPoint.y()}; }

std::optional<Handle> ViewportView::handleAt(QPointF p) const {
    const std::optional<ViewGeometry> view = geometry();
    const std::optional<Gizmo> gizmo = gizmoFor(m_model, m_editor.gizmo());
    if (!view || !gizmo) return std::nullopt;
    return kestrava::handleAt(*view, *gizmo, p, m_model.selectionPivot(), m_model.selectionRingRadius());
}

std::optional<PickHit> ViewportView::pickAt(QPointF p) const {
    const std::optional<ViewGeometry> view = geometry();
    if (!view) return std::nullopt;
    const std::optional<Ray> ray = view->ray(p);
    if (!ray) return std::nullopt;
    const std::optional<PickHit> hit = m_model.renderer()->pick(ray->origin, ray->direction);
    // Items and renderer briefly out of step: an object the scene no longer has
    // is a miss.
    if (!hit || hit->object < 0 || hit->object >= m_model.rendererHost().itemIDs().size()) return std::nullopt;
    const QUuid id = m_model.rendererHost().itemIDs()[hit->object];
    const QList<SceneItem>& items = m_model.items();
    if (std::none_of(items.begin(), items.end(), [&](const SceneItem& item) { return item.id == id; }))
        return std::nullopt;
    return hit;
}

void ViewportView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPointF p = viewPoint(event->position());
    m_lastMouse = event->position();
    if (event->button() == Qt::RightButton) {
        m_drag = PanDrag{};
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    m_downAt = p;
    const Qt::KeyboardModifiers mods = event->modifiers();
    beginDrag(p, mods & Qt::ShiftModifier, mods & Qt::ControlModifier, mods & Qt::AltModifier);
}

void ViewportView::beginDrag(QPointF p, bool shift, bool command, bool option) {
    const std::optional<ViewGeometry> view = geometry();
    Renderer* renderer = m_model.renderer();
    if (!shift && !command && view) {
        if (const std::optional<Handle> h = handleAt(p)) {
            const std::optional<Gizmo> gizmo = gizmoFor(m_model, m_editor.gizmo());
            std::optional<float3> light;
            if (gizmo && gizmo->target.light)
                for (const StudioLight& l : m_model.lights())
                    if (l.id == *gizmo->target.light) light = l.position;
            if (gizmo) {
                if (std::optional<Drag> d = beginHandleDrag(*view, *gizmo, *h, p, m_model.selectionPivot(),
                                                            m_model.selectedPlacements(), light)) {
                    m_drag = std::move(*d);
                    m_hovered = h;
                    return;
                }
            }
        }
        const QList<StudioLight>& lights = m_model.lights();
        for (auto it = lights.rbegin(); it != lights.rend(); ++it) {
            const std::optional<QPointF> c = view->project(it->position);
            if (!c || std::hypot(c->x() - p.x(), c->y() - p.y()) >= 11) continue;
            m_model.setSelectedLight(it->id);
            std::optional<float3> grab;
            if (const std::optional<Ray> r = view->ray(p)) grab = hitPlane(*r, it->position.y);
            m_drag = LightDrag{it->id, grab.value_or(it->position), it->position};
            return;
        }
    }
    const std::optional<PickHit> hit = pickAt(p);
    if (!hit) {
        if (shift)
            m_drag = PanDrag{};
        else if (command)
            m_drag = BoxDrag{p};
        else
            m_drag = OrbitDrag{};
        return;
    }
    const QUuid id = m_model.rendererHost().itemIDs()[hit->object];
    if (shift || command) {
        m_model.toggleSelection(id);
        m_drag = NoDrag{};
    } else if (option) {
        m_model.setSelection(id);
        m_model.setSelectedMaterial(hit->material - int(renderer->objects()[size_t(hit->object)].materialStart));
        m_drag = NoDrag{};
    } else {
        if (m_model.isGroupSelection() && m_model.selectedIDs().contains(id))
            m_model.makePrimary(id);
        else
            m_model.setSelection(id);
        const std::optional<SceneItem> item = m_model.selectedItem();
        const float3 position = item ? item->position : float3{0, 0, 0};
        std::optional<float3> grab;
        if (const std::optional<Ray> r = view->ray(p)) grab = hitPlane(*r, position.y);
        m_drag = MoveDrag{grab.value_or(position), m_model.selectedPlacements()};
    }
    update();
}

void ViewportView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & (Qt::LeftButton | Qt::RightButton)) {
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        // A move that changes the picture waits for the drag's live frame being drawn; only the
        // newest position counts, since every drag works from its start or its last applied
        // position. A frame begun before the drag, at the view's full size, would hold the drag up
        // for longer than one of its own: the move stops it instead.
        if (std::holds_alternative<BoxDrag>(m_drag)) {
            dragged(event->position(), shift);
            return;
        }
        if (m_frames.holdMove(event->position(), shift)) return;
        applyHeldInput();
        dragged(event->position(), shift);
        drawAtOnce();
        return;
    }
    const std::optional<Handle> h = handleAt(viewPoint(event->position()));
    if (h != m_hovered) {
        m_hovered = h;
        update();
    }
}

void ViewportView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (m_hovered) {
        m_hovered.reset();
        update();
    }
}

void ViewportView::withCamera(const std::function<void(OrbitCamera&)>& change) {
    if (Renderer* renderer = m_model.renderer()) change(renderer->camera());
    m_model.keepCameraAboveFloor();
    m_frames.changed();
    m_model.refreshShotStatus();
}

void ViewportView::dragged(QPointF loc, bool shift) {
    if (!m_lastMouse) {
        m_lastMouse = loc;
        return;
    }
    m_frames.applyingInput();
    const QPointF p = viewPoint(loc);
    // Window deltas with y up.
    const float dx = float(loc.x() - m_lastMouse->x()), dy = float(m_lastMouse->y() - loc.y());
    if (std::holds_alternative<PanDrag>(m_drag)) {
        const double h = height();
        withCamera([&](OrbitCamera& c) { pan(c, dx, dy, h); });
    } else if (std::holds_alternative<NoDrag>(m_drag) || std::holds_alternative<OrbitDrag>(m_drag)) {
        withCamera([&](OrbitCamera& c) { orbit(c, dx, dy); });
    } else if (std::holds_alternative<BoxDrag>(m_drag)) {
        m_boxTo = p;
    } else {
        const std::optional<ViewGeometry> view = geometry();
        const DragEdit edit = dragEdit(m_drag, view ? view->ray(p) : std::nullopt, shift);
        if (const auto* g = std::get_if<GroupPlacement>(&edit)) {
            const Starts* starts = std::visit(
                [](const auto& d) -> const Starts* {
                    if constexpr (requires { d.starts; }) return &d.starts;
                    return nullptr;
                },
                m_drag);
            if (starts) m_model.placeGroup(*starts, g->pivot, g->offset, g->turn, g->factor);
        } else if (const auto* l = std::get_if<LightPlacement>(&edit)) {
            const float3 position = l->position;
            m_model.editLight(l->id, [&](StudioLight& light) { light.position = position; });
        }
        m_frames.changed();
    }
    m_frames.inputApplied();
    m_readoutAt = p;
    update();
    m_lastMouse = loc;
}

void ViewportView::mouseReleaseEvent(QMouseEvent* event) {
    // The gesture ends where the pointer last was, and the moves that waited for the last frame
    // show at once, in a frame of the drag: the view's full-size frames take longer.
    if (applyHeldInput()) drawAtOnce();
    // What the release does to the scene (closing a gesture rebuilds the acceleration structure)
    // applies the change the next frame follows.
    m_frames.applyingInput();
    const QPointF p = viewPoint(event->position());
    if (event->button() == Qt::RightButton) {
        // A right-button release ends the pan it started.
        if (std::holds_alternative<PanDrag>(m_drag)) m_drag = NoDrag{};
    } else if (event->button() == Qt::LeftButton) {
        released(p);
    }
    // The next frame notices a change the release made to the scene; nothing else is timed from it.
    if (m_frames.followsScene()) m_frames.inputApplied();
}

void ViewportView::released(QPointF p) {
    if (std::holds_alternative<MoveDrag>(m_drag) || std::holds_alternative<TurnDrag>(m_drag) ||
        std::holds_alternative<LightDrag>(m_drag) || std::holds_alternative<AxisDrag>(m_drag) ||
        std::holds_alternative<ScaleDrag>(m_drag)) {
        m_model.endEdit();
    } else if (const auto* box = std::get_if<BoxDrag>(&m_drag)) {
        const QRectF rect = QRectF(box->from, p).normalized();
        const std::optional<ViewGeometry> view = geometry();
        if ((rect.width() > 3 || rect.height() > 3) && view) {
            const Renderer* renderer = m_model.renderer();
            QList<QUuid> ids;
            for (const SceneItem& item : m_model.items()) {
                const std::optional<int> object = m_model.rendererHost().indexOf(item.id);
                if (!object) continue;
                const auto [lo, hi] = renderer->worldBounds(*object);
                const std::optional<QPointF> c = view->project((lo + hi) / 2);
                if (c && rect.contains(*c)) ids.append(item.id);
            }
            m_model.select(ids, true);
        }
        m_boxTo.reset();
    } else if (std::holds_alternative<OrbitDrag>(m_drag)) {
        if (m_downAt && std::hypot(p.x() - m_downAt->x(), p.y() - m_downAt->y()) < 3)
            m_model.setSelection(std::nullopt);
    }
    m_drag = NoDrag{};
    m_readoutAt.reset();
    m_hovered = handleAt(p);
    update();
}

void ViewportView::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    // A wheel notch is 120 eighths of a degree; the zoom takes it as one line of
    // scrolling.
    const float deltaY = precise ? float(event->pixelDelta().y()) : float(event->angleDelta().y()) / 120;
    event->accept();
    // Like a drag, a zoom waits for the live frame being drawn.
    if (m_frames.holdWheel(deltaY, precise)) return;
    applyHeldInput();
    zoomBy(deltaY, precise);
    drawAtOnce();
}

bool ViewportView::dragging() const {
    return !std::holds_alternative<NoDrag>(m_drag) && !std::holds_alternative<BoxDrag>(m_drag);
}

void ViewportView::zoomBy(float deltaY, bool precise) {
    m_frames.applyingInput();
    withCamera([&](OrbitCamera& c) { zoom(c, deltaY, precise, farthestZoom(c)); });
}

float ViewportView::farthestZoom(const OrbitCamera& camera) const {
    // The products as the renderer has them; an empty studio zooms out as far as from a product of
    // a metre at the centre.
    QSet<QUuid> products;
    for (const SceneItem& item : m_model.items()) products.insert(item.id);
    const std::optional<std::pair<float3, float3>> bounds = m_model.boundsOf(products);
    if (!bounds) return kestrava::farthestZoom(camera, {0, 0, 0}, 0.5f);
    return kestrava::farthestZoom(camera, (bounds->first + bounds->second) / 2,
                                  0.5f * length(bounds->second - bounds->first));
}

bool ViewportView::event(QEvent* event) {
    // The window went to a screen of another scale factor: same points, other pixels.
    if (event->type() == QEvent::ScreenChangeInternal) sizeDrawable();
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            const float magnification = float(gesture->value());
            withCamera([&](OrbitCamera& c) { pinch(c, magnification, farthestZoom(c)); });
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Select All belongs to the view while it has the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void ViewportView::keyPressEvent(QKeyEvent* event) {
    // The view's single keys (F, P, W, E, R, Delete, Escape) are the window's shortcuts, which
    // work wherever the focus is.
    if (event->matches(QKeySequence::SelectAll)) {
        m_model.selectAll();
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrava
