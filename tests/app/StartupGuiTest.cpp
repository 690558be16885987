// Start-up: the window's frame and layout, the sign-in screen's pictures, files named at launch and
// the one alert.
#include "AppTestSupport.h"

#include "account/SignInView.h"
#include "app/TopBar.h"
#include "app/WindowFrame.h"
#include "uikit/Points.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

using namespace kestrava;
using namespace kestrava::test;

TEST(WindowFrame, ClampsToTheVisibleScreen) {
    const QRect visible(0, 25, 1280, 775);
    const std::pair<QRect, QRect> cases[] = {
        {{100, 100, 1000, 600}, {100, 100, 1000, 600}}, // fits: unchanged
        {{-200, 50, 1000, 600}, {0, 50, 1000, 600}},    // off the left edge: moved on
        {{900, 500, 1000, 600}, {280, 200, 1000, 600}}, // off the bottom right: moved back
        {{-50, -50, 2560, 1600}, {0, 25, 1280, 775}},   // larger than the screen: shrunk to it
        {{3000, 2000, 1440, 900}, {0, 25, 1280, 775}},  // saved on a screen now gone
    };
    for (const auto& [frame, expected] : cases) EXPECT_EQ(WindowFrame::clamped(frame, visible), expected);
}

TEST(Startup, WindowComesBackOnScreenAtItsMinimumOrMore) {
    QSettings().setValue(WindowFrame::settingsKey, QRect(5000, 4000, 3000, 2000));
    auto delegate = std::make_unique<StudioAppDelegate>(accountServices().endpoints());
    // LaunchedApp clears the settings; launch by hand to keep the saved frame.
    delegate->applicationDidFinishLaunching({});
    EditorWindow* window = delegate->window();
    const QRect visible = window->screen()->availableGeometry();
    EXPECT_TRUE(visible.contains(window->geometry().topLeft()));
    EXPECT_GE(window->width(), 920);
    EXPECT_GE(window->height(), 640);
    // The scene's title, with the place for the edited mark.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Untitled scene[*]"));
    QSettings().clear();
}

TEST(Startup, TheFrameIsSavedAsItChanges) {
    LaunchedApp app;
    app.window->setGeometry(QRect(40, 60, 1000, 700));
    // Without closing the window: a crash or a logout keeps it too.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return QSettings().value(WindowFrame::settingsKey).toRect() == app.window->geometry();
    }));
    EXPECT_EQ(QSettings().value(WindowFrame::settingsKey).toRect().size(), QSize(1000, 700));
}

TEST(Startup, LaunchFileIsTheFirstAcceptedArgument) {
    const std::pair<QStringList, QString> cases[] = {
        {{"notes.txt", "chair.OBJ", "table.glb"}, "chair.OBJ"},
        {{"-x", "model.GLB"}, "model.GLB"},
        {{"scene.kestrava", "sofa.glb"}, "scene.kestrava"},
        {{"file:///home/ada/Sofa%20one.GLB"}, "Sofa one.GLB"}, // as the desktop entry's %u gives it
        {{"readme.md"}, ""},
        {{}, ""},
    };
    for (const auto& [arguments, expected] : cases) {
        const std::optional<QUrl> file = StudioAppDelegate::launchFile(arguments);
        EXPECT_EQ(file ? file->fileName() : QString(), expected) << arguments.join(' ').toStdString();
        if (file) {
            EXPECT_TRUE(QFileInfo(file->toLocalFile()).isAbsolute());
        }
    }
}

TEST(Startup, MissingLaunchFileShowsOneAlertAndTheWindowStaysUsable) {
    QTemporaryDir folder;
    LaunchedApp app({folder.filePath(QStringLiteral("chair.glb"))});
    EditorView& editor = app.window->editor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.alert() != nullptr; }));
    EXPECT_EQ(editor.alert()->text(), QStringLiteral("Could not open chair.glb: the file does not exist."));
    EXPECT_EQ(app.window->findChildren<QMessageBox*>(QStringLiteral("errorAlert")).size(), 1);
    // A second failure while it is open shares the one alert.
    app.model().setError(QStringLiteral("Another failure"));
    EXPECT_EQ(app.window->findChildren<QMessageBox*>(QStringLiteral("errorAlert")).size(), 1);
    EXPECT_EQ(editor.alert()->text(), QStringLiteral("Another failure"));

    QTest::mouseClick(editor.alert()->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.alert() == nullptr; }));
    EXPECT_FALSE(app.model().error());
    EXPECT_TRUE(app.model().items().isEmpty());
    // Usable: a command still works.
    app.command("undo")->trigger();
    app.model().addLight(StudioLight::Kind::area);
    EXPECT_EQ(app.model().lights().size(), 1);
    app.answer = DiscardAnswer::dontSave;
}

TEST(Startup, TheEditorShowsOnlyForASignedInUser) {
    LaunchedApp app({}, LaunchedApp::Account::signedOut);
    auto* signIn = app.window->findChild<QWidget*>(QStringLiteral("signInView"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_FALSE(app.window->editor().isVisible());

    // The screen's button opens the sign-in page in the browser; its answer shows the editor.
    QTest::mouseClick(app.window->findChild<QAbstractButton*>(QStringLiteral("signInButton")), Qt::LeftButton);
    ASSERT_EQ(app.opened.size(), 1);
    app.account().handleCallback(accountServices().browse(app.opened.last()));
    ASSERT_TRUE(kestrava::testing::runUntil([&] { return app.account().state() == LaunchedApp::State::SignedIn; }));
    EXPECT_TRUE(app.window->editor().isVisible());
    EXPECT_FALSE(signIn->isVisible());
    // The account menu at the top bar's end is the account's.
    auto* account = app.window->editor().topBar()->findChild<QToolButton*>(QStringLiteral("accountButton"));
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->isVisible());
    EXPECT_TRUE(account->menu()->findChild<QAction*>(QStringLiteral("signOut")));
}

namespace {

// The mean brightness (0 to 1) of the upper half of a picture.
double upperBrightness(const QImage& picture) {
    double sum = 0;
    for (int y = 0; y < picture.height() / 2; ++y)
        for (int x = 0; x < picture.width(); ++x) sum += qGray(picture.pixel(x, y)) / 255.0;
    return sum / std::max(1, picture.width() * (picture.height() / 2));
}

} // namespace

TEST(Startup, TheSignInScreenShowsTheApplicationsLogoAndShowcasePicture) {
    LaunchedApp app({}, LaunchedApp::Account::signedOut);
    app.window->resize(1440, 900);
    auto* signIn = app.window->findChild<QWidget*>(QStringLiteral("signInView"));
    ASSERT_NE(signIn, nullptr);
    auto* logo = signIn->findChild<QLabel*>(QStringLiteral("logo"));
    ASSERT_NE(logo, nullptr) << "no logo in the data folder's images";
    EXPECT_EQ(logo->pixmap().height(), points(32));
    EXPECT_GT(logo->pixmap().width(), 2 * logo->pixmap().height()) << "the mark and the name";

    // The showcase panel draws the picture under its shades: brighter than the panel without one.
    account::SignInView bare(app.account());
    bare.resize(signIn->size());
    bare.show();
    QCoreApplication::processEvents();
    const QImage with = signIn->findChild<QWidget*>(QStringLiteral("showcase"))->grab().toImage();
    const QImage without = bare.findChild<QWidget*>(QStringLiteral("showcase"))->grab().toImage();
    ASSERT_EQ(with.size(), without.size());
    EXPECT_GT(upperBrightness(with), upperBrightness(without) + 0.05);
}

// In the smallest window too: there the scene tree, which scrolls, gives way to the library's row.
TEST(Startup, TheLibraryKeepsAWholeRowOfCardsAndTheSceneTreeItsRows) {
    LaunchedApp app;
    struct Case {
        QSize window;
        bool wholeNames; // room in a card for a name like the samples' longest
        int tree;        // the scene tree's height at the least, in points
    };
    for (const Case& c : {Case{WindowFrame::minimumSize, false, 100}, Case{{1280, 720}, false, 200},
                          Case{{1440, 900}, true, 200}, Case{{1920, 1080}, true, 200}}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.window.width()).arg(c.window.height()).toStdString());
        app.window->resize(c.window);
        QCoreApplication::processEvents();
        auto* grid = app.window->editor().findChild<QListView*>(QStringLiteral("cloudGrid"));
        ASSERT_TRUE(grid && grid->isVisible()) << "the cloud library's cards are not shown";
        EXPECT_GE(grid->viewport()->height(), grid->iconSize().height()) << "half a row of cards";
        const int name = QFontMetrics(systemFont(11.5)).horizontalAdvance(QStringLiteral("Glam velvet sofa"));
        if (c.wholeNames) {
            EXPECT_GE(grid->iconSize().width() - 2 * points(8), name);
        }
        // Environment, camera, the products' and the lights' headers and a row under each; in the
        // smallest window its header and a few rows.
        EXPECT_GE(app.window->editor().findChild<QWidget*>(QStringLiteral("hierarchyPanel"))->height(), points(c.tree));
    }
}

TEST(TopBar, FollowsTheScene) {
    LaunchedApp app;
    TopBar* bar = app.window->editor().topBar();
    const auto child = [&](const char* name) { return bar->findChild<QWidget*>(QLatin1String(name)); };
    EXPECT_EQ(static_cast<QLabel*>(child("sceneName"))->text(), QStringLiteral("Untitled scene"));
    EXPECT_FALSE(child("editedMark")->isVisible());
    EXPECT_FALSE(child("busyIndicator")->isVisible());
    EXPECT_FALSE(child("undoButton")->isEnabled());
    EXPECT_FALSE(child("redoButton")->isEnabled());
    EXPECT_FALSE(child("renderButton")->isEnabled());
    // The menu's Render… stays enabled without a renderer.
    EXPECT_TRUE(app.command("render")->isEnabled());
    EXPECT_EQ(child("undoButton")->toolTip(), QStringLiteral("Undo (Ctrl+Z)"));

    app.model().addLight(StudioLight::Kind::area);
    EXPECT_TRUE(child("undoButton")->isEnabled());
    QTest::mouseClick(child("undoButton"), Qt::LeftButton);
    EXPECT_TRUE(app.model().lights().isEmpty());
    EXPECT_TRUE(child("redoButton")->isEnabled());
}

TEST(AddMenu, OffersFilesObjectsStagesAndLights) {
    LaunchedApp app;
    auto* add = app.window->findChild<QPushButton*>(QStringLiteral("addButton"));
    ASSERT_NE(add, nullptr);
    QMenu* menu = add->menu();
    QStringList top;
    for (QAction* action : menu->actions()) top.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(top, (QStringList{"Product (GLB, OBJ, USDZ, STL)…", "—", "Object", "Stage", "—", "Area light",
                                "Spot light", "Point light"}));
    const auto titles = [&](const char* name) {
        QStringList out;
        for (QAction* action : menu->findChild<QMenu*>(QLatin1String(name))->actions()) {
            out.append(action->text());
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
        return out;
    };
    EXPECT_EQ(titles("objectMenu"), (QStringList{"Box", "Sphere", "Cylinder", "Cone", "Plane", "Torus"}));
    EXPECT_EQ(titles("stageMenu"), (QStringList{"Cyclorama", "Floor Platform", "Room Corner", "Box Room"}));

    menu->findChild<QAction*>(QStringLiteral("addSpotLight"))->trigger();
    ASSERT_EQ(app.model().lights().size(), 1);
    EXPECT_EQ(app.model().lights().first().kind, StudioLight::Kind::spot);
    // A built-in object is generated into the cache and added as a product.
    menu->findChild<QAction*>(QStringLiteral("addBox"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.model().items().isEmpty(); }, 30000));
    EXPECT_EQ(app.model().items().first().primitive(), Primitive::box);
    app.answer = DiscardAnswer::dontSave;
}
