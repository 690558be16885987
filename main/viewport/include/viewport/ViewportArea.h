// The middle of the editor window: the live view with the controls floating
// over it. An invitation to add a product while the scene is empty, a loading
// card while a renderer is built, and with a renderer the gizmo bar (top left),
// the shot badge (top centre, clear of the gizmo bar) and a bottom bar with a
// context hint, the preview-quality switch, the pause button and the status label.
#pragma once

#include <QLabel>
#include <QWidget>

class QToolButton;

namespace kestrava {

class EditorState;
class StudioModel;
class ViewportView;
class SegmentedControl;
class ShotBadge;

// The viewport's status text on a small dark rounded label; the only view that
// follows it.
class StatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLabel(StudioModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ViewportArea : public QWidget {
    Q_OBJECT
public:
    // `editor` is the window's state: the transform tool.
    ViewportArea(StudioModel& model, EditorState& editor, QWidget* parent = nullptr);

    ViewportView* view() const { return m_view; }
    // The context hint of the bottom bar.
    QString hint() const;

Q_SIGNALS:
    // The empty view's button: the application shows the open panel for products.
    void addProductsRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeControls();

    StudioModel& m_model;
    EditorState& m_editor;
    ViewportView* const m_view;
    QWidget* const m_empty;
    QWidget* const m_loading;
    QWidget* m_gizmoBar = nullptr;
    ShotBadge* m_badge = nullptr;
    QWidget* m_switches = nullptr; // the preview quality and the pause button
    StatusLabel* m_status = nullptr;
    int m_statusWidth = 0;         // the widest status so far: the bar keeps its room
    QLabel* const m_hint; // wraps onto more lines where the switches leave too little room
    SegmentedControl* const m_quality;
    QToolButton* const m_pause;
};

} // namespace kestrava
