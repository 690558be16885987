// The live view: the studio's scene as the frames object makes it, with the selection, gizmo and
// light overlays painted over the picture, and the pointer, keyboard and drop handling that edits
// the scene through the studio model. The display timer ticks the frames while the view is shown
// and the model not paused; input tells them what changed, and waits with them for the live frame
// being drawn.
#pragma once

#include "renderer/RendererPicking.h"
#include "viewport/Drag.h"
#include "viewport/Gizmo.h"
#include "viewport/LiveFrames.h"
#include "viewport/ViewGeometry.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QMimeData;

namespace kestrava {

class EditorState;
class StudioModel;

class ViewportView : public QWidget {
    Q_OBJECT
public:
    // `editor` holds the transform tool.
    ViewportView(StudioModel& model, EditorState& editor, FrameClock clock = steadyClock(), QWidget* parent = nullptr);
    ~ViewportView() override;

    // One frame of the loop; the display timer calls it, tests and benchmarks may
    // too.
    void drawFrame();
    // The frames it shows, and the model's live view.
    LiveFrames& frames() { return m_frames; }
    const LiveFrames& frames() const { return m_frames; }
    // The drop sentence on show, empty when none (for tests).
    QString dropText() const { return m_dropText; }

    QSize sizeHint() const override { return {800, 500}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void sizeDrawable();
    void followPause();
    // Applies the held input once no live frame is being drawn; true when there was some.
    bool applyHeldInput();
    // Input applied with no live frame on the device: the frame that shows it starts now, not at
    // the next display tick.
    void drawAtOnce();
    // Geometry in view points, y up.
    std::optional<ViewGeometry> geometry() const;
    QPointF viewPoint(QPointF widgetPoint) const;
    std::optional<Handle> handleAt(QPointF p) const;
    std::optional<PickHit> pickAt(QPointF p) const;
    // Pointer.
    void beginDrag(QPointF p, bool shift, bool command, bool option);
    void dragged(QPointF loc, bool shift);
    void zoomBy(float deltaY, bool precise);
    // How far a zoom may take the camera out from its target, from the products' size.
    float farthestZoom(const OrbitCamera& camera) const;
    // A drag that moves the camera or the scene is under way.
    bool dragging() const;
    void released(QPointF p);
    void withCamera(const std::function<void(OrbitCamera&)>& change);
    // Drops.
    QList<QUrl> droppedURLs(const QMimeData* data) const;
    std::optional<QString> dropPreview(const QList<QUrl>& urls, QPointF p) const;
    bool drop(const QList<QUrl>& urls, QPointF p);
    bool floorUnder(QPointF p) const;
    void showDrop(std::optional<QString> text, QPointF p);

    StudioModel& m_model;
    EditorState& m_editor;
    QTimer m_timer;
    LiveFrames m_frames;

    // Pointer state.
    Drag m_drag;
    std::optional<QPointF> m_lastMouse; // widget coordinates
    std::optional<QPointF> m_downAt;    // view points
    std::optional<Handle> m_hovered;
    std::optional<QPointF> m_readoutAt;
    std::optional<QPointF> m_boxTo;
    QString m_dropText;
    QPointF m_dropAt;
};

} // namespace kestrava
