// Every menu command: its title, shortcut, whether it is enabled, and what it does.
#include "AppTestSupport.h"

#include "../studio/ServiceAnswers.h"
#include "assistant/AssistantModel.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

using namespace kestrava;
using namespace kestrava::test;

namespace {

struct CommandCase {
    const char* name;
    const char* text;
    QKeySequence shortcut;
    bool enabled;
    // Prepares the scene, then checks the command's effect after it is triggered.
    std::function<void(LaunchedApp&)> before;
    std::function<void(LaunchedApp&)> after;
    QList<QKeySequence> moreShortcuts = {}; // after the one the menu shows
};

void withLight(LaunchedApp& app) {
    app.model().addLight(StudioLight::Kind::point);
    ASSERT_EQ(app.model().lights().size(), 1);
}

QKeySequence ctrl(int key) { return QKeySequence(Qt::CTRL | key); }
QKeySequence ctrlShift(int key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); }

} // namespace

TEST(Commands, EveryCommandAsOneTable) {
    FileAnswers panels; // the open panel, answered by the test: it chooses nothing
    const QList<FileRequest>& requests = panels.asked;
    QString aboutText; // what the About box said
    const CommandCase cases[] = {
        {"newScene", "New Scene", ctrl(Qt::Key_N), true,
         [](LaunchedApp& app) {
             withLight(app);
             app.answer = DiscardAnswer::dontSave;
         },
         [](LaunchedApp& app) {
             EXPECT_EQ(app.asked.size(), 1);
             EXPECT_TRUE(app.model().lights().isEmpty());
         }},
        {"openScene", "Open Scene…", ctrl(Qt::Key_O), true, withLight,
         [](LaunchedApp& app) {
             // Asked first; Cancel shows no panel.
             EXPECT_EQ(app.asked.size(), 1);
             EXPECT_TRUE(app.openPanels.isEmpty());
             EXPECT_EQ(app.model().lights().size(), 1);
         }},
        {"clearRecent", "Clear Menu", {}, false, {}, {}},
        {"addProduct", "Add Product…", ctrl(Qt::Key_I), true,
         [&](LaunchedApp& app) { app.delegate->setFileChooser(panels); },
         [&](LaunchedApp&) {
             ASSERT_EQ(requests.size(), 1);
             EXPECT_TRUE(requests[0].multiple);
             EXPECT_TRUE(requests[0].extensions.contains(QStringLiteral("glb")));
             EXPECT_TRUE(requests[0].extensions.contains(QStringLiteral("obj")));
         }},
        // A scene never saved asks for a place.
        {"save",
         "Save",
         ctrl(Qt::Key_S),
         true,
         {},
         [](LaunchedApp& app) {
             ASSERT_EQ(app.savePanels.size(), 1);
             EXPECT_EQ(app.savePanels[0].proposedName, QStringLiteral("Untitled scene"));
         }},
        {"saveAs",
         "Save As…",
         ctrlShift(Qt::Key_S),
         true,
         {},
         [](LaunchedApp& app) { EXPECT_EQ(app.savePanels.size(), 1); }},
        {"signOut",
         "Sign Out",
         {},
         true,
         {},
         [](LaunchedApp& app) {
             EXPECT_EQ(app.account().state(), LaunchedApp::State::SignedOut);
             EXPECT_FALSE(app.window->editor().isVisible());
         }},
        {"closeWindow", "Close Window", ctrl(Qt::Key_W), true, withLight,
         [](LaunchedApp& app) {
             // Cancel keeps the window and the scene.
             EXPECT_EQ(app.asked.size(), 1);
             EXPECT_TRUE(app.window->isVisible());
             EXPECT_EQ(app.model().lights().size(), 1);
         }},
        {"quit", "Quit", ctrl(Qt::Key_Q), true, withLight,
         [](LaunchedApp& app) {
             EXPECT_EQ(app.asked.size(), 1);
             EXPECT_TRUE(app.window->isVisible());
         }},
        {"undo", "Undo", ctrl(Qt::Key_Z), true, withLight,
         [](LaunchedApp& app) {
             EXPECT_TRUE(app.model().lights().isEmpty());
             EXPECT_TRUE(app.model().undoHistory().canRedo());
         }},
        {"redo", "Redo", ctrlShift(Qt::Key_Z), true,
         [](LaunchedApp& app) {
             withLight(app);
             app.model().undo();
         },
         [](LaunchedApp& app) { EXPECT_EQ(app.model().lights().size(), 1); }},
        {"duplicate", "Duplicate", ctrl(Qt::Key_D), true, withLight,
         [](LaunchedApp& app) { EXPECT_EQ(app.model().lights().size(), 2); }},
        {"delete", "Delete", QKeySequence(Qt::Key_Delete), true, withLight,
         [](LaunchedApp& app) { EXPECT_TRUE(app.model().lights().isEmpty()); },
         {QKeySequence(Qt::Key_Backspace), ctrl(Qt::Key_Backspace)}},
        {"dropToFloor",
         "Drop to Floor",
         ctrl(Qt::Key_J),
         true,
         {},
         [](LaunchedApp& app) { EXPECT_FALSE(app.model().undoHistory().canUndo()); }},
        {"frameSelection",
         "Frame Selection",
         QKeySequence(Qt::Key_F),
         true,
         {},
         [](LaunchedApp& app) { EXPECT_FALSE(app.model().error()); },
         {ctrlShift(Qt::Key_F)}},
        {"saveViewAsShot",
         "Save View as Shot",
         ctrl(Qt::Key_T),
         true,
         {},
         // No renderer, no shot.
         [](LaunchedApp& app) { EXPECT_TRUE(app.model().shotList().shots().isEmpty()); }},
        {"render", "Render…", ctrl(Qt::Key_R), true,
         [](LaunchedApp& app) {
             app.window->editor().setRenderSheet([](QWidget* parent) {
                 auto* sheet = new QWidget(parent, Qt::Dialog);
                 sheet->setObjectName(QStringLiteral("renderSheet"));
                 return sheet;
             });
         },
         [](LaunchedApp& app) {
             EXPECT_TRUE(app.window->state().showRenderSheet());
             auto* sheet = app.window->findChild<QWidget*>(QStringLiteral("renderSheet"));
             ASSERT_NE(sheet, nullptr);
             EXPECT_TRUE(sheet->isVisible());
             sheet->close();
             EXPECT_TRUE(QTest::qWaitFor([&] { return !app.window->state().showRenderSheet(); }));
         }},
        {"assistant", "Assistant", ctrl(Qt::Key_K), true,
         [](LaunchedApp& app) { app.delegate->assistant().setUnseen(true); },
         [](LaunchedApp& app) {
             EXPECT_TRUE(app.delegate->assistant().isOpen());
             EXPECT_FALSE(app.delegate->assistant().unseen());
         }},
        {"pause", "Pause the Live View", QKeySequence(Qt::Key_P), true, {},
         [](LaunchedApp& app) { EXPECT_TRUE(app.model().paused()); }},
        {"moveTool", "Move", QKeySequence(Qt::Key_W), true,
         [](LaunchedApp& app) { app.window->state().setGizmo(GizmoMode::scale); },
         [](LaunchedApp& app) { EXPECT_EQ(app.window->state().gizmo(), GizmoMode::move); }},
        {"rotateTool", "Rotate", QKeySequence(Qt::Key_E), true, {},
         [](LaunchedApp& app) { EXPECT_EQ(app.window->state().gizmo(), GizmoMode::rotate); }},
        {"scaleTool", "Scale", QKeySequence(Qt::Key_R), true, {},
         [](LaunchedApp& app) { EXPECT_EQ(app.window->state().gizmo(), GizmoMode::scale); }},
        {"deselect", "Deselect", QKeySequence(Qt::Key_Escape), true,
         [](LaunchedApp& app) {
             withLight(app);
             app.model().setSelectedLight(app.model().lights().first().id);
         },
         [](LaunchedApp& app) { EXPECT_FALSE(app.model().selectedLight()); }},
        {"about",
         "About Kestrava Studio",
         {},
         true,
         [&aboutText](LaunchedApp&) {
             QTimer::singleShot(0, [&aboutText] {
                 QWidget* about = QApplication::activeModalWidget();
                 if (auto* box = qobject_cast<QMessageBox*>(about)) aboutText = box->text();
                 if (about) about->close();
             });
         },
         // The name and the version the program prints for --version.
         [&aboutText](LaunchedApp&) {
             EXPECT_TRUE(aboutText.contains(QStringLiteral("Kestrava Studio"))) << aboutText.toStdString();
             EXPECT_TRUE(aboutText.contains(QStringLiteral("Version " KESTRAVA_VERSION))) << aboutText.toStdString();
         }},
    };

    LaunchedApp probe;
    QStringList names;
    for (const CommandCase& c : cases) names.append(QLatin1String(c.name));
    QStringList actual;
    for (QAction* action : probe.window->commands().all()) actual.append(action->objectName());
    EXPECT_EQ(actual, names) << "every command has a row";
    probe.answer = DiscardAnswer::dontSave;
    probe.delegate.reset();

    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchedApp app;
        QAction* action = app.command(c.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromUtf8(c.text));
        QList<QKeySequence> shortcuts = c.moreShortcuts;
        if (!c.shortcut.isEmpty()) shortcuts.prepend(c.shortcut);
        EXPECT_EQ(action->shortcuts(), shortcuts);
        EXPECT_EQ(action->isEnabled(), c.enabled);
        if (!c.enabled) continue;
        if (c.before) c.before(app);
        action->trigger();
        if (c.after) c.after(app);
        app.answer = DiscardAnswer::dontSave;
    }
}

TEST(Commands, MenusHoldTheirCommands) {
    LaunchedApp app;
    const auto titles = [&](const char* menu) {
        QStringList out;
        for (QAction* action : app.window->findChild<QMenu*>(QLatin1String(menu))->actions())
            out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return out;
    };
    EXPECT_EQ(titles("fileMenu"), (QStringList{"New Scene", "Open Scene…", "Open Recent", "—", "Add Product…", "—",
                                               "Save", "Save As…", "—", "Sign Out", "Close Window", "Quit"}));
    EXPECT_EQ(titles("editMenu"), (QStringList{"Undo", "Redo", "—", "Duplicate", "Delete", "Drop to Floor"}));
    EXPECT_EQ(titles("sceneMenu"), (QStringList{"Frame Selection", "Save View as Shot", "—", "Render…", "Assistant"}));
    EXPECT_EQ(titles("openRecentMenu"), (QStringList{"Clear Menu"}));
}
