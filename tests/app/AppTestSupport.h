// A launched application for widget tests: the delegate with its real services and the editor
// window on the offscreen platform, with the discard question answered by the test.
#pragma once

#include "../support/GuiTestApplication.h"

#include "app/Commands.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"
#include "app/StudioAppDelegate.h"
#include "studio/StudioModel.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTest>

#include <memory>

namespace kestrava::test {

struct LaunchedApp {
    explicit LaunchedApp(const QStringList& arguments = {}) {
        QSettings().clear();
        delegate = std::make_unique<StudioAppDelegate>();
        delegate->setDiscardAsker([this](const QString& title) {
            asked.append(title);
            return answer;
        });
        delegate->applicationDidFinishLaunching(arguments);
        window = delegate->window();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }

    StudioModel& model() const { return delegate->model(); }
    QAction* command(const char* name) const { return window->commands().action(QLatin1String(name)); }

    std::unique_ptr<StudioAppDelegate> delegate;
    EditorWindow* window = nullptr;
    DiscardAnswer answer = DiscardAnswer::cancel;
    QStringList asked;
};

} // namespace kestrava::test
