// The one editor window: menus, the editor's frame, and the close guard.
#pragma once

#include <QMainWindow>

namespace kestrava {

class Commands;
class EditorView;
class StudioAppDelegate;

class EditorWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit EditorWindow(StudioAppDelegate& delegate);

    Commands& commands() const { return *m_commands; }
    EditorView& editor() const { return *m_editor; }

    // Restores the saved frame (clamped to the screen), shows the window and brings it forward.
    void showAndRaise();
    void saveFrame() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    StudioAppDelegate& m_delegate;
    Commands* const m_commands;
    EditorView* m_editor;
};

} // namespace kestrava
