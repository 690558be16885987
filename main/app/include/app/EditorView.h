// The editing screen's frame: top bar; the library panel over the scene tree on the left; the
// viewport in the middle, which takes what the others leave; the inspector on the right; the shots
// strip along the bottom. The left column widens a little in wide windows and its scene tree
// shortens in low ones, so the library keeps whole rows of cards with whole names. Each panel has a named place that holds a placeholder
// until its real view is installed with the set… function of its place. The assistant floats over
// the bottom-trailing corner. The view also takes files dropped anywhere on it and shows the
// studio model's error text in one alert.
#pragma once

#include <QPointer>
#include <QWidget>

#include <QMessageBox>

namespace kestrava {

class AssistantLauncher;
class AssistantModel;
class AssistantPanel;
class Commands;
class EditorState;
class StudioModel;
class TopBar;

class EditorView : public QWidget {
    Q_OBJECT
public:
    EditorView(StudioModel& model, EditorState& state, const Commands& commands, QWidget* parent = nullptr);

    TopBar* topBar() const { return m_topBar; }
    void setLibraryPanel(QWidget* panel) { replace(m_library, panel); }
    void setHierarchyPanel(QWidget* panel) { replace(m_hierarchy, panel); }
    void setViewportArea(QWidget* panel) { replace(m_viewport, panel); }
    void setInspectorPanel(QWidget* panel) { replace(m_inspector, panel); }
    void setShotsStrip(QWidget* panel) { replace(m_shots, panel); }
    // The render dialog, presented while the editor state's showRenderSheet is true. It hangs from the top
    // bar like a sheet, centred on the window, and reaches down to the shots strip at most.
    void setRenderSheet(std::function<QWidget*(QWidget* parent)> make) { m_makeRenderSheet = std::move(make); }

    // The assistant: its launcher while it is closed, its panel over the inspector column while it
    // is open, sliding in from the trailing edge.
    void setAssistant(AssistantModel* assistant);

    // The alert that shows the model's error text, when one is open.
    QMessageBox* alert() const { return m_alert; }

    // The left column's width in a window `windowWidth` pixels wide.
    static int leftColumnWidth(int windowWidth);
    // The scene tree's height in a left column `columnHeight` pixels high, above which the library
    // needs `libraryHeight` pixels for a whole row of its cards.
    static int sceneTreeHeight(int columnHeight, int libraryHeight);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void replace(QWidget*& place, QWidget* panel);
    void showError();
    void showRenderSheet();
    void placeRenderSheet();
    void showAssistant();
    void raiseAssistant();
    QRect panelGeometry() const;

    StudioModel& m_model;
    EditorState& m_state;
    TopBar* const m_topBar;
    QWidget* const m_left;
    QWidget* m_library;
    QWidget* m_hierarchy;
    QWidget* m_viewport;
    QWidget* m_inspector;
    QWidget* m_shots;
    QPointer<QMessageBox> m_alert;
    std::function<QWidget*(QWidget*)> m_makeRenderSheet;
    QPointer<QWidget> m_renderSheet;
    QPointer<AssistantModel> m_assistant;
    AssistantLauncher* m_launcher = nullptr;
    QPointer<AssistantPanel> m_panel; // the open panel; a closing one only slides out
};

} // namespace kestrava
