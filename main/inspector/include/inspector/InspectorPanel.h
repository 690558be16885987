// The inspector column: one page chosen from the studio model's selection (a group of products,
// one product, one light, else the environment or the camera, as the editor's state names), in a
// scroll frame 330 points wide.
// The page follows every change the model publishes: values in place, and a new page when the
// selection or the shape of the page changes.
#pragma once

#include "inspector/InspectorServices.h"

#include <QScrollArea>

namespace kestrava {

class EditorState;
class InspectorPage;
class StudioModel;

class InspectorPanel : public QScrollArea {
    Q_OBJECT
public:
    // `editor` is the window's state: the page shown while nothing is selected.
    InspectorPanel(StudioModel& model, EditorState& editor, InspectorServices services = {}, QWidget* parent = nullptr);

    // Points: the width of the editor's column that holds the panel; every page fits in it.
    static constexpr int columnWidth = 330;

    // The page shown now; its object name says which ("productPage", "groupPage", "lightPage",
    // "environmentPage", "cameraPage").
    QWidget* page() const;
    // Brings the page up to date at once instead of at the next turn of the event loop.
    void sync();

private Q_SLOTS:
    void scheduleSync();

private:
    StudioModel& m_model;
    EditorState& m_editor;
    InspectorServices m_services;
    InspectorPage* m_page = nullptr;
    QString m_subject;
    QString m_shape;
    bool m_pending = false;
};

} // namespace kestrava
