// Scene documents in the editor window: Save As and Open through the File menu, the window's
// title and edited mark, the question before unsaved changes are lost, Open Recent, scenes named
// at launch or dropped, and the recovery offer at start.
// Ahead of the window's support, whose namespace "testing" would hide the test framework's from it.
#include "../modelreading/GlbBuilder.h"

#include "AppTestSupport.h"

#include "FifoGuard.h"
#include "../studio/ServiceAnswers.h"

#include "app/FileCommands.h"
#include "documents/SceneDocument.h"
#include "inspector/InspectorPanel.h"
#include "kestrava/desktop/RecentlyUsed.h"
#include "output/FinalRenders.h"
#include "uikit/ElidedLabel.h"
#include "uikit/NumberRow.h"
#include "uikit/ScrubNumber.h"
#include "uikit/SliderRow.h"
#include "uikit/TextureSlotRow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

const float3 moved{1.5f, 0, -2};

// A copy of the sample box named chair.glb: the user's own file, copied into every package.
QUrl chairIn(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("chair.glb"));
    EXPECT_TRUE(QFile::copy(QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb"), path));
    return QUrl::fromLocalFile(path);
}

bool loaded(const LaunchedApp& app, qsizetype products) {
    return QTest::qWaitFor(
        [&] { return app.model().items().size() == products && !app.model().rendererHost().loading(); }, 60000);
}

// Adds the chair and moves it off the origin.
void addMovedChair(LaunchedApp& app, const QTemporaryDir& folder) {
    app.model().add(chairIn(folder), false);
    ASSERT_TRUE(loaded(app, 1));
    ASSERT_FALSE(app.model().error()) << app.model().error()->toStdString();
    app.model().edit(app.model().items().first().id, [](SceneItem& item) { item.position = moved; });
}

void expectMovedChair(const LaunchedApp& app) {
    ASSERT_TRUE(loaded(app, 1));
    EXPECT_FALSE(app.model().error()) << app.model().error().value_or(QString()).toStdString();
    const SceneItem& chair = app.model().items().first();
    EXPECT_EQ(chair.name(), QStringLiteral("chair"));
    EXPECT_FLOAT_EQ(chair.position.x, moved.x);
    EXPECT_FLOAT_EQ(chair.position.z, moved.z);
}

// The package `name`.kestrava in `folder`, saved by a launch of its own with the moved chair.
QUrl savedScene(const QTemporaryDir& folder, const QString& name) {
    LaunchedApp app;
    addMovedChair(app, folder);
    app.saveLocation = QUrl::fromLocalFile(folder.filePath(name + QStringLiteral(".kestrava")));
    app.command("saveAs")->trigger();
    EXPECT_FALSE(app.model().error()) << app.model().error().value_or(QString()).toStdString();
    return *app.saveLocation;
}

// The package `name`.kestrava in `folder`, saved by a launch of its own with the moved chair, an
// area light and one shot, its scene file then changed by `change`.
QUrl changedScene(const QTemporaryDir& folder, const QString& name,
                  const std::function<void(nlohmann::json&)>& change) {
    const QString package = folder.filePath(name + QStringLiteral(".kestrava"));
    {
        LaunchedApp app;
        addMovedChair(app, folder);
        EXPECT_TRUE(QTest::qWaitFor([&] { return app.model().renderer() != nullptr; }, 60000));
        app.model().addLight(StudioLight::Kind::area);
        app.model().endEdit();
        app.model().addShot();
        EXPECT_EQ(app.model().shotList().shots().size(), 1);
        app.saveLocation = QUrl::fromLocalFile(package);
        app.command("saveAs")->trigger();
        EXPECT_FALSE(app.model().error()) << app.model().error().value_or(QString()).toStdString();
    }
    QFile file(package + QStringLiteral("/scene.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    nlohmann::json scene = nlohmann::json::parse(file.readAll().toStdString());
    file.close();
    change(scene);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(scene.dump(2)));
    return QUrl::fromLocalFile(package);
}

// Opens `package` through File › Open Scene…, the open scene's changes left unsaved.
void openScene(LaunchedApp& app, const QUrl& package) {
    app.answer = DiscardAnswer::dontSave;
    app.sceneToOpen = package;
    app.command("openScene")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().document().documentURL() == package; }, 60000));
    ASSERT_TRUE(loaded(app, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().renderer() != nullptr; }, 60000));
    ASSERT_FALSE(app.model().error()) << app.model().error()->toStdString();
}

// Whether the live view goes on drawing from here on, as far as sharpening its picture.
bool drawsAPicture(LaunchedApp& app) {
    app.model().setViewportStatus({});
    return QTest::qWaitFor([&] { return app.model().viewportStatus().startsWith(QStringLiteral("Sharp")); }, 120000);
}

// The number field of the inspector row named `row`, once the inspector shows it.
template <class Row>
ScrubNumber* fieldOf(const LaunchedApp& app, const char* row) {
    Row* found = nullptr;
    const bool shown =
        QTest::qWaitFor([&] { return (found = app.window->findChild<Row*>(QString::fromLatin1(row))) != nullptr; });
    return shown ? found->number() : nullptr;
}

// Types into a number field and presses Return, as a user does.
void typeInto(ScrubNumber* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    QLineEdit* edit = field->field();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The window title's text as shown, with the edited mark.
QString shownTitle(const QWidget& window) {
    QString title = window.windowTitle();
    return title.replace(QStringLiteral("[*]"), window.isWindowModified() ? QStringLiteral("*") : QString());
}

QStringList titles(const QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("—")
                                         : action->text() + (action->isEnabled() ? "" : " (off)"));
    return out;
}

QMenu& openRecent(const LaunchedApp& app) { return *app.window->findChild<QMenu*>(QStringLiteral("openRecentMenu")); }

// The folder the real save dialog starts in for `panel`; the dialog is closed as soon as it shows.
std::string startingFolder(QWidget* parent, const SavePanel& panel) {
    std::string folder;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible() || dialog->objectName() != QLatin1String("saveSceneDialog")) continue;
            folder = dialog->directory().absolutePath().toStdString();
            dialog->reject();
        }
    });
    poll.start();
    EXPECT_FALSE(chooseSaveLocation(parent, panel));
    return folder;
}

// One step of the user at a modal window: `ready` tells whether the window it waits for is up,
// `act` then acts on it.
struct UserStep {
    std::function<bool(QWidget*)> ready;
    std::function<void(QWidget*)> act;
};

// Plays the user at the modal windows the program shows while `run` runs, one step after the
// other. After half a minute without a step, every modal window is cancelled, so that a window
// that never comes ends the run instead of hanging it. The number of steps taken.
size_t playAlong(const std::vector<UserStep>& steps, const std::function<void()>& run) {
    size_t next = 0;
    QElapsedTimer idle;
    idle.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (next < steps.size() && steps[next].ready(modal)) {
            // Acts once this handler has returned: an act may open a window of its own, whose
            // steps need this timer, which does not fire while its handler runs.
            QTimer::singleShot(0, modal, [act = steps[next].act, modal] { act(modal); });
            ++next;
            idle.restart();
        } else if (idle.elapsed() > 30000) {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        }
    });
    poll.start();
    run();
    poll.stop();
    return next;
}

bool isDialog(QWidget* modal, const char* name) {
    return qobject_cast<QFileDialog*>(modal) && modal->objectName() == QLatin1String(name);
}

// The dialog's file list as shown, list or details.
QAbstractItemView* fileList(QWidget* dialog) {
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    return list && list->isVisible() ? static_cast<QAbstractItemView*>(list) : details;
}

// The row of `path` in the dialog's file list, once the list shows it.
std::optional<QModelIndex> shownRow(QWidget* dialog, const QString& path) {
    QAbstractItemView* view = fileList(dialog);
    auto* files = view ? qobject_cast<QFileSystemModel*>(view->model()) : nullptr;
    if (!files) return std::nullopt;
    const QModelIndex row = files->index(path);
    if (!row.isValid() || view->visualRect(row).isEmpty()) return std::nullopt;
    return row;
}

// The type the dialog's list gives the file at `path`.
QString shownType(QWidget* dialog, const QString& path) {
    const std::optional<QModelIndex> row = shownRow(dialog, path);
    return row ? row->siblingAtColumn(2).data().toString() : QString();
}

void doubleClick(QWidget* dialog, const QModelIndex& row) {
    QAbstractItemView* view = fileList(dialog);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
}

QLineEdit* nameField(QWidget* dialog) { return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

// The dialog's Save or Open button.
QPushButton* acceptButtonOf(QWidget* dialog) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!buttons) return nullptr;
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    return save ? save : buttons->button(QDialogButtonBox::Open);
}

QString acceptButton(QWidget* dialog) {
    QPushButton* button = acceptButtonOf(dialog);
    return button ? button->text() : QString();
}

// A question's message and its buttons, then a click on `answer`.
QString answer(QWidget* modal, const QString& answer) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QStringList buttons;
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        buttons.append(button->text());
        if (button->text() == answer) chosen = button;
    }
    if (chosen) QTest::mouseClick(chosen, Qt::LeftButton);
    else box->reject();
    return box->text() + QStringLiteral(" [") + buttons.join(u'|') + u']';
}

bool isQuestion(QWidget* modal) { return qobject_cast<QMessageBox*>(modal); }

} // namespace

// A scene package is one document to the user. Save As of a scene opened from one proposes it, and
// the real dialog names its button Save, shows it as a scene and never goes into it: Enter on the
// name or a double click asks before replacing it, Replace saves it in place, and a name inside
// it is refused.
TEST(Documents, SaveAsOntoAPackageAsksAndNeverSavesInsideIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("scenes")));
    const QUrl lib = savedScene(folder, QStringLiteral("scenes/lib"));
    const QString scenes = folder.filePath(QStringLiteral("scenes")), package = lib.toLocalFile();
    LaunchedApp app;
    app.sceneToOpen = lib;
    app.command("openScene")->trigger();
    expectMovedChair(app);
    app.model().edit(app.model().items().first().id, [](SceneItem& item) { item.position.x = 3; });
    installDocumentPrompts(app.documents(), [&] { return static_cast<QWidget*>(app.window); });

    QString button, name, type, folderAfterCancel;
    QStringList questions;
    const auto saveDialog = [&](QWidget* modal) { return isDialog(modal, "saveSceneDialog"); };
    const size_t steps = playAlong(
        {
            {[&](QWidget* modal) { return saveDialog(modal) && shownRow(modal, package); },
             [&](QWidget* dialog) {
                 button = acceptButton(dialog);
                 name = nameField(dialog)->text();
                 type = shownType(dialog, package);
                 QTest::keyClick(nameField(dialog), Qt::Key_Return);
             }},
            {isQuestion, [&](QWidget* box) { questions.append(answer(box, QStringLiteral("Cancel"))); }},
            {[&](QWidget* modal) { return saveDialog(modal) && shownRow(modal, package); },
             [&](QWidget* dialog) {
                 folderAfterCancel = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
                 nameField(dialog)->setText(QStringLiteral("lib.kestrava/Inner"));
                 QTest::keyClick(nameField(dialog), Qt::Key_Return);
             }},
            {isQuestion, [&](QWidget* box) { questions.append(answer(box, QStringLiteral("OK"))); }},
            {[&](QWidget* modal) { return saveDialog(modal) && shownRow(modal, package); },
             [&](QWidget* dialog) { doubleClick(dialog, *shownRow(dialog, package)); }},
            {isQuestion, [&](QWidget* box) { questions.append(answer(box, QStringLiteral("Replace"))); }},
        },
        [&] { app.command("saveAs")->trigger(); });

    EXPECT_EQ(name, QStringLiteral("lib"));
    EXPECT_EQ(button, QStringLiteral("&Save"));
    EXPECT_EQ(type, QStringLiteral("Kestrava Studio scene"));
    EXPECT_EQ(folderAfterCancel, scenes);
    const QString replace =
        QStringLiteral("“lib.kestrava” already exists. Do you want to replace it? [Cancel|Replace]");
    EXPECT_EQ(questions, (QStringList{replace,
                                      QStringLiteral("“lib.kestrava” is a scene: a scene cannot be saved inside "
                                                     "another. Choose a folder outside it. [OK]"),
                                      replace}));
    EXPECT_EQ(steps, 6u);
    EXPECT_FALSE(app.model().error()) << app.model().error()->toStdString();
    EXPECT_EQ(QDir(package).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"files", "scene.json", "thumbnails"}));
    EXPECT_EQ(QDir(scenes).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"lib.kestrava"});
    QFile saved(package + QStringLiteral("/scene.json"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(SceneFile::decode(saved.readAll()).items.value(0).position.x, 3.0f);
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("lib"));
}

// The open dialog chooses a package with a double click or Enter, as the file it is to the user,
// and never goes into it.
TEST(Documents, TheOpenDialogChoosesAPackageWithoutEnteringIt) {
    LaunchedApp app;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString package = documents + QStringLiteral("/Kitchen.kestrava");
    ASSERT_TRUE(QDir().mkpath(package + QStringLiteral("/files")));
    struct Case {
        const char* how;
        std::function<void(QWidget*, const QModelIndex&)> choose;
    };
    const Case cases[] = {
        {"double click", doubleClick},
        {"Enter",
         [](QWidget* dialog, const QModelIndex& row) {
             QAbstractItemView* view = fileList(dialog);
             view->setCurrentIndex(row);
             QTest::keyClick(view, Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        QString type;
        std::optional<QUrl> chosen;
        playAlong({{[&](QWidget* modal) { return isDialog(modal, "openSceneDialog") && shownRow(modal, package); },
                    [&](QWidget* dialog) {
                        type = shownType(dialog, package);
                        c.choose(dialog, *shownRow(dialog, package));
                    }}},
                  [&] { chosen = chooseScene(app.window, {QStringLiteral("Open a Kestrava scene"), std::nullopt}); });
        EXPECT_EQ(type, QStringLiteral("Kestrava Studio scene")) << c.how;
        EXPECT_EQ(chosen, QUrl::fromLocalFile(package)) << c.how;
    }
}

// Add Product… lists a scene package where it lists models, as the scene it is, not as a folder of
// models to add: the user goes to its folder by typing the folder's path into the name field, sees
// the package as a scene, and a double click on it does not go into it but opens the scene, as a
// package dropped on the window does, without adding anything from inside it.
TEST(Documents, AddProductListsAPackageAsASceneAndOpensIt) {
    QTemporaryDir folder;
    const QUrl package = savedScene(folder, QStringLiteral("Kitchen"));
    LaunchedApp app;
    QString type, entered;
    const size_t steps = playAlong(
        {{[&](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) != nullptr; },
          [&](QWidget* dialog) {
              QLineEdit* name = nameField(dialog);
              name->setFocus();
              QTest::keyClicks(name, folder.path());
              QTest::keyClick(name, Qt::Key_Return);
          }},
         {[&](QWidget* modal) { return qobject_cast<QFileDialog*>(modal) && shownRow(modal, package.toLocalFile()); },
          [&](QWidget* dialog) {
              type = shownType(dialog, package.toLocalFile());
              doubleClick(dialog, *shownRow(dialog, package.toLocalFile()));
              QCoreApplication::processEvents();
              // Still up only if the double click went into the package.
              if (dialog->isVisible()) {
                  entered = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
                  qobject_cast<QFileDialog*>(dialog)->reject();
              }
          }}},
        [&] { app.command("addProduct")->trigger(); });
    EXPECT_EQ(steps, 2u);
    EXPECT_EQ(type.toStdString(), "Kestrava Studio scene");
    EXPECT_EQ(entered.toStdString(), "") << "the double click went into the package";
    expectMovedChair(app);
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));
}

// The open dialog reads as a scene chooser: its name field, type and button speak of scenes and
// opening, it starts in the folder it is given and lists a package there as a scene; a package
// clicked once and opened with the button is the choice.
TEST(Documents, TheOpenDialogIsASceneChooser) {
    LaunchedApp app;
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Kitchen.kestrava"));
    ASSERT_TRUE(QDir().mkpath(package + QStringLiteral("/files")));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("Archive"))));
    QString start, label, type, shown, name, button;
    std::optional<QUrl> chosen;
    const size_t steps = playAlong(
        {{[&](QWidget* modal) { return isDialog(modal, "openSceneDialog") && shownRow(modal, package); },
          [&](QWidget* dialog) {
              start = qobject_cast<QFileDialog*>(dialog)->directory().absolutePath();
              label = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text();
              type = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
              shown = shownType(dialog, package);
              QAbstractItemView* list = fileList(dialog);
              QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                list->visualRect(*shownRow(dialog, package)).center());
              name = nameField(dialog)->text();
              button = acceptButton(dialog);
              QTest::mouseClick(acceptButtonOf(dialog), Qt::LeftButton);
          }}},
        [&] { chosen = chooseScene(app.window, {QStringLiteral("Open a Kestrava scene"), folder.path()}); });
    EXPECT_EQ(steps, 1u);
    EXPECT_EQ(start, folder.path());
    EXPECT_EQ(label, QStringLiteral("Scene:"));
    EXPECT_EQ(type, QStringLiteral("Kestrava scene (*.kestrava)"));
    EXPECT_EQ(shown, QStringLiteral("Kestrava Studio scene"));
    EXPECT_EQ(name, QStringLiteral("Kitchen.kestrava"));
    EXPECT_EQ(button, QStringLiteral("&Open"));
    EXPECT_EQ(chosen, QUrl::fromLocalFile(package));
}

// Save As and Open Scene… start in the folder of the open scene, else in that of the scene saved
// or opened last, else in the user's Documents folder, which a home folder without one gets.
TEST(Documents, SaveAsAndOpenStartInTheFolderOfTheSceneOrTheLastOne) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("saved")));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("opened")));
    const QUrl opened = savedScene(folder, QStringLiteral("opened/Hall"));
    LaunchedApp app;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(documents.startsWith(app.home.path())) << documents.toStdString();
    ASSERT_FALSE(QFileInfo::exists(documents));

    // The folders Save As and Open Scene… give their panels, both cancelled ("none" for none).
    const auto panelFolders = [&] {
        app.saveLocation.reset();
        app.sceneToOpen.reset();
        app.command("saveAs")->trigger();
        app.command("openScene")->trigger();
        const auto shown = [](const std::optional<QString>& folder) {
            return folder ? folder->toStdString() : std::string("none");
        };
        return std::pair{app.savePanels.isEmpty() ? "no panel" : shown(app.savePanels.takeLast().folder),
                         app.openPanels.isEmpty() ? "no panel" : shown(app.openPanels.takeLast().folder)};
    };
    EXPECT_EQ(panelFolders(), std::pair(std::string("none"), std::string("none"))) << "nothing saved or opened yet";
    EXPECT_EQ(startingFolder(app.window, {QStringLiteral("chair"), QString(), std::nullopt}), documents.toStdString());

    struct Case {
        const char* what;
        std::function<void()> step;
        QString folder;
    };
    QTemporaryDir products;
    const Case cases[] = {
        {"a save",
         [&] {
             addMovedChair(app, products);
             app.saveLocation = QUrl::fromLocalFile(folder.filePath(QStringLiteral("saved/Kitchen.kestrava")));
             app.command("saveAs")->trigger();
             app.command("newScene")->trigger();
         },
         folder.filePath(QStringLiteral("saved"))},
        {"an open",
         [&] {
             app.sceneToOpen = opened;
             app.command("openScene")->trigger();
             ASSERT_TRUE(loaded(app, 1));
             app.command("newScene")->trigger();
         },
         folder.filePath(QStringLiteral("opened"))},
        {"the open scene, with Open Recent cleared",
         [&] {
             app.sceneToOpen = QUrl::fromLocalFile(folder.filePath(QStringLiteral("saved/Kitchen.kestrava")));
             app.command("openScene")->trigger();
             ASSERT_TRUE(loaded(app, 1));
             app.command("clearRecent")->trigger();
         },
         folder.filePath(QStringLiteral("saved"))},
    };
    for (const Case& c : cases) {
        c.step();
        ASSERT_FALSE(app.model().error()) << c.what << ": " << app.model().error()->toStdString();
        const std::string expected = c.folder.toStdString();
        EXPECT_EQ(panelFolders(), std::pair(expected, expected)) << c.what;
        EXPECT_EQ(startingFolder(app.window, {QStringLiteral("chair"), QString(), c.folder}), c.folder.toStdString())
            << c.what;
    }
}

// A program that cannot take the recovery file, which another running program holds, says so at
// the foot of its window for as long as that holds, with the reason on hover; once the other
// program has ended, this one keeps the file and the notice goes. One that holds it shows none.
TEST(Documents, WithoutTheRecoveryFileTheStatusBarSaysSo) {
    {
        QTemporaryDir home;
        const QByteArray originalHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        {
            auto other = std::make_unique<SceneDocument::Recovery::Claim>();
            ASSERT_TRUE(other->held());
            StudioAppDelegate delegate(accountServices().endpoints());
            delegate.applicationDidFinishLaunching({});
            EXPECT_FALSE(delegate.documents().keepsRecovery());
            const auto* bar = delegate.window()->findChild<QStatusBar*>(QStringLiteral("statusBar"));
            ASSERT_TRUE(bar);
            const auto* notice = bar->findChild<QLabel*>(QStringLiteral("recoveryNotice"));
            ASSERT_TRUE(notice);
            EXPECT_TRUE(bar->isVisible());
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->text(), QStringLiteral("Unsaved changes are not kept for recovery"));
            EXPECT_EQ(notice->toolTip(), SceneDocuments::recoveryElsewhereMessage());
            // However long it lasts: the document timer's ticks change nothing.
            for (int tick = 0; tick < 60; ++tick) delegate.documents().tick();
            EXPECT_TRUE(notice->isVisible());

            other.reset();
            for (int tick = 0; tick < 15; ++tick) delegate.documents().tick();
            EXPECT_TRUE(delegate.documents().keepsRecovery());
            EXPECT_FALSE(bar->isVisible());
        }
        qputenv("HOME", originalHome);
    }
    LaunchedApp app;
    EXPECT_TRUE(app.documents().keepsRecovery());
    const auto* bar = app.window->findChild<QStatusBar*>(QStringLiteral("statusBar"));
    EXPECT_TRUE(!bar || !bar->isVisible());
}

TEST(Documents, SaveAsWritesAPackageThatOpenBringsBack) {
    QTemporaryDir folder;
    LaunchedApp app;
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Untitled scene"));

    // The product's name is the title; the edited mark follows within a tick of the timer.
    addMovedChair(app, folder);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownTitle(*app.window) == QStringLiteral("chair*"); }, 3000))
        << shownTitle(*app.window).toStdString();

    // A name typed without the extension gets it.
    app.saveLocation = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Kitchen")));
    app.command("saveAs")->trigger();
    ASSERT_EQ(app.savePanels.size(), 1);
    EXPECT_EQ(app.savePanels[0].proposedName, QStringLiteral("chair"));
    EXPECT_EQ(app.savePanels[0].message, QStringLiteral("Your own files (products, textures, skies) are copied "
                                                        "into the scene, so it opens anywhere."));
    const QString package = folder.filePath(QStringLiteral("Kitchen.kestrava"));
    EXPECT_TRUE(QFileInfo::exists(package + QStringLiteral("/scene.json")));
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));
    EXPECT_EQ(app.window->windowFilePath(), package);
    EXPECT_TRUE(app.asked.isEmpty());

    // Saving again writes in place without a panel.
    app.command("save")->trigger();
    EXPECT_EQ(app.savePanels.size(), 1);

    // A clean scene is replaced without the question.
    app.command("newScene")->trigger();
    EXPECT_TRUE(app.model().items().isEmpty());
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Untitled scene"));

    app.sceneToOpen = QUrl::fromLocalFile(package);
    app.command("openScene")->trigger();
    ASSERT_EQ(app.openPanels.size(), 1);
    EXPECT_EQ(app.openPanels[0].message, QStringLiteral("Open a Kestrava scene"));
    expectMovedChair(app);
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));
    EXPECT_EQ(app.window->windowFilePath(), package);
    EXPECT_TRUE(app.asked.isEmpty());
}

// A package whose camera stands 3e38 m from its target, and a model one triangle 1e20 m across
// added through Add Product: the editor refuses each with a sentence that names it in words, and
// goes on drawing its scene.
TEST(Documents, NumbersAndModelsBeyondTheStudiosReachAreRefusedAndTheEditorGoesOn) {
    QTemporaryDir folder;
    const QUrl far = savedScene(folder, QStringLiteral("Far"));
    const QString sceneFile = far.toLocalFile() + QStringLiteral("/scene.json");
    QFile file(sceneFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    nlohmann::json scene = nlohmann::json::parse(file.readAll().toStdString());
    file.close();
    ASSERT_TRUE(scene.contains("camera"));
    scene["camera"]["distance"] = 3e38;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(scene.dump(2)));
    file.close();
    GlbBuilder vast;
    const int mesh = vast.addMesh({vast.primitive({0, 0, 0, 1e20f, 0, 0, 0, 1e20f, 0}, {0, 1, 2})});
    vast.gltf["scenes"] = nlohmann::json::array({{{"nodes", {vast.addNode({{"mesh", mesh}})}}}});
    vast.gltf["scene"] = 0;
    const QString triangle = folder.filePath(QStringLiteral("triangle.glb"));
    vast.write(triangle.toStdString());

    LaunchedApp app;
    FileAnswers panels;
    app.delegate->setFileChooser(panels);
    const QTemporaryDir own; // the chair of the scene that stays open
    addMovedChair(app, own);

    app.answer = DiscardAnswer::dontSave; // the moved chair is not saved
    app.sceneToOpen = far;
    app.command("openScene")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().error().has_value(); }, 60000));
    EXPECT_EQ(app.model().error(),
              QStringLiteral("Far.kestrava could not be read: the distance of the camera is out of range (0 to "
                             "10,000 km)"));
    app.model().setError(std::nullopt);

    panels.chosen = {QUrl::fromLocalFile(triangle)};
    app.command("addProduct")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().error().has_value(); }, 60000));
    EXPECT_EQ(app.model().error(),
              QStringLiteral("Could not open triangle.glb: it is more than a thousand trillion km across, and the "
                             "studio frames and lights models up to 100 km across"));

    // The chair's scene is drawn on to the sharp picture.
    EXPECT_EQ(app.model().items().size(), 1);
    app.model().setViewportStatus({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.model().viewportStatus().startsWith(QStringLiteral("Sharp \u00B7")); },
                                120000))
        << app.model().viewportStatus().toStdString();
    const OrbitCamera camera = app.model().renderer()->camera();
    EXPECT_LE(camera.distance, 1e7f);
}

// An angle of 3e38 degrees, typed into Environment › Sky › Rotation, and read from a scene file
// as the sky's turn, a product's turn, a light's aim, and a shot's look and camera: the editor
// holds each within its turn, as the same direction, and draws on; going to the shot and
// rendering every shot make pictures.
TEST(Documents, AnglesOf3e38DegreesTypedOrOpenedLeaveTheEditorDrawing) {
    QTemporaryDir folder;
    const QUrl turned = changedScene(folder, QStringLiteral("Turned"), [](nlohmann::json& scene) {
        scene["look"]["skyRotation"] = 3e38;
        scene["items"][0]["rotation"] = 3e38;
        scene["lights"][0]["aimTurn"] = -3e38;
        scene["shots"][0]["look"]["skyRotation"] = -3e38;
        scene["shots"][0]["look"]["sunAzimuth"] = 1e30;
        scene["shots"][0]["camera"]["azimuthDeg"] = 3e38;
    });

    LaunchedApp app;
    const QTemporaryDir own;
    addMovedChair(app, own);
    app.model().select({}, false); // the inspector shows the environment
    ScrubNumber* rotation = fieldOf<SliderRow>(app, "skyRotation");
    typeInto(rotation, QStringLiteral("3e38"));
    EXPECT_EQ(app.model().look().value().skyRotation, 152);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rotation->field()->text() == QStringLiteral("152"); }))
        << rotation->field()->text().toStdString();
    EXPECT_TRUE(drawsAPicture(app)) << app.model().viewportStatus().toStdString();

    openScene(app, turned);
    EXPECT_EQ(app.model().look().value().skyRotation, 152);
    EXPECT_EQ(app.model().items()[0].rotation, 152);
    EXPECT_EQ(app.model().lights()[0].aimTurn, -152);
    ASSERT_EQ(app.model().shotList().shots().size(), 1);
    const Shot shot = app.model().shotList().shots()[0];
    EXPECT_EQ(shot.look.skyRotation, 208);
    EXPECT_EQ(shot.look.sunAzimuth, 120);
    EXPECT_EQ(shot.camera.azimuthDeg, 152);
    EXPECT_TRUE(drawsAPicture(app)) << app.model().viewportStatus().toStdString();

    auto* card = app.window->findChild<QAbstractButton*>(QStringLiteral("shot-card"));
    ASSERT_NE(card, nullptr);
    card->click();
    EXPECT_EQ(app.model().look().value().skyRotation, 208);
    EXPECT_EQ(app.model().renderer()->camera().azimuthDeg, 152);
    EXPECT_TRUE(drawsAPicture(app)) << app.model().viewportStatus().toStdString();

    const QTemporaryDir renders;
    std::optional<JobOutcome> outcome;
    const StillJob job{.cameras = {{shot.name, shot.camera, shot.look}},
                       .width = 32,
                       .height = 24,
                       .samples = 2,
                       .backdrop = Backdrop::sky,
                       .folder = QUrl::fromLocalFile(renders.path()),
                       .ignoreBulk = true,
                       .idMasks = false,
                       .lightLayers = false};
    ASSERT_TRUE(render(app.model(), nullptr, job, [&](const JobOutcome& done) { outcome = done; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 120000));
    EXPECT_EQ(outcome->end, JobOutcome::End::completed) << outcome->failure;
    ASSERT_EQ(outcome->outputs.size(), 1u);
    EXPECT_FALSE(QImage(QString::fromStdString(outcome->outputs[0].string())).isNull());
}

// A light of no size in a scene file opens at the smallest width its field offers, and typing 0
// there leaves it so: the file and the field hold a light's size to one range.
TEST(Documents, ALightOfNoSizeOpensAtTheSmallestWidthItsFieldOffers) {
    QTemporaryDir folder;
    const QUrl tiny =
        changedScene(folder, QStringLiteral("Tiny"), [](nlohmann::json& scene) { scene["lights"][0]["size"] = 0; });
    LaunchedApp app;
    openScene(app, tiny);
    app.model().setSelectedLight(app.model().lights()[0].id);
    ScrubNumber* width = fieldOf<NumberRow>(app, "width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->field()->text(), QStringLiteral("0.01"));
    typeInto(width, QStringLiteral("0"));
    // The field shows the light as the studio then holds it.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return width->field()->text() == ScrubNumber::format(app.model().lights()[0].size, 2); }));
    EXPECT_EQ(app.model().lights()[0].size, 0.01f);
}

struct DiscardCase {
    const char* name;
    DiscardAnswer answer;
    bool panelChoosesPlace; // what the save panel does when Save asks it
    bool closes;
    bool saved;
};

TEST(Documents, DiscardQuestionOnClose) {
    const DiscardCase cases[] = {
        {"Save", DiscardAnswer::save, true, true, true},
        {"Save, panel cancelled", DiscardAnswer::save, false, false, false},
        {"Don't Save", DiscardAnswer::dontSave, false, true, false},
        {"Cancel", DiscardAnswer::cancel, false, false, false},
    };
    for (const DiscardCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        LaunchedApp app;
        // An empty scene closes without the question.
        EXPECT_TRUE(app.delegate->confirmDiscard());
        EXPECT_TRUE(app.asked.isEmpty());

        app.model().addLight(StudioLight::Kind::spot);
        SceneDocument::Recovery::write(SceneDocument::contents(app.model()), SceneDocument::Recovery::url());
        ASSERT_TRUE(SceneDocument::Recovery::exists());
        const QString package = folder.filePath(QStringLiteral("Studio.kestrava"));
        if (c.panelChoosesPlace) app.saveLocation = QUrl::fromLocalFile(package);
        app.answer = c.answer;

        EXPECT_EQ(app.window->close(), c.closes);
        EXPECT_EQ(app.asked, QStringList{QStringLiteral("Do you want to save the changes you made to “Untitled "
                                                        "scene”?")});
        EXPECT_EQ(app.window->isVisible(), !c.closes);
        EXPECT_EQ(app.model().lights().size(), 1); // closing never empties the scene
        EXPECT_EQ(QFileInfo::exists(package + QStringLiteral("/scene.json")), c.saved);
        // Once the window may close, nothing is left to bring back.
        EXPECT_EQ(SceneDocument::Recovery::exists(), !c.closes);
        // Once answered so that the window closes, quitting does not ask again.
        EXPECT_EQ(app.delegate->applicationShouldTerminate(), c.closes);
        EXPECT_EQ(app.asked.size(), c.closes ? 1 : 2);
        app.answer = DiscardAnswer::dontSave;
    }
}

TEST(Documents, TheQuestionIsAMessageBoxOverTheWindow) {
    LaunchedApp app;
    installDocumentPrompts(app.documents(), [&] { return static_cast<QWidget*>(app.window); });
    app.model().addLight(StudioLight::Kind::point);

    QString text, informative;
    QStringList buttons;
    QKeySequence dontSaveKey;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answer.stop();
        text = box->text();
        informative = box->informativeText();
        QList<QAbstractButton*> shown = box->buttons();
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        for (QAbstractButton* button : shown) buttons.append(button->text());
        if (shown.size() != 3) return box->reject();
        dontSaveKey = shown[2]->shortcut();
        QTest::mouseClick(shown[2], Qt::LeftButton);
    });
    answer.start();
    EXPECT_TRUE(app.window->close());
    EXPECT_EQ(text, QStringLiteral("Do you want to save the changes you made to “Untitled scene”?"));
    EXPECT_EQ(informative, QStringLiteral("Your changes will be lost if you don’t save them."));
    EXPECT_EQ(buttons, (QStringList{"Save", "Cancel", "Don’t Save"}));
    EXPECT_EQ(dontSaveKey, QKeySequence(Qt::CTRL | Qt::Key_D));
    EXPECT_FALSE(app.model().document().isDirty());
}

// Going to a shot moves the view, which is nothing to save, as orbiting is not; it changes the scene
// only where the shot's lens or look differs from it, and coming back to the shot the scene was
// saved with leaves nothing to save again. Opening the scene changes nothing either.
TEST(Documents, GoingToAShotIsAChangeOnlyByItsLensOrLook) {
    QTemporaryDir folder;
    const QString package = folder.filePath(QStringLiteral("Living room.kestrava"));
    {
        LaunchedApp app;
        addMovedChair(app, folder);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().renderer() != nullptr; }, 60000));
        const auto shoot = [&](const QString& name) {
            app.command("saveViewAsShot")->trigger();
            app.model().shotList().rename(*app.model().shotList().currentShot(), name);
        };
        app.model().look().set(&ShotLook::exposure, 2);
        shoot(QStringLiteral("Another look"));
        app.model().look().set(&ShotLook::exposure, 1);
        app.model().setFocal(35);
        shoot(QStringLiteral("Another lens"));
        app.model().setFocal(50); // a view whose plain inverse is a lens of 49.9999962 mm
        app.model().renderer()->camera().azimuthDeg += 40;
        shoot(QStringLiteral("Another view"));
        app.model().renderer()->camera().azimuthDeg += 40;
        shoot(QStringLiteral("Saved"));
        app.saveLocation = QUrl::fromLocalFile(package);
        app.command("saveAs")->trigger();
        ASSERT_FALSE(app.model().error()) << app.model().error()->toStdString();
        app.answer = DiscardAnswer::dontSave;
    }

    LaunchedApp app({package});
    ASSERT_TRUE(loaded(app, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().renderer() != nullptr; }, 60000));
    auto* strip = app.window->findChild<QWidget*>(QStringLiteral("shots-strip"));
    ASSERT_TRUE(strip);
    // The card of the shot named `name`, once the strip shows it.
    const auto card = [&](const QString& name) -> QAbstractButton* {
        QAbstractButton* found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            for (const Shot& shot : app.model().shotList().shots())
                for (auto* card : strip->findChildren<QAbstractButton*>(QStringLiteral("shot-card")))
                    if (shot.name == name && card->isVisible() && card->property("shotID").toUuid() == shot.id)
                        found = card;
            return found != nullptr;
        });
        return shown ? found : nullptr;
    };
    // What the window shows once a tick has worked the mark out.
    const auto edited = [&] {
        app.documents().tick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !app.documents().working(); }, 60000));
        return app.window->isWindowModified();
    };
    const struct {
        const char* shot; // the card clicked; none: just opened
        bool edited;
    } rows[] = {
        {nullptr, false},       {"Another view", false}, {"Saved", false}, {"Another lens", true},
        {"Saved", false},       {"Another look", true},  {"Saved", false}, {"Another view", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.shot ? r.shot : "opened");
        if (r.shot) {
            QAbstractButton* shot = card(QString::fromUtf8(r.shot));
            ASSERT_TRUE(shot);
            QTest::mouseClick(shot, Qt::LeftButton);
            ASSERT_EQ(app.model().shotList().currentShotValue().value_or(Shot{}).name, QString::fromUtf8(r.shot));
        }
        EXPECT_EQ(edited(), r.edited);
    }
    // Nothing is left to save: quitting asks nothing.
    EXPECT_TRUE(app.delegate->applicationShouldTerminate());
    EXPECT_TRUE(app.asked.isEmpty()) << app.asked.join(u'\n').toStdString();
}

TEST(Documents, OpenRecentListsSavedScenes) {
    QTemporaryDir folder;
    const QUrl kitchen = savedScene(folder, QStringLiteral("Kitchen"));
    LaunchedApp app; // starts with no recent scenes
    QMenu& menu = openRecent(app);
    EXPECT_EQ(titles(menu), QStringList{"Clear Menu (off)"});

    app.sceneToOpen = kitchen;
    app.command("openScene")->trigger();
    ASSERT_TRUE(loaded(app, 1));
    EXPECT_EQ(titles(menu), (QStringList{"Kitchen", "—", "Clear Menu"}));

    // Saved under another name, it comes first.
    app.saveLocation = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Living room.kestrava")));
    app.command("saveAs")->trigger();
    EXPECT_EQ(titles(menu), (QStringList{"Living room", "Kitchen", "—", "Clear Menu"}));

    // Choosing one with unsaved changes asks first; Cancel keeps the scene.
    app.model().addLight(StudioLight::Kind::area);
    menu.actions()[1]->trigger();
    EXPECT_EQ(app.asked.size(), 1);
    EXPECT_EQ(app.model().lights().size(), 1);
    EXPECT_EQ(shownTitle(*app.window).left(11), QStringLiteral("Living room"));

    // Don't Save opens it.
    app.answer = DiscardAnswer::dontSave;
    menu.actions()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().lights().isEmpty(); }));
    expectMovedChair(app);
    EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));

    // Clearing empties the desktop's recently used list of the scenes as well; what another
    // program put there stays.
    ASSERT_TRUE(desktop::addRecentlyUsed(
        {"/home/ada/notes.txt", QStringLiteral("text/plain"), QStringLiteral("Text Editor"), QStringLiteral("x %U")}));
    const auto desktopList = [] {
        QFile list(desktop::recentlyUsedList());
        return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    };
    EXPECT_TRUE(desktopList().contains("Kitchen.kestrava"));
    app.command("clearRecent")->trigger();
    EXPECT_EQ(titles(menu), QStringList{"Clear Menu (off)"});
    EXPECT_FALSE(desktopList().contains(".kestrava")) << desktopList().toStdString();
    EXPECT_TRUE(desktopList().contains("file:///home/ada/notes.txt"));
}

TEST(Documents, APackageNamedAtLaunchOrDroppedOpens) {
    QTemporaryDir folder;
    const QUrl package = savedScene(folder, QStringLiteral("Kitchen"));
    {
        SCOPED_TRACE("named at launch");
        LaunchedApp app({package.toLocalFile()});
        expectMovedChair(app);
        EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));
    }
    {
        SCOPED_TRACE("dropped on the editor");
        LaunchedApp app;
        QMimeData data;
        data.setUrls({package});
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the view: the application hands a drop only to the target of a real drag.
        static_cast<QObject&>(app.window->editor()).event(&drop);
        expectMovedChair(app);
        EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));
    }
    {
        SCOPED_TRACE("named at launch, set aside by a save killed between its renames");
        ASSERT_TRUE(QDir().rename(package.toLocalFile(),
                                  folder.filePath(QStringLiteral(".Kitchen.kestrava.replaced-0A1B2C3D"))));
        LaunchedApp app({package.toLocalFile()});
        expectMovedChair(app);
        EXPECT_EQ(shownTitle(*app.window), QStringLiteral("Kitchen"));
        EXPECT_TRUE(QFileInfo::exists(package.toLocalFile()));
    }
}

// A package whose floor texture and a product's texture are FIFOs, and whose sky is a folder,
// opens in the window without waiting on any of them: the report names each by its name in the
// package, the scene draws, and the environment page shows the floor's texture slot, also once the
// floor is handed a FIFO by path. The guard turns a wait on a FIFO into a failure, not a hang.
TEST(Documents, APackageWhoseFilesAreNotFilesOpensWithoutWaiting) {
    FifoGuard guard;
    QTemporaryDir folder;
    const QUrl package = savedScene(folder, QStringLiteral("Kitchen"));
    const std::filesystem::path files = package.toLocalFile().toStdString() + "/files";
    ASSERT_TRUE(guard.make(files / "tiles.png"));
    ASSERT_TRUE(guard.make(files / "oak.png"));
    ASSERT_TRUE(std::filesystem::create_directory(files / "attic.hdr"));
    QFile file(package.toLocalFile() + QStringLiteral("/scene.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QJsonObject scene = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray items = scene[QStringLiteral("items")].toArray();
    QJsonObject chair = items[0].toObject();
    chair[QStringLiteral("materials")] =
        QJsonArray{QJsonObject{{"index", 0}, {"baseTexture", QJsonObject{{"file", "files/oak.png"}}}}};
    items[0] = chair;
    scene[QStringLiteral("items")] = items;
    QJsonObject look = scene[QStringLiteral("look")].toObject();
    look[QStringLiteral("sky")] = QJsonObject{{"name", "Attic"}, {"file", QJsonObject{{"file", "files/attic.hdr"}}}};
    scene[QStringLiteral("look")] = look;
    scene[QStringLiteral("floor")] = QJsonObject{{"color", QJsonArray{1, 1, 1}},
                                                 {"roughness", 0.5},
                                                 {"tile", 1},
                                                 {"texture", QJsonObject{{"file", "files/tiles.png"}}}};
    file.resize(0);
    file.write(QJsonDocument(scene).toJson());
    file.close();

    LaunchedApp app;
    app.sceneToOpen = package;
    app.command("openScene")->trigger();
    ASSERT_TRUE(loaded(app, 1));
    EXPECT_EQ(app.model().error().value_or(QString()).toStdString(),
              "Some of the scene could not be opened:\n\u2022 chair: a replaced colour texture (files/oak.png) is not "
              "a file\n\u2022 The sky Attic (files/attic.hdr) is not a file; the default sky is used\n\u2022 The "
              "floor's texture (files/tiles.png) is not a file");
    EXPECT_TRUE(app.window->findChild<QWidget*>(QStringLiteral("renderButton"))->isEnabled());

    // Nothing selected: the environment page, whose floor slot reads the texture's picture.
    auto* panel = app.window->findChild<InspectorPanel*>(QStringLiteral("inspector"));
    ASSERT_NE(panel, nullptr);
    app.model().select({}, false);
    panel->sync();
    ASSERT_EQ(panel->page()->objectName(), QStringLiteral("environmentPage"));
    const QString fifo = QString::fromStdString((files / "tiles.png").string());
    app.model().look().setFloorMaps(fifo, std::nullopt, std::nullopt);
    panel->sync();
    auto* slot = panel->page()->findChild<TextureSlotRow*>(QStringLiteral("floorTexture"));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->nameLabel()->text(), QStringLiteral("tiles.png"));
    // The window goes on handling events and drawing.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 5000));
    app.window->repaint();
    EXPECT_FALSE(guard.released()) << "the window waited on a FIFO";
    app.answer = DiscardAnswer::dontSave;
}

TEST(Documents, TheRecoveryFileIsOfferedAtStart) {
    const std::pair<int, bool> cases[] = {{0, true}, {1, false}}; // Restore, Discard
    for (const auto& [choice, restores] : cases) {
        SCOPED_TRACE(choice);
        QTemporaryDir folder;
        QList<Alert> alerts;
        LaunchedApp app({}, LaunchedApp::Account::signedIn, [&](LaunchedApp& launching) {
            // What a scene with unsaved changes left behind.
            addMovedChair(launching, folder);
            SceneDocument::Recovery::write(SceneDocument::contents(launching.model()), SceneDocument::Recovery::url());
            launching.model().newScene();
            launching.model().markClean();
            launching.documents().prompts.ask = [&, choice](const Alert& alert) {
                alerts.append(alert);
                return choice;
            };
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }));
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("Kestrava Studio quit with unsaved changes."));
        EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Do you want to bring back “chair” as it was?"));
        EXPECT_EQ(alerts[0].buttons.size(), 2);
        if (restores) {
            expectMovedChair(app);
            // Brought back with its changes still unsaved, and still recoverable.
            EXPECT_TRUE(QTest::qWaitFor([&] { return shownTitle(*app.window) == QStringLiteral("chair*"); }, 3000))
                << shownTitle(*app.window).toStdString();
            EXPECT_TRUE(SceneDocument::Recovery::exists());
        } else {
            EXPECT_FALSE(SceneDocument::Recovery::exists());
            EXPECT_TRUE(app.model().items().isEmpty());
        }
    }
}
