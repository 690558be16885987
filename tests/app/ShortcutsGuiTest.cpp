// A focused text field keeps its editing keys; elsewhere the same keys reach the scene.
#include "AppTestSupport.h"

#include "app/TextFieldShortcuts.h"
#include "app/TopBar.h"

#include <QLineEdit>

using namespace kestrava;
using namespace kestrava::test;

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
