// The small vertical strip in the viewport's top-left corner that picks the
// transform tool: move, rotate or scale. With a light selected only moving
// applies.
#pragma once

#include <QWidget>

#include <array>

class QToolButton;

namespace kestrava {

class EditorState;
class StudioModel;

class GizmoBar : public QWidget {
    Q_OBJECT
public:
    GizmoBar(StudioModel& model, EditorState& editor, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    StudioModel& m_model;
    EditorState& m_editor;
    std::array<QToolButton*, 3> m_buttons{};
};

} // namespace kestrava
