// One QApplication for a whole widget-test program, with the editor's look, made before the first
// test. Settings and standard locations are in test mode, in the home folder the test main gives
// each test program (tests/common/PrivateFolders.h): test programs running side by side never share
// a settings file, and a child run of the same program reads what its parent stored.
#pragma once

#include "uikit/DarkTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrava::test {

class GuiTestApplication : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "kestrava-gui-test";
        static char* argv[] = {name, nullptr};
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KestravaTests"));
        QCoreApplication::setApplicationName(QStringLiteral("gui"));
        m_app = new QApplication(argc, argv);
        applyDarkTheme(*m_app);
    }
    void TearDown() override { delete m_app; }

private:
    QApplication* m_app = nullptr;
};

inline ::testing::Environment* const guiTestEnvironment = ::testing::AddGlobalTestEnvironment(new GuiTestApplication);

// Clicks the middle of the item of `view` whose text is `title`; a failure of the test when no
// item has it.
inline void clickItemTitled(QAbstractItemView& view, const QString& title) {
    for (int row = 0; row < view.model()->rowCount(); ++row) {
        const QModelIndex index = view.model()->index(row, 0);
        if (index.data().toString() == title)
            return QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
    }
    ADD_FAILURE() << "no item " << title.toStdString();
}

} // namespace kestrava::test
