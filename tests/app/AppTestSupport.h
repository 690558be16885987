// A launched application for widget tests: the delegate with its real services and the editor
// window on the offscreen platform, with the documents' questions and panels answered by the
// test. The account signs in against the stand-ins of the web and identity services (Poly Haven's
// stand-in runs beside them); the keychain is absent, so sessions live in memory. Each launch has a
// home folder of its own, so recovery files and caches never pass between tests running side by
// side.
#pragma once

#include "../support/SharedStandIn.h"

#include "account/AccountStore.h"

#include "app/Commands.h"
#include "app/DiscardQuestion.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"
#include "app/StudioAppDelegate.h"
#include "documents/SceneDocuments.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"
#include "testsupport/StandIn.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrava::test {

// One set of stand-ins for the whole test program.
inline SharedStandIn& accountServicesShared = SharedStandIn::add([] {
    testing::SecretService::makeAbsent();
    return std::make_unique<testing::StandIn>(
        QStringList{QStringLiteral("web"), QStringLiteral("identity"), QStringLiteral("token"), QStringLiteral("site"),
                    QStringLiteral("polyhaven"), QStringLiteral("polyhavenfiles"), QStringLiteral("polyhavenimages")},
        QStringList{testing::StandIn::module(QStringLiteral("account.py")),
                    testing::StandIn::module(QStringLiteral("polyhaven.py"))});
});
inline testing::StandIn& accountServices() { return accountServicesShared.get(); }

struct LaunchedApp {
    enum class Account { signedIn, signedOut };

    // `beforeLaunch` runs with the delegate made and the prompts installed, before the window.
    explicit LaunchedApp(const QStringList& arguments = {}, Account start = Account::signedIn,
                         const std::function<void(LaunchedApp&)>& beforeLaunch = {}) {
        // The settings file stays where the first use put it; the data and cache folders follow
        // the home folder.
        QSettings().clear();
        qputenv("HOME", home.path().toUtf8());
        net::Endpoints endpoints = accountServices().endpoints();
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        delegate = std::make_unique<StudioAppDelegate>(endpoints);
        SceneDocuments& documents = delegate->documents();
        documents.prompts.ask = [this](const Alert& alert) {
            asked.append(alert.message);
            return int(answer);
        };
        documents.prompts.chooseSaveLocation = [this](const SavePanel& panel) {
            savePanels.append(panel);
            return saveLocation;
        };
        documents.prompts.chooseScene = [this](const OpenScenePanel& panel) {
            openPanels.append(panel);
            return sceneToOpen;
        };
        if (beforeLaunch) beforeLaunch(*this);
        delegate->applicationDidFinishLaunching(arguments);
        window = delegate->window();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        EXPECT_TRUE(testing::runUntil([this] { return account().state() != State::Checking; }));
        if (start == Account::signedIn) signIn();
    }

    // Signs in through the stand-ins' sign-in page, as the browser would.
    void signIn() {
        account().signIn();
        ASSERT_FALSE(opened.isEmpty());
        account().handleCallback(accountServices().browse(opened.last()));
        ASSERT_TRUE(testing::runUntil([this] { return account().state() != State::SigningIn; }));
        ASSERT_EQ(account().state(), State::SignedIn) << account().messageText().toStdString();
    }

    ~LaunchedApp() {
        delegate.reset();
        qputenv("HOME", originalHome);
    }

    using State = account::AccountStore::State;
    StudioModel& model() const { return delegate->model(); }
    account::AccountStore& account() const { return delegate->account(); }
    QAction* command(const char* name) const { return window->commands().action(QLatin1String(name)); }

    SceneDocuments& documents() const { return delegate->documents(); }

    const QByteArray originalHome = qgetenv("HOME");
    QTemporaryDir home;
    std::unique_ptr<StudioAppDelegate> delegate;
    EditorWindow* window = nullptr;
    // The answer to every question (a button's index), and the questions' messages.
    DiscardAnswer answer = DiscardAnswer::cancel;
    QStringList asked;
    // What the save and open panels choose (none: cancelled), and what they were shown.
    std::optional<QUrl> saveLocation;
    std::optional<QUrl> sceneToOpen;
    QList<SavePanel> savePanels;
    QList<OpenScenePanel> openPanels;
    QList<QUrl> opened; // the pages the program asked the browser to open
};

} // namespace kestrava::test
