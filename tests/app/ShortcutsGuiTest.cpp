// A focused text field keeps its editing keys; elsewhere the same keys reach the scene, whichever
// part of the window has the focus.
#include "AppTestSupport.h"

#include "app/HierarchyPanel.h"
#include "app/TextFieldShortcuts.h"
#include "app/TopBar.h"
#include "uikit/ProductCard.h"
#include "viewport/ViewportView.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

using namespace kestrava;
using namespace kestrava::test;

namespace {

bool waitUntil(const std::function<bool()>& done, int milliseconds = 120000) {
    return QTest::qWaitFor(done, milliseconds);
}

// The application with the sample box open, its renderer built.
struct BoxApp : LaunchedApp {
    BoxApp() : LaunchedApp({QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb")}) {
        EXPECT_TRUE(waitUntil([this] { return rendered(); }));
    }
    ~BoxApp() { answer = DiscardAnswer::dontSave; }
    bool rendered() const {
        return model().items().size() == 1 && model().renderer() && !model().rendererHost().loading();
    }
    template <class T = QWidget>
    T* find(const char* name) const {
        for (T* child : window->findChildren<T*>(QLatin1String(name)))
            if (child->isVisible()) return child;
        return nullptr;
    }
    // A click in the scene tree on the product's row.
    void clickProductRow() const {
        auto* tree = find<QListView>("sceneTree");
        const auto* rows = static_cast<const HierarchyModel*>(tree->model());
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->row(i).kind == HierarchyRow::Kind::product) {
                const QModelIndex index = rows->index(i);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                                  HierarchyDelegate::rowRect(tree->visualRect(index), index).center());
                return;
            }
        ADD_FAILURE() << "no product row";
    }
};

} // namespace

TEST(Shortcuts, TextFieldWinsItsEditingKeys) {
    LaunchedApp app;
    auto* search = new QLineEdit;
    search->setObjectName(QStringLiteral("search"));
    app.window->editor().setLibraryPanel(search);
    app.model().addLight(StudioLight::Kind::point);
    app.model().setSelectedLight(app.model().lights().first().id);
    ASSERT_TRUE(app.model().undoHistory().canUndo());

    search->setFocus();
    ASSERT_TRUE(search->hasFocus());
    QTest::keyClicks(search, QStringLiteral("chair"));
    QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(app.model().lights().size(), 1) << "Ctrl+Z undid the text, not the scene";

    QTest::keyClicks(search, QStringLiteral("lamp"));
    QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(search->selectedText(), QStringLiteral("lamp"));
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(search->text(), QString());
    QTest::keyClicks(search, QStringLiteral("lamp"));
    QTest::keyClick(search, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(app.model().lights().size(), 1) << "Backspace deleted text, not the light";

    // Away from the field the same keys are the scene's.
    app.window->editor().topBar()->setFocus();
    QTest::keyClick(app.window, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(app.model().lights().isEmpty());
    QTest::keyClick(app.window, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(app.model().lights().size(), 1);
    app.answer = DiscardAnswer::dontSave;
}

TEST(Shortcuts, EditingKeys) {
    const std::pair<QKeyCombination, bool> cases[] = {
        {Qt::CTRL | Qt::Key_Z, true},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, true},
        {Qt::CTRL | Qt::Key_A, true},
        {Qt::CTRL | Qt::Key_V, true},
        {QKeyCombination(Qt::Key_Backspace), true},
        {Qt::CTRL | Qt::Key_Backspace, true},
        {QKeyCombination(Qt::Key_Delete), true},
        {QKeyCombination(Qt::Key_F), true}, // a letter, not Frame Selection
        {Qt::SHIFT | Qt::Key_F, true},
        {QKeyCombination(Qt::Key_Escape), true},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_F, false},
        {Qt::CTRL | Qt::Key_R, false},
        {Qt::CTRL | Qt::Key_T, false},
        {Qt::CTRL | Qt::Key_J, false},
        {Qt::CTRL | Qt::Key_K, false}, // the assistant's, though a field would delete to the line's end
    };
    for (const auto& [combination, editing] : cases) {
        QKeyEvent key(QEvent::ShortcutOverride, combination.key(), combination.keyboardModifiers());
        EXPECT_EQ(TextFieldShortcuts::isEditingKey(key), editing) << QKeySequence(combination).toString().toStdString();
    }
}

// F, Delete and the live view's other keys work wherever the user left the focus: a scene-tree
// row, the library's list, an inspector button, the live view. In a text field the user clicked
// into they are the field's.
TEST(Shortcuts, SingleKeysWorkWhereverTheFocusIsButInATextField) {
    BoxApp app;
    StudioModel& model = app.model();
    struct Place {
        const char* name;
        std::function<void()> focus;
        const char* focused; // the object name of the widget then holding the focus
        bool textField;
    };
    const Place places[] = {
        {"scene tree", [&] { app.clickProductRow(); }, "sceneTree", false},
        {"library list",
         [&] { QTest::mouseClick(app.find<ProductGrid>("cloudGrid")->viewport(), Qt::LeftButton, {}, {4, 4}); },
         "cloudGrid", false},
        {"inspector button", [&] { QTest::mouseClick(app.find<QPushButton>("frame"), Qt::LeftButton); }, "frame",
         false},
        // As a press on it does; a click would also pick or deselect.
        {"live view", [&] { app.find<ViewportView>("viewport")->setFocus(Qt::MouseFocusReason); }, "viewport", false},
        {"search field", [&] { QTest::mouseClick(app.find<QLineEdit>("librarySearch"), Qt::LeftButton); },
         "librarySearch", true},
    };
    struct Key {
        Qt::Key key;
        std::function<bool()> done;
        QString typed; // what it types in a text field
    };
    const Key keys[] = {
        {Qt::Key_F, [&] { return model.renderer()->camera().distance != 40; }, QStringLiteral("f")},
        {Qt::Key_Delete, [&] { return model.items().isEmpty(); }, {}},
        {Qt::Key_Backspace, [&] { return model.items().isEmpty(); }, {}},
        {Qt::Key_Escape, [&] { return !model.selection(); }, {}},
        {Qt::Key_P, [&] { return model.paused(); }, QStringLiteral("p")},
        {Qt::Key_E, [&] { return app.window->state().gizmo() == GizmoMode::rotate; }, QStringLiteral("e")},
        {Qt::Key_R, [&] { return app.window->state().gizmo() == GizmoMode::scale; }, QStringLiteral("r")},
        {Qt::Key_W, [&] { return app.window->state().gizmo() == GizmoMode::move; }, QStringLiteral("w")},
    };
    auto* search = app.find<QLineEdit>("librarySearch");
    for (const Place& place : places)
        for (const Key& key : keys) {
            SCOPED_TRACE(std::string(place.name) + ", " + QKeySequence(key.key).toString().toStdString());
            if (model.items().isEmpty()) {
                model.undo();
                ASSERT_TRUE(waitUntil([&] { return app.rendered(); }));
            }
            model.setSelection(model.items().first().id);
            model.setPaused(false);
            app.window->state().setGizmo(key.key == Qt::Key_W ? GizmoMode::scale : GizmoMode::move);
            search->clear();
            QCoreApplication::processEvents();
            place.focus();
            QCoreApplication::processEvents();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus && focus->objectName() == QLatin1String(place.focused))
                << "the focus is on " << (focus ? focus->objectName().toStdString() : "nothing");
            model.renderer()->camera().distance = 40;

            QTest::keyClick(focus, key.key);
            EXPECT_EQ(key.done(), !place.textField);
            EXPECT_EQ(search->text(), place.textField ? key.typed : QString());
        }
}

// Typed with Shift or Alt, the letters are none of the live view's keys.
TEST(Shortcuts, LettersWithShiftOrAltAreNotTheLiveViewsKeys) {
    BoxApp app;
    StudioModel& model = app.model();
    model.setSelection(model.items().first().id);
    auto* view = app.find<ViewportView>("viewport");
    view->setFocus(Qt::MouseFocusReason);
    model.renderer()->camera().distance = 40;
    app.window->state().setGizmo(GizmoMode::move);
    const QKeyCombination keys[] = {Qt::SHIFT | Qt::Key_E, Qt::SHIFT | Qt::Key_R, Qt::ALT | Qt::Key_R,
                                    Qt::ALT | Qt::Key_E,   Qt::SHIFT | Qt::Key_F, Qt::SHIFT | Qt::Key_P};
    for (const QKeyCombination key : keys) {
        QTest::keyClick(view, key.key(), key.keyboardModifiers());
        EXPECT_EQ(app.window->state().gizmo(), GizmoMode::move) << QKeySequence(key).toString().toStdString();
        EXPECT_EQ(model.renderer()->camera().distance, 40) << QKeySequence(key).toString().toStdString();
        EXPECT_FALSE(model.paused()) << QKeySequence(key).toString().toStdString();
    }
}

// A source's header button that has the focus (as the Tab key leaves it there) hides as another
// source opens, and the focus goes on along the window's chain, but not into the search field,
// which only a click puts the cursor in: F still frames.
TEST(Shortcuts, OpeningALibrarySourceKeepsTheCursorOutOfTheSearchField) {
    BoxApp app;
    StudioModel& model = app.model();
    auto* search = app.find<QLineEdit>("librarySearch");
    const struct {
        const char* source;
        const char* button;
    } cases[] = {{"source_kestrava", "libraryReload"}, {"source_mac", "libraryAdd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QTest::mouseClick(app.find<QAbstractButton>(c.source), Qt::LeftButton);
        QWidget* button = app.find(c.button);
        ASSERT_TRUE(button);
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); })); // the cloud library loads
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        QTest::mouseClick(app.find<QAbstractButton>("source_amazon"), Qt::LeftButton);
        QWidget* focus = QApplication::focusWidget();
        EXPECT_NE(focus, search);

        model.renderer()->camera().distance = 40;
        QTest::keyClick(focus ? focus : app.window, Qt::Key_F);
        EXPECT_NE(model.renderer()->camera().distance, 40);
        EXPECT_EQ(search->text(), QString());
    }
}

// The key a command has in the menu is the key its buttons and hints name.
TEST(Shortcuts, TheMenusButtonsAndHintsNameTheSameKeys) {
    BoxApp app;
    StudioModel& model = app.model();
    struct Case {
        const char* widget;
        const char* text; // %1: the command's key as the menu shows it
        const char* command;
        bool productSelected; // else the camera page shows
    };
    const Case cases[] = {
        {"frame", "Frame (%1)", "frameSelection", true},
        {"viewport-hint",
         "Drag an arrow to move along it (Shift snaps to 5 cm) \u00B7 drag the product to slide it on the floor "
         "\u00B7 %1 frames it",
         "frameSelection", true},
        {"frameScene", "Frame the scene (%1)", "frameSelection", false},
        {"duplicate", "Duplicate %1", "duplicate", true},
        {"saveShot", "Save as shot %1", "saveViewAsShot", false},
        {"add-shot", "Save this view as a shot (%1)", "saveViewAsShot", true},
        {"undoButton", "Undo (%1)", "undo", true},
        {"redoButton", "Redo (%1)", "redo", true},
        {"renderButton", "Render  %1", "render", true},
        {"viewport-pause", "Pause the live view (%1)", "pause", true},
        {"gizmo-move", "Move (%1)", "moveTool", true},
        {"gizmo-rotate", "Rotate (%1)", "rotateTool", true},
        {"gizmo-scale", "Scale (%1)", "scaleTool", true},
        {"assistantLauncher", "Assistant (%1): lifestyle pictures and scene changes, made on this computer",
         "assistant", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widget);
        if (c.productSelected) {
            model.setSelection(model.items().first().id);
        } else {
            model.setSelection(std::nullopt);
            app.window->state().setPage(ScenePage::camera);
        }
        QCoreApplication::processEvents();
        QWidget* widget = app.find(c.widget);
        ASSERT_TRUE(widget);
        QString shown = widget->toolTip();
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) shown = button->text();
        const QString key = app.command(c.command)->shortcut().toString(QKeySequence::NativeText);
        EXPECT_EQ(shown.toStdString(), QString::fromUtf8(c.text).arg(key).toStdString());
    }
    // Delete and Backspace delete, wherever the focus is; the menu names the first.
    EXPECT_EQ(app.command("delete")->shortcut(), QKeySequence(Qt::Key_Delete));
}
