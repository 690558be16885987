// The editor window's middle and bottom on a launched application: the live view drawing the
// product named at launch, the shots strip, the render dialog on its command with a job that writes
// its file while the live view waits, and the inspector's Poly Haven buttons opening the browser
// against the service's stand-in.
#include "AppTestSupport.h"

#include "app/WindowFrame.h"
#include "inspector/InspectorPanel.h"
#include "libraries/PolyHaven.h"
#include "libraries/PolyHavenBrowser.h"
#include "output/RenderDialog.h"
#include "uikit/Points.h"
#include "viewport/ShotBadge.h"
#include "viewport/ShotsStrip.h"
#include "viewport/ViewportView.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace kestrava;
using namespace kestrava::test;

namespace {

bool waitUntil(const std::function<bool()>& done, int milliseconds = 120000) {
    return QTest::qWaitFor(done, milliseconds);
}

// The application with the sample box open and its renderer built.
struct BoxApp : LaunchedApp {
    BoxApp() : LaunchedApp({QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb")}) {
        EXPECT_TRUE(waitUntil([this] { return model().renderer() != nullptr && !model().rendererHost().loading(); }));
    }
    template <class T>
    T* find(const char* name) const {
        T* child = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

} // namespace

TEST(EditorWiring, TheLiveViewDrawsTheProductAndTheStripKeepsShots) {
    BoxApp app;
    auto* view = app.find<ViewportView>("viewport");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    ASSERT_TRUE(waitUntil([&] { return view->frames().picturesShown() > 0; }));
    EXPECT_EQ(view->frames().picture().size(), app.model().rendererHost().viewportPixels());

    auto* strip = app.find<ShotsStrip>("shots-strip");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(strip->findChildren<QWidget*>(QStringLiteral("shot-card")).isEmpty());
    app.command("saveViewAsShot")->trigger();
    ASSERT_EQ(app.model().shotList().shots().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return strip->findChildren<QWidget*>(QStringLiteral("shot-card")).size() == 1; }));
    app.answer = DiscardAnswer::dontSave;
}

// Clicking the strip's "+" card or a shot's card leaves the keyboard focus on the live view: the
// strip rebuilds its cards, and a card holding the focus would hand it to the next field (the
// inspector's Position X, its text selected, where the hint's F would be typed).
TEST(EditorWiring, TheShotsStripsCardsLeaveTheFocusOnTheLiveView) {
    BoxApp app;
    auto* view = app.find<ViewportView>("viewport");
    auto* strip = app.find<ShotsStrip>("shots-strip");
    ASSERT_TRUE(view && strip);
    app.model().setSelection(app.model().items().first().id);
    QCoreApplication::processEvents();
    const struct {
        const char* name;
        std::function<QWidget*()> card;
    } rows[] = {
        {"the + card", [&] { return strip->findChild<QWidget*>(QStringLiteral("add-shot")); }},
        {"a shot's card", [&] { return strip->findChildren<QWidget*>(QStringLiteral("shot-card")).value(0); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        view->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }, 5000));
        ASSERT_TRUE(waitUntil([&] { return r.card() && r.card()->isEnabled(); }, 5000));
        QTest::mouseClick(r.card(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, view) << "the focus went to " << (focus ? focus->metaObject()->className() : "nothing") << " "
                               << (focus ? focus->objectName().toStdString() : std::string());
    }
    EXPECT_EQ(app.model().shotList().shots().size(), 1);
    app.answer = DiscardAnswer::dontSave;
}

// The shot badge over the live view, in windows from the smallest the editor allows to a wide one,
// with a changed shot of a short name and of a long one: the focal length, the changed mark and the
// Update button show whole, inside the view and clear of the gizmo bar's buttons. The name shows
// whole wherever the view has room for it; only where it has not (the badge then takes all the room
// beside the gizmo bar) is it cut short, in the middle.
TEST(EditorWiring, TheShotBadgeKeepsTheFocalLengthAndTheChangedMarkWhole) {
    BoxApp app;
    app.command("saveViewAsShot")->trigger();
    ASSERT_TRUE(app.model().shotList().currentShot());
    const QUuid shot = *app.model().shotList().currentShot();
    app.model().setFocal(47);
    app.model().refreshShotStatus();
    ASSERT_TRUE(app.model().shotStatus()->modified());
    auto* area = app.find<QWidget>("viewport-area");
    auto* badge = app.find<ShotBadge>("shot-badge");
    auto* text = app.find<QWidget>("shot-badge-text");
    auto* update = app.find<QPushButton>("update-shot");
    ASSERT_TRUE(area && badge && text && update);
    const QString shortName = QStringLiteral("1 \u00B7 Shot"),
                  longName = QStringLiteral("Living room, morning light, the sofa from the window side");
    const struct {
        QSize window;
        const QString& name;
        bool whole;
    } rows[] = {
        {WindowFrame::minimumSize, shortName, true},
        {WindowFrame::minimumSize, longName, false},
        {{1280, 720}, shortName, true},
        {{1280, 720}, longName, true},
        {{1920, 1080}, shortName, true},
        {{1920, 1080}, longName, true},
    };
    const QString lead = QStringLiteral("47 mm \u00B7 "), tail = QStringLiteral(" \u00B7 changed");
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << r.window.width() << "\u00D7" << r.window.height() << ", " << r.name.toStdString());
        app.model().shotList().rename(shot, r.name);
        app.window->resize(r.window);
        ASSERT_TRUE(waitUntil([&] { return app.window->size() == r.window; }, 5000));
        QCoreApplication::processEvents();
        ASSERT_EQ(badge->text(), lead + r.name + tail);
        const QString shown = badge->shownText();
        EXPECT_TRUE(shown.startsWith(lead)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
        const QString name = shown.mid(lead.size()).chopped(tail.size());
        if (r.whole) {
            EXPECT_EQ(name.toStdString(), r.name.toStdString());
        } else {
            EXPECT_TRUE(name.contains(QChar(0x2026)) && name.startsWith(r.name.left(3)) &&
                        name.endsWith(r.name.right(3)))
                << "cut in the middle: " << name.toStdString();
            EXPECT_GE(badge->geometry().right(), area->width() - points(12) - 1) << "cut with room to spare";
        }

        const QRect placed = badge->geometry();
        EXPECT_TRUE(area->rect().contains(placed)) << "the badge is cut";
        for (const char* tool : {"gizmo-move", "gizmo-rotate", "gizmo-scale"}) {
            const auto* button = app.find<QToolButton>(tool);
            ASSERT_TRUE(button);
            EXPECT_FALSE(placed.intersects(QRect(button->mapTo(area, QPoint()), button->size())))
                << "the badge lies over " << tool;
        }
        ASSERT_TRUE(update->isVisible());
        EXPECT_GE(update->width(), update->sizeHint().width()) << "the Update button is squeezed";
        const QRect button(update->mapTo(badge, QPoint()), update->size());
        EXPECT_TRUE(badge->rect().contains(button));
        EXPECT_FALSE(QRect(text->mapTo(badge, QPoint()), text->size()).intersects(button));
    }
    app.answer = DiscardAnswer::dontSave;
}

TEST(EditorWiring, CtrlROpensTheRenderDialogOverTheWindowAndItsJobWritesTheFile) {
    QTemporaryDir folder;
    BoxApp app;
    QSettings settings;
    settings.setValue("renderWidth", 48);
    settings.setValue("renderHeight", 32);
    settings.setValue("renderQuality", 4);
    settings.setValue("renderFolder", folder.path());
    auto* view = app.find<ViewportView>("viewport");
    ASSERT_TRUE(waitUntil([&] { return view->frames().picturesShown() > 0; }));

    QTest::keyClick(app.window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return app.window->findChild<RenderDialog*>() != nullptr; }, 5000));
    auto* dialog = app.window->findChild<RenderDialog*>();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }, 5000));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget()->window(), app.window);
    EXPECT_TRUE(app.window->state().showRenderSheet());

    // The job takes the renderer from the live view, writes the still and hands the renderer back.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("render")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return !app.model().renderJobs().stillOutputs().isEmpty() && !app.model().renderJobs().stillProgress();
    }));
    EXPECT_FALSE(app.model().error()) << app.model().error().value_or(QString()).toStdString();
    const QString file = app.model().renderJobs().stillOutputs().first().toLocalFile();
    EXPECT_TRUE(file.startsWith(folder.path()));
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open after its job";
    const quint64 shown = view->frames().picturesShown();
    EXPECT_TRUE(waitUntil([&] { return view->frames().picturesShown() > shown; }));

    dialog->close();
    EXPECT_TRUE(waitUntil([&] { return !app.window->state().showRenderSheet(); }, 5000));
    app.answer = DiscardAnswer::dontSave;
}

// A final render goes on while the user edits. The running dialog says so and offers Keep Editing,
// which closes it and leaves the window to the user's input; the top bar then shows how far the
// render is, and a click there brings the dialog back with its progress. Once the job ends,
// cancelled or finished, the top bar's progress goes.
TEST(EditorWiring, KeepEditingLeavesTheRenderRunningAndTheTopBarBringsItsProgressBack) {
    QTemporaryDir folder;
    BoxApp app;
    QSettings settings;
    settings.setValue("renderWidth", 48);
    settings.setValue("renderHeight", 32);
    settings.setValue("renderQuality", 1 << 30); // renders until cancelled
    settings.setValue("renderFolder", folder.path());
    auto* progress = app.find<QPushButton>("renderProgress");
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isVisible()) << "no render runs";
    const auto dialog = [&] { return app.window->findChild<RenderDialog*>(); };
    // The window the user comes back to once the dialog has gone, as the window manager gives it.
    const auto backToTheWindow = [&] {
        app.window->activateWindow();
        return QTest::qWaitForWindowActive(app.window);
    };
    const auto openDialog = [&] {
        QTest::keyClick(app.window, Qt::Key_R, Qt::ControlModifier);
        return waitUntil([&] { return dialog() && dialog()->isVisible(); }, 5000);
    };

    ASSERT_TRUE(openDialog());
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("render")), Qt::LeftButton);
    ASSERT_TRUE(app.model().renderJobs().stillProgress());
    auto* keepEditing = dialog()->findChild<QPushButton*>(QStringLiteral("keepEditing"));
    ASSERT_TRUE(keepEditing);
    ASSERT_TRUE(waitUntil([&] { return keepEditing->isVisible(); }, 5000));
    EXPECT_TRUE(dialog()->findChild<QLabel*>(QStringLiteral("keepEditingNote"))->isVisible());
    QTest::mouseClick(keepEditing, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }, 5000)) << "Keep Editing closes the dialog";
    EXPECT_TRUE(app.model().renderJobs().stillProgress()) << "the render goes on";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(backToTheWindow());
    QTest::keyClick(app.window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(app.model().shotList().shots().size(), 1) << "the window takes the user's edits";
    ASSERT_TRUE(waitUntil([&] { return progress->isVisible(); }, 5000)) << "the top bar shows the render";
    EXPECT_EQ(app.find<QLabel>("renderProgressLine")->text().toStdString(), "Rendering 1 of 1");

    QTest::mouseClick(progress, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }, 5000)) << "a click brings it back";
    EXPECT_TRUE(dialog()->findChild<QWidget*>(QStringLiteral("progressBar"))->isVisible());
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("progressLine"))->text().toStdString(), "Rendering 1 of 1");
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !app.model().renderJobs().stillProgress(); }));
    EXPECT_FALSE(progress->isVisible()) << "a cancelled render leaves no progress";

    // A quick render that finishes.
    dialog()->close();
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }, 5000));
    ASSERT_TRUE(backToTheWindow());
    settings.setValue("renderQuality", 4);
    ASSERT_TRUE(openDialog());
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("render")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return !app.model().renderJobs().stillOutputs().isEmpty() && !app.model().renderJobs().stillProgress();
    }));
    EXPECT_FALSE(progress->isVisible()) << "a finished render leaves no progress";
    dialog()->close();
    app.answer = DiscardAnswer::dontSave;
}

// While it renders, the render dialog hangs from the top bar and ends above the shots strip, with
// its margins, its progress and Cancel in view; in a low window its forms scroll to make room.
TEST(EditorWiring, TheRenderDialogFitsBetweenTheTopBarAndTheShotsStrip) {
    QTemporaryDir folder;
    BoxApp app;
    QSettings settings;
    settings.setValue("renderWidth", 48);
    settings.setValue("renderHeight", 32);
    settings.setValue("renderQuality", 1 << 30); // renders until cancelled
    settings.setValue("renderFolder", folder.path());
    struct Case {
        QSize window;
        bool scrolls;
    };
    for (const Case c : {Case{{1280, 720}, true}, Case{{1440, 900}, false}}) {
        SCOPED_TRACE(c.window.height());
        app.window->resize(c.window);
        ASSERT_TRUE(waitUntil([&] { return app.window->size() == c.window; }, 5000));
        app.command("render")->trigger();
        ASSERT_TRUE(waitUntil([&] { return app.window->findChild<RenderDialog*>() != nullptr; }, 5000));
        auto* dialog = app.window->findChild<RenderDialog*>();
        ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }, 5000));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("render")), Qt::LeftButton);
        ASSERT_TRUE(app.model().renderJobs().stillProgress());
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
        // Laid out again for its running face.
        ASSERT_TRUE(waitUntil(
            [&] { return cancel->isVisible() && cancel->geometry().bottom() < dialog->height(); }, 5000));

        const QWidget* middle = app.find<QWidget>("leftColumn");
        const int top = middle->mapToGlobal(QPoint(0, 0)).y();
        const int bottom = top + middle->height();
        // Placed again once it has its frame.
        ASSERT_TRUE(waitUntil([&] { return dialog->frameGeometry().top() == top; }, 5000))
            << dialog->frameGeometry().top() << " for " << top << ": it hangs from the top bar";
        QCoreApplication::processEvents();
        const QRect sheet = dialog->frameGeometry();
        EXPECT_LT(sheet.bottom(), bottom) << "it ends above the shots strip";
        const QPoint centre = app.window->mapToGlobal(app.window->rect().center());
        EXPECT_LE(std::abs(sheet.center().x() - centre.x()), 2);
        // The bottom margin stays, below Cancel.
        EXPECT_GE(dialog->height() - cancel->geometry().bottom(), points(22) - 1);
        EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("progressBar"))->isVisible());
        const QScrollBar* forms = dialog->findChild<QScrollArea*>(QStringLiteral("renderForms"))->verticalScrollBar();
        EXPECT_EQ(forms->maximum() > 0, c.scrolls) << forms->maximum();

        QTest::mouseClick(cancel, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !app.model().renderJobs().stillProgress(); }));
        dialog->close();
        ASSERT_TRUE(waitUntil([&] { return !app.window->state().showRenderSheet(); }, 5000));
    }
    app.answer = DiscardAnswer::dontSave;
}

// Quitting with the render dialog open: the dialog, closing, tells the editor's state it is gone,
// so the editor's views go before that state does.
TEST(EditorWiring, QuittingWithTheRenderDialogOpenLeavesTheStateToTheLast) {
    auto app = std::make_unique<BoxApp>();
    app->command("render")->trigger();
    ASSERT_TRUE(waitUntil([&] { return app->window->findChild<RenderDialog*>() != nullptr; }, 5000));
    auto* dialog = app->window->findChild<RenderDialog*>();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }, 5000));
    bool stateGone = false, dialogGone = false, dialogOutlivedTheState = false;
    QObject::connect(&app->window->state(), &QObject::destroyed, [&] { stateGone = true; });
    QObject::connect(dialog, &QObject::destroyed, [&] {
        dialogGone = true;
        dialogOutlivedTheState = stateGone;
    });
    app->answer = DiscardAnswer::dontSave;
    app.reset();
    EXPECT_TRUE(dialogGone);
    EXPECT_TRUE(stateGone);
    EXPECT_FALSE(dialogOutlivedTheState);
}

TEST(EditorWiring, PolyHavenButtonsOpenTheBrowserOnTheService) {
    accountServices().setFixtures(QJsonObject{
        {"polyhaven",
         QJsonObject{{"hdris", QJsonObject{{"sunset", QJsonObject{{"name", "Sunset"}, {"download_count", 3}}}}},
                     {"textures", QJsonObject{{"oak", QJsonObject{{"name", "Oak"}, {"download_count", 5}}}}}}}});
    BoxApp app;
    auto* panel = app.find<InspectorPanel>("inspector");
    ASSERT_NE(panel, nullptr);
    const auto browserFor = [&](const char* button, PolyHaven::Kind kind) {
        SCOPED_TRACE(button);
        auto* open = panel->page()->findChild<QPushButton*>(QLatin1String(button));
        ASSERT_NE(open, nullptr);
        EXPECT_TRUE(open->isEnabled());
        QTest::mouseClick(open, Qt::LeftButton);
        auto* browser = app.window->findChild<PolyHavenBrowser*>();
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(browser->isVisible());
        EXPECT_EQ(browser->windowModality(), Qt::WindowModal);
        ASSERT_TRUE(waitUntil([&] { return app.delegate->polyHaven().list(kind).size() == 1; }, 30000));
        browser->reject();
        EXPECT_TRUE(waitUntil([&] { return app.window->findChild<PolyHavenBrowser*>() == nullptr; }, 5000));
    };

    // Nothing selected: the environment page and its skies.
    app.model().select({}, false);
    panel->sync();
    ASSERT_EQ(panel->page()->objectName(), "environmentPage");
    browserFor("onlineSkies", PolyHaven::Kind::hdris);

    // The box's material in the material editor, and its textures.
    app.model().select({app.model().items().first().id}, false);
    panel->sync();
    const QList<StudioModel::MaterialEntry> materials = app.model().selectedMaterials();
    ASSERT_FALSE(materials.isEmpty());
    app.model().setSelectedMaterial(materials.first().index);
    panel->sync();
    browserFor("onlineTextures", PolyHaven::Kind::textures);
    app.answer = DiscardAnswer::dontSave;
}
