// The menu commands and the live view's keys: one QAction per command, shared by its menu item,
// its shortcuts and the top bar's button for it. The shortcuts are the window's, so they work
// wherever the focus is, except for the keys a text field keeps (TextFieldShortcuts). Each action
// reads the delegate's services when it is triggered.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QAction;
class QMenuBar;

namespace kestrava {

class EditorState;
class StudioAppDelegate;

class Commands : public QObject {
    Q_OBJECT
public:
    // `editor` is the window's state, which Render… shows the render dialog through.
    Commands(StudioAppDelegate& delegate, EditorState& editor, QWidget* window);

    // The action by its object name ("undo", "render", …).
    QAction* action(const QString& name) const;
    QList<QAction*> all() const { return m_order; }
    // File, Edit, Scene and Help, in the order of the menus.
    void fillMenuBar(QMenuBar& bar) const;

private:
    // The first shortcut is the one the menu shows.
    QAction* add(const char* name, const QString& text, const QList<QKeySequence>& shortcuts,
                 std::function<void()> run);

    StudioAppDelegate& m_delegate;
    QWidget* const m_window;
    QHash<QString, QAction*> m_actions;
    QList<QAction*> m_order;
};

} // namespace kestrava
