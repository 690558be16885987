/*
 * Creates the program's commands once, each as a QAction with its shortcuts, and arranges them in
 * the menu bar. The constructor registers each command through add, which ties it to the window
 * and files it under its name; action finds it again by that name. fillMenuBar then places the
 * same objects in menus, so a command's enabled state and handler are shared by its menu item and
 * its keys. The handlers hold no state of their own but pass the request on to the delegate, the
 * studio model, the editor state or the window.
 */
#include "app/Commands.h"

#include "account/AccountStore.h"
#include "app/FileCommands.h"
#include "app/StudioAppDelegate.h"
#include "assistant/AssistantModel.h"
#include "documents/RecentScenes.h"
#include "documents/SceneDocuments.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace kestrava {

// Being a child of the window, this object and its actions are deleted with it. Many handlers hold
// the model or the editor by reference, so both have to live for as long as a command can be
// triggered.
Commands::Commands(StudioAppDelegate& delegate, EditorState& editor, QWidget* window)
    : QObject(window), m_delegate(delegate), m_window(window) {
    StudioModel& model = delegate.model();
    const auto ctrl = [](int key) { return QKeySequence(Qt::CTRL | key); };
    const auto ctrlShift = [](int key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };

    // File
    add("newScene", QStringLiteral("New Scene"), {ctrl(Qt::Key_N)}, [this] { m_delegate.documents().newScene(); });
    add("openScene", QStringLiteral("Open Scene…"), {ctrl(Qt::Key_O)}, [this] { m_delegate.documents().openPanel(); });
    // The scenes go from the desktop's recently used list as well, where opening and saving put them.
    add("clearRecent", QStringLiteral("Clear Menu"), {}, [] {
        RecentScenes::clear();
        RecentScenes::removeFromDesktop();
    });
    add("addProduct", QStringLiteral("Add Product…"), {ctrl(Qt::Key_I)}, [this] { m_delegate.chooseProducts(); });
    add("save", QStringLiteral("Save"), {ctrl(Qt::Key_S)}, [this] { m_delegate.documents().save(); });
    add("saveAs", QStringLiteral("Save As…"), {ctrlShift(Qt::Key_S)}, [this] { m_delegate.documents().saveAs(); });
    add("signOut", QStringLiteral("Sign Out"), {}, [this] { m_delegate.account().signOut(); });
    add("closeWindow", QStringLiteral("Close Window"), {ctrl(Qt::Key_W)}, [this] { m_window->close(); });
    // Closing the one window quits, after the same question.
    add("quit", QStringLiteral("Quit"), {ctrl(Qt::Key_Q)}, [this] { m_window->close(); });
    // Edit
    add("undo", QStringLiteral("Undo"), {ctrl(Qt::Key_Z)}, [&model] { model.undo(); });
    add("redo", QStringLiteral("Redo"), {ctrlShift(Qt::Key_Z)}, [&model] { model.redo(); });
    add("duplicate", QStringLiteral("Duplicate"), {ctrl(Qt::Key_D)}, [&model] { model.duplicateSelected(); });
    add("delete", QStringLiteral("Delete"),
        {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace), ctrl(Qt::Key_Backspace)},
        [&model] { model.removeSelected(); });
    add("dropToFloor", QStringLiteral("Drop to Floor"), {ctrl(Qt::Key_J)}, [&model] { model.dropToFloor(); });
    // Scene
    add("frameSelection", QStringLiteral("Frame Selection"), {QKeySequence(Qt::Key_F), ctrlShift(Qt::Key_F)},
        [&model] { model.frameProduct(); });
    add("saveViewAsShot", QStringLiteral("Save View as Shot"), {ctrl(Qt::Key_T)}, [&model] { model.addShot(); });
    add("render", QStringLiteral("Render…"), {ctrl(Qt::Key_R)}, [&editor] { editor.setShowRenderSheet(true); });
    add("assistant", QStringLiteral("Assistant"), {ctrl(Qt::Key_K)}, [this] {
        // The unseen mark is cleared whether the toggle opens or closes the assistant.
        AssistantModel& assistant = m_delegate.assistant();
        assistant.setOpen(!assistant.isOpen());
        assistant.setUnseen(false);
    });
    // The live view's own keys, in no menu.
    add("pause", QStringLiteral("Pause the Live View"), {QKeySequence(Qt::Key_P)},
        [&model] { model.setPaused(!model.paused()); });
    // W and R without a modifier are different sequences from Ctrl+W and Ctrl+R, so they do not
    // clash with Close Window and Render. A new command needs a sequence of its own: when two
    // enabled actions in a window share one, Qt reports it as ambiguous and triggers neither.
    add("moveTool", QStringLiteral("Move"), {QKeySequence(Qt::Key_W)}, [&editor] { editor.setGizmo(GizmoMode::move); });
    add("rotateTool", QStringLiteral("Rotate"), {QKeySequence(Qt::Key_E)},
        [&editor] { editor.setGizmo(GizmoMode::rotate); });
    add("scaleTool", QStringLiteral("Scale"), {QKeySequence(Qt::Key_R)}, [&editor] { editor.setGizmo(GizmoMode::scale); });
    add("deselect", QStringLiteral("Deselect"), {QKeySequence(Qt::Key_Escape)}, [&model] {
        // The selected product and the selected light are separate settings, so both are emptied.
        model.setSelection(std::nullopt);
        model.setSelectedLight(std::nullopt);
    });
    // Help
    add("about", QStringLiteral("About Kestrava Studio"), {}, [this] {
        // The name and version, as the program names itself (kestrava-studio --version).
        QMessageBox::about(m_window, QStringLiteral("About Kestrava Studio"),
                           QStringLiteral("<b>Kestrava Studio</b><p>Version %1</p>"
                                          "<p>Photoreal product images, on your computer.</p>")
                               .arg(QStringLiteral(KESTRAVA_VERSION)));
    });

    // Commands whose service is not part of the program yet stay disabled until it is.
    for (const char* name : {"openScene", "save", "saveAs"}) action(name)->setEnabled(delegate.hasDocuments());
    // A disabled action ignores its shortcut as well as its menu item, so the handler does not ask
    // the delegate for an assistant it lacks. The state is read once, here; a service that appears
    // later needs its action enabled by other code.
    action("assistant")->setEnabled(delegate.hasAssistant());
}

// Adding the action to the window is what makes its shortcuts work there, even for commands that
// are in no menu. The object name is set first because it is read back as the lookup key, so names
// must be unique: a second action with the same name would replace the first in m_actions, though
// both would stay in m_order.
QAction* Commands::add(const char* name, const QString& text, const QList<QKeySequence>& shortcuts,
                       std::function<void()> run) {
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    action->setShortcuts(shortcuts);
    // The wrapper leaves out the checked flag that triggered sends, which run does not accept.
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    m_window->addAction(action);
    m_actions.insert(action->objectName(), action);
    m_order.append(action);
    return action;
}

// An unknown name gives a null pointer. The calls in this class use the result directly, so their
// names must match those given to add exactly.
QAction* Commands::action(const QString& name) const { return m_actions.value(name); }

void Commands::fillMenuBar(QMenuBar& bar) const {
    const auto menu = [&bar](const QString& title, const char* name) {
        QMenu* m = bar.addMenu(title);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    QMenu* file = menu(QStringLiteral("&File"), "fileMenu");
    // addAction on a menu does not take ownership; the actions still belong to this object.
    file->addAction(action("newScene"));
    file->addAction(action("openScene"));
    QMenu* recent = file->addMenu(QStringLiteral("Open Recent"));
    recent->setObjectName(QStringLiteral("openRecentMenu"));
    // This submenu is filled by a helper from the documents object, with the clear command passed
    // in so that it stays the same action as the registered one.
    fillRecentScenesMenu(*recent, m_delegate.documents(), action("clearRecent"));
    file->addSeparator();
    file->addAction(action("addProduct"));
    file->addSeparator();
    file->addAction(action("save"));
    file->addAction(action("saveAs"));
    file->addSeparator();
    file->addAction(action("signOut"));
    file->addAction(action("closeWindow"));
    file->addAction(action("quit"));

    QMenu* edit = menu(QStringLiteral("&Edit"), "editMenu");
    edit->addAction(action("undo"));
    edit->addAction(action("redo"));
    edit->addSeparator();
    edit->addAction(action("duplicate"));
    edit->addAction(action("delete"));
    edit->addAction(action("dropToFloor"));

    QMenu* scene = menu(QStringLiteral("&Scene"), "sceneMenu");
    scene->addAction(action("frameSelection"));
    scene->addAction(action("saveViewAsShot"));
    scene->addSeparator();
    scene->addAction(action("render"));
    scene->addAction(action("assistant"));

    QMenu* help = menu(QStringLiteral("&Help"), "helpMenu");
    help->addAction(action("about"));
}

} // namespace kestrava
