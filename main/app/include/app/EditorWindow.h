// The one editor window: menus, the editor's frame, and the close guard.
#pragma once

#include <QMainWindow>

class QTimer;

namespace kestrava {

class Commands;
class EditorState;
class EditorView;
class StudioAppDelegate;

class EditorWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit EditorWindow(StudioAppDelegate& delegate);
    ~EditorWindow() override;

    // How the editor shows the scene: its page, tool and render dialog.
    EditorState& state() const { return *m_state; }
    Commands& commands() const { return *m_commands; }
    EditorView& editor() const { return *m_editor; }

    // Restores the saved frame (clamped to the screen), shows the window and brings it forward.
    void showAndRaise();
    // Brings the shown window forward, restoring it when minimised.
    void bringForward();
    // Saves the frame now; it is also saved shortly after every move or resize.
    void saveFrame() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    StudioAppDelegate& m_delegate;
    EditorState* const m_state;
    Commands* const m_commands;
    EditorView* m_editor;
    QTimer* const m_frameSaver;
};

} // namespace kestrava
