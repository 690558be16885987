// A launched application for widget tests: the delegate with its real services and the editor
// window on the offscreen platform, with the discard question answered by the test. The account
// signs in against the stand-ins of the web and identity services; the keychain is absent, so
// sessions live in memory.
#pragma once

#include "../support/GuiTestApplication.h"

#include "account/AccountStore.h"

#include "app/Commands.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"
#include "app/StudioAppDelegate.h"
#include "studio/StudioModel.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTest>

#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"
#include "testsupport/StandIn.h"

#include <memory>

namespace kestrava::test {

// One set of stand-ins for the whole test program; they end with it.
inline testing::StandIn& accountServices() {
    static testing::StandIn* const services = [] {
        testing::SecretService::makeAbsent();
        return new testing::StandIn(
            {QStringLiteral("web"), QStringLiteral("identity"), QStringLiteral("token"), QStringLiteral("site")},
            {testing::StandIn::module(QStringLiteral("account.py"))});
    }();
    return *services;
}

struct LaunchedApp {
    enum class Account { signedIn, signedOut };

    explicit LaunchedApp(const QStringList& arguments = {}, Account start = Account::signedIn) {
        QSettings().clear();
        net::Endpoints endpoints = accountServices().endpoints();
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        delegate = std::make_unique<StudioAppDelegate>(endpoints);
        delegate->setDiscardAsker([this](const QString& title) {
            asked.append(title);
            return answer;
        });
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

    using State = account::AccountStore::State;
    StudioModel& model() const { return delegate->model(); }
    account::AccountStore& account() const { return delegate->account(); }
    QAction* command(const char* name) const { return window->commands().action(QLatin1String(name)); }

    std::unique_ptr<StudioAppDelegate> delegate;
    EditorWindow* window = nullptr;
    DiscardAnswer answer = DiscardAnswer::cancel;
    QStringList asked;
    QList<QUrl> opened; // the pages the program asked the browser to open
};

} // namespace kestrava::test
