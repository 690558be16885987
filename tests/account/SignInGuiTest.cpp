// The sign-in screen, the root gate and the account menu, drawn offscreen over a real store that
// signs in against the stand-ins. The keychain is absent here: sessions live in memory.
#include "account/AccountButton.h"
#include "account/AccountStore.h"
#include "account/Clock.h"
#include "account/RootView.h"
#include "account/SignInView.h"
#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"
#include "testsupport/StandIn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrava::account;
using kestrava::testing::runUntil;
using kestrava::testing::StandIn;
using State = AccountStore::State;

namespace {

class SignInGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kestrava::testing::SecretService::makeAbsent();
        static int argc = 1;
        static char name[] = "account-gui-test";
        static char* argv[] = {name, nullptr};
        // Never destroyed: pending keychain jobs and D-Bus threads may outlive a test at exit.
        new QApplication(argc, argv);
        standIn = new StandIn(
            {QStringLiteral("web"), QStringLiteral("identity"), QStringLiteral("token"), QStringLiteral("site")},
            {StandIn::module(QStringLiteral("account.py"))});
        standIn->setFixtures(withSignIn(QStringLiteral("uid-ada")));
    }
    static void TearDownTestSuite() { delete standIn; }

    std::unique_ptr<AccountStore> makeStore(kestrava::net::Endpoints endpoints = standIn->endpoints()) {
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return openSucceeds;
        };
        return std::make_unique<AccountStore>(endpoints, clock);
    }

    void signInAs(AccountStore& store, const QString& uid) {
        standIn->setFixtures(withSignIn(uid));
        store.signIn();
        store.handleCallback(standIn->browse(opened.last()));
        ASSERT_TRUE(runUntil([&] { return store.state() != State::SigningIn; }));
        ASSERT_EQ(store.state(), State::SignedIn) << store.messageText().toStdString();
    }
    // The accounts the identity stand-in knows, and which one its sign-in page signs in.
    static QJsonObject withSignIn(const QString& uid) {
        const QJsonObject users{
            {QStringLiteral("uid-ada"), QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                                    {QStringLiteral("displayName"), QStringLiteral("ada Lovelace")}}},
            {QStringLiteral("uid-bob"), QJsonObject{{QStringLiteral("email"), QStringLiteral("bob@example.com")}}},
            {QStringLiteral("uid-empty"), QJsonObject{{QStringLiteral("email"), QStringLiteral("eve@example.com")},
                                                      {QStringLiteral("displayName"), QString()}}},
            {QStringLiteral("uid-none"), QJsonObject{}}};
        return {{QStringLiteral("users"), users}, {QStringLiteral("signInAs"), uid}};
    }

    template <typename T>
    static T* child(QWidget& parent, const char* name) {
        T* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString text(QWidget& parent, const char* name) { return child<QLabel>(parent, name)->text(); }

    ManualClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    QList<QUrl> opened;
    bool openSucceeds = true;
    static inline StandIn* standIn = nullptr;
};

TEST_F(SignInGuiTest, TextsFollowTheState) {
    auto store = makeStore();
    SignInView view(*store);
    view.resize(800, 700);
    view.show();

    EXPECT_EQ(text(view, "title"), QStringLiteral("Welcome back"));
    EXPECT_EQ(text(view, "subtitle"), QStringLiteral("Restoring your Kestrava session."));
    EXPECT_TRUE(child<QLabel>(view, "checkingText")->isVisible());
    EXPECT_FALSE(child<QLabel>(view, "message")->isVisible());

    store->signOut(QStringLiteral("Your session has ended. Sign in again."));
    EXPECT_EQ(text(view, "title"), QStringLiteral("Sign in to Kestrava Studio"));
    EXPECT_EQ(text(view, "subtitle"), QStringLiteral("Kestrava Studio uses your Kestrava account. Signing in opens "
                                                     "127.0.0.2 in a browser window."));
    EXPECT_TRUE(child<QLabel>(view, "message")->isVisible());
    EXPECT_EQ(text(view, "message"), QStringLiteral("Your session has ended. Sign in again."));

    QTest::mouseClick(child<QAbstractButton>(view, "signInButton"), Qt::LeftButton);
    EXPECT_EQ(store->state(), State::SigningIn);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().path(), QStringLiteral("/desktop-auth"));
    EXPECT_FALSE(child<QLabel>(view, "message")->isVisible()) << "a new sign-in clears the message";
    EXPECT_EQ(text(view, "subtitle"), QStringLiteral("Finish signing in in the browser window. Use any way you sign in "
                                                     "to Kestrava: email, an email link, Google or Microsoft."));
    auto* busy = child<QAbstractButton>(view, "continueButton");
    EXPECT_TRUE(busy->isVisible());
    EXPECT_FALSE(busy->isEnabled());
    QTest::mouseClick(busy, Qt::LeftButton);
    EXPECT_EQ(store->state(), State::SigningIn);

    QTest::mouseClick(child<QAbstractButton>(view, "cancelLink"), Qt::LeftButton);
    EXPECT_EQ(store->state(), State::SignedOut);
    EXPECT_TRUE(child<QAbstractButton>(view, "signInButton")->isVisible());

    openSucceeds = false;
    QTest::mouseClick(child<QAbstractButton>(view, "signInButton"), Qt::LeftButton);
    EXPECT_EQ(text(view, "message"), QStringLiteral("Could not open the sign-in window."));
    EXPECT_TRUE(child<QLabel>(view, "message")->isVisible());
}

TEST_F(SignInGuiTest, LinksOpenTheirPages) {
    auto store = makeStore();
    store->signOut();
    SignInView view(*store);
    view.show();
    const QUrl site = standIn->base(QStringLiteral("site"));
    const struct {
        const char* link;
        QUrl page;
    } cases[] = {
        {"createAccountLink", standIn->base(QStringLiteral("web")).resolved(QUrl(QStringLiteral("/signup")))},
        {"termsLink", site.resolved(QUrl(QStringLiteral("/trust-center.html#tos")))},
        {"privacyLink", site.resolved(QUrl(QStringLiteral("/trust-center.html#privacy")))},
    };
    for (const auto& c : cases) {
        opened.clear();
        QTest::mouseClick(child<QAbstractButton>(view, c.link), Qt::LeftButton);
        EXPECT_EQ(opened, QList<QUrl>{c.page}) << c.link;
    }
    EXPECT_EQ(store->state(), State::SignedOut);

    kestrava::net::Endpoints noHost = standIn->endpoints();
    noHost.webBase = QUrl(QStringLiteral("kestrava:/"));
    auto hostless = makeStore(noHost);
    hostless->signOut();
    SignInView other(*hostless);
    EXPECT_EQ(text(other, "subtitle"), QStringLiteral("Kestrava Studio uses your Kestrava account. Signing in opens "
                                                      "Kestrava in a browser window."));
}

TEST_F(SignInGuiTest, ShowcaseOnlyInWideWindows) {
    auto store = makeStore();
    SignInView view(*store);
    view.show();
    const struct {
        int width, form, showcase;
    } cases[] = {{999, 999, 0}, {1000, 450, 550}, {1001, 450, 551}, {1600, 720, 880}};
    for (const auto& c : cases) {
        view.resize(c.width, 700);
        QApplication::processEvents();
        EXPECT_EQ(child<QWidget>(view, "form")->width(), c.form) << c.width;
        QWidget* showcase = child<QWidget>(view, "showcase");
        EXPECT_EQ(showcase->isVisible(), c.showcase > 0) << c.width;
        if (c.showcase > 0) {
            EXPECT_EQ(showcase->width(), c.showcase) << c.width;
        }
    }
}

TEST_F(SignInGuiTest, AccountMenuNamesTheUser) {
    const struct {
        const char* uid;
        QString initial, name, email;
        bool emailLine;
    } cases[] = {
        {"uid-ada", QStringLiteral("A"), QStringLiteral("ada Lovelace"), QStringLiteral("ada@example.com"), true},
        {"uid-bob", QStringLiteral("B"), QStringLiteral("bob@example.com"), QStringLiteral("bob@example.com"), false},
        {"uid-empty", QStringLiteral("E"), QStringLiteral("eve@example.com"), QStringLiteral("eve@example.com"), false},
        {"uid-none", QString(), QString(), QString(), false},
    };
    for (const auto& c : cases) {
        auto store = makeStore();
        QWidget bar;
        auto* button = new AccountButton(*store, &bar);
        bar.show();
        store->signOut();
        EXPECT_FALSE(button->isVisible()) << "empty while signed out";
        signInAs(*store, QString::fromLatin1(c.uid));
        EXPECT_TRUE(button->isVisible()) << c.uid;
        EXPECT_EQ(button->text(), c.initial) << c.uid;
        EXPECT_EQ(button->toolTip(), c.email) << c.uid;
        QMenu* menu = button->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(button->findChild<QAction*>(QStringLiteral("accountName"))->text(), c.name) << c.uid;
        QAction* emailLine = button->findChild<QAction*>(QStringLiteral("accountEmail"));
        EXPECT_EQ(emailLine->isVisible(), c.emailLine) << c.uid;
        if (c.emailLine) {
            EXPECT_EQ(emailLine->text(), c.email);
        }

        opened.clear();
        button->findChild<QAction*>(QStringLiteral("manageAccount"))->trigger();
        EXPECT_EQ(opened, QList<QUrl>{standIn->base(QStringLiteral("web")).resolved(QUrl(QStringLiteral("/profile")))});
        button->findChild<QAction*>(QStringLiteral("signOut"))->trigger();
        EXPECT_EQ(store->state(), State::SignedOut);
        EXPECT_EQ(store->message(), std::nullopt);
        EXPECT_FALSE(button->isVisible());
    }
}

TEST_F(SignInGuiTest, RootShowsTheEditorAndReloadsTheLibraryPerSignIn) {
    auto store = makeStore();
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("editor"));
    int reloads = 0;
    RootView root(*store, new SignInView(*store), editor, [&] { ++reloads; });
    root.show();
    EXPECT_EQ(root.currentWidget()->objectName(), QStringLiteral("signInView"));

    signInAs(*store, QStringLiteral("uid-ada"));
    EXPECT_EQ(root.currentWidget(), editor);
    EXPECT_EQ(reloads, 1);
    clock.advance(std::chrono::seconds(1800)); // a refresh of the same user
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(reloads, 1);

    store->signOut();
    EXPECT_EQ(root.currentWidget()->objectName(), QStringLiteral("signInView"));
    signInAs(*store, QStringLiteral("uid-ada"));
    EXPECT_EQ(reloads, 2) << "signing in again reloads, as the same user too";
    store->signOut();
    signInAs(*store, QStringLiteral("uid-bob"));
    EXPECT_EQ(reloads, 3);
}

} // namespace
