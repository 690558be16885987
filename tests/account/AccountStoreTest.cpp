// The session store end to end: stand-ins of the web and identity services over HTTPS, a private
// Secret Service, a second program start for the browser's answer, and a manual clock for the
// refresh cycle and the offline window.
#include "account/AccountStore.h"

#include "account/AuthError.h"
#include "account/CallbackRelay.h"
#include "account/Clock.h"
#include "account/Keychain.h"
#include "account/SavedSession.h"
#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"
#include "testsupport/StandIn.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrava::account;
using kestrava::testing::runTask;
using kestrava::testing::runUntil;
using kestrava::testing::StandIn;
using State = AccountStore::State;
using namespace std::chrono_literals;

namespace {

const QString kEndedText = QStringLiteral("Your session has ended. Sign in again.");
const QString kOfflineText =
    QStringLiteral("Connect to the internet to sign in again. You have been offline for more than 7 days.");
const QString kWrongWindowText = QStringLiteral("The sign-in did not come from this window. Try again.");
// A fixed UTC time. Saved sessions are dated as offsets from it, so checks such as lastRefreshed
// == kStart can compare exactly without depending on the real time.
const QDateTime kStart(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
// Matches the uid-ada entry in setFixtures; that entry has no photo, hence the nullopt.
const Account kAda{QStringLiteral("uid-ada"), QStringLiteral("ada@example.com"), QStringLiteral("Ada Lovelace"),
                   std::nullopt};

// Completes a canned answer with the host it applies to. Without a path the route names the host
// alone, as the tests do for the token host. The answer is taken by value, so the caller's object
// is not changed.
QJsonObject route(const char* host, QJsonObject answer, const char* path = nullptr) {
    answer.insert(QStringLiteral("host"), QString::fromLatin1(host));
    if (path) answer.insert(QStringLiteral("path"), QString::fromLatin1(path));
    return answer;
}

class AccountStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        secretService = new kestrava::testing::SecretService();
        kestrava::testing::ensureApplication();
        standIn = new StandIn({QStringLiteral("web"), QStringLiteral("identity"), QStringLiteral("token")},
                              {StandIn::module(QStringLiteral("account.py"))});
    }
    static void TearDownTestSuite() {
        delete standIn;
        delete secretService;
    }
    void SetUp() override {
        standIn->setRoutes({});
        setFixtures({});
        // The Secret Service lives as long as the suite, so a session saved by the previous test
        // would otherwise be picked up by the next store.
        runTask(Keychain().remove());
        standIn->clearRequests();
    }

    // Starts from the same base set on each call and lays the extras over it. Extras of an earlier
    // call are therefore not carried along: setting signInAs after delay leaves the delay out
    // again.
    void setFixtures(QJsonObject more) {
        QJsonObject fixtures{
            {QStringLiteral("apiKey"), standIn->endpoints().identityApiKey},
            {QStringLiteral("users"),
             QJsonObject{{QStringLiteral("uid-ada"),
                          QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                      {QStringLiteral("displayName"), QStringLiteral("Ada Lovelace")}}},
                         {QStringLiteral("uid-bob"),
                          QJsonObject{{QStringLiteral("email"), QStringLiteral("bob@example.com")}}}}},
            {QStringLiteral("refreshTokens"), QJsonObject{{QStringLiteral("rt-ada"), QStringLiteral("uid-ada")}}},
        };
        // Replaces whole top-level entries. Passing users, for instance, would drop both default
        // users instead of adding to them.
        for (auto it = more.begin(); it != more.end(); ++it) fixtures.insert(it.key(), it.value());
        standIn->setFixtures(fixtures);
    }

    std::unique_ptr<AccountStore> makeStore() {
        kestrava::net::Endpoints endpoints = standIn->endpoints();
        // Stands in for the browser: the address is kept for the test to follow, and true tells
        // the store that a window opened. The lambda holds this fixture, so a store must not
        // outlive its test.
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        return std::make_unique<AccountStore>(endpoints, clock);
    }

    // The session a previous run left in the keychain.
    void saveSession(const QString& refreshToken, QDateTime lastRefreshed, Account account = kAda) {
        // A failed ASSERT leaves just this helper; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(runTask(Keychain().save(SavedSession{account, refreshToken, lastRefreshed}.encode())));
    }
    // Gives nullopt both when nothing is found and when the item cannot be decoded. A test that
    // must tell the two apart has to read the Keychain directly.
    std::optional<SavedSession> keychainSession() {
        const Keychain::ReadResult read = runTask(Keychain().read());
        return read.status == Keychain::Status::Found ? SavedSession::decode(read.data) : std::nullopt;
    }
    // Counts since the last clearRequests(), by exact path; each comparison adds 0 or 1. The query
    // is logged separately and plays no part.
    static int requestsTo(const char* path) {
        int count = 0;
        for (const QJsonObject& r : standIn->requests())
            count += r.value(QStringLiteral("path")).toString() == QLatin1String(path);
        return count;
    }

    // The browser's answer, handed over by a second program start as the desktop entry makes the
    // system do. True when the second start found the running one.
    bool handOff(const QString& socket, const QUrl& callback) {
        QProcess second;
        second.start(QStringLiteral(KESTRAVA_CALLBACK_HANDOFF), {socket, QString::fromUtf8(callback.toEncoded())});
        // Waits through runUntil instead of blocking on the process, because the relay that must
        // answer the second program lives in this one and needs its events handled meanwhile.
        EXPECT_TRUE(runUntil([&] { return second.state() == QProcess::NotRunning; }));
        return second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    // Signs in through the whole browser round trip.
    void signInThroughBrowser(AccountStore& store) {
        // A test may sign in after earlier sign-ins; without this the size check below would count
        // their addresses too.
        opened.clear();
        store.signIn();
        ASSERT_EQ(store.state(), State::SigningIn);
        ASSERT_EQ(opened.size(), 1);
        // Hands the answer straight to the store, without the socket and the second program that
        // WholeBrowserSignIn uses.
        store.handleCallback(standIn->browse(opened.first()));
        // Ends on failure as well as on success, so callers check which state was reached.
        ASSERT_TRUE(runUntil([&] { return store.state() != State::SigningIn; }));
    }

    ManualClock clock{kStart};
    QList<QUrl> opened;
    static inline StandIn* standIn = nullptr;
    static inline kestrava::testing::SecretService* secretService = nullptr;
};

// Captures what the process writes to its standard error stream.
class StderrCapture {
public:
    StderrCapture() {
        // Text already buffered belongs to the real stream and must leave before descriptor 2 is
        // switched.
        std::fflush(stderr);
        m_saved = dup(2);
        m_file = std::tmpfile();
        // Redirecting the descriptor, not the FILE object, also catches output that bypasses
        // stdio.
        dup2(fileno(m_file), 2);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture: standard error is back in place before the file is read, and later output
    // is not recorded.
    QByteArray text() {
        restore();
        // The redirected descriptor shares its offset with m_file, which therefore stands behind
        // the last text written.
        std::rewind(m_file);
        QByteArray out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;) out.append(buffer, qsizetype(n));
        return out;
    }

private:
    // Runs from text() and again from the destructor; m_saved set to -1 makes the second call do
    // nothing. The flush has to come before dup2, or buffered text would land on the terminal
    // instead of in the file.
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

// Takes the answer along the full path: the opened page, the callback address, a second program,
// the socket, the relay's signal, and handleCallback. It then checks each end, from the query of
// the page to the verifier sent, the saved session and the first ID token.
TEST_F(AccountStoreTest, WholeBrowserSignIn) {
    QTemporaryDir runtime;
    const QString socket = runtime.filePath(QStringLiteral("kestrava-studio.sock"));
    auto store = makeStore();
    CallbackRelay relay;
    ASSERT_TRUE(relay.listen(socket));
    QObject::connect(&relay, &CallbackRelay::callbackReceived, store.get(), &AccountStore::handleCallback);
    EXPECT_EQ(QFile::permissions(socket) &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions())
        << "the socket is the user's alone";

    store->signIn();
    EXPECT_EQ(store->state(), State::SigningIn);
    EXPECT_EQ(store->message(), std::nullopt);
    ASSERT_EQ(opened.size(), 1);
    const QUrl page = opened.first();
    EXPECT_EQ(page.adjusted(QUrl::RemoveQuery),
              standIn->base(QStringLiteral("web")).resolved(QUrl(QStringLiteral("/desktop-auth"))));
    const QList<QPair<QString, QString>> items = QUrlQuery(page).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].first, QStringLiteral("state"));
    EXPECT_EQ(items[0].second.size(), 32);
    EXPECT_EQ(items[1].first, QStringLiteral("code_challenge"));
    EXPECT_EQ(items[2], qMakePair(QStringLiteral("code_challenge_method"), QStringLiteral("S256")));
    const QString challenge = items[1].second;
    // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character, base64url without padding
    // needs 43 characters.
    EXPECT_EQ(challenge.size(), 43);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(challenge).hasMatch());

    const QUrl callback = standIn->browse(page);
    ASSERT_EQ(callback.scheme(), QStringLiteral("kestrava-studio"));
    ASSERT_TRUE(handOff(socket, callback));
    ASSERT_TRUE(runUntil([&] { return store->state() != State::SigningIn; }));

    ASSERT_EQ(store->state(), State::SignedIn) << store->messageText().toStdString();
    EXPECT_EQ(store->account(), kAda);
    EXPECT_EQ(store->message(), std::nullopt);

    // The code went back with the verifier whose digest was the challenge.
    const QJsonObject exchange = [] {
        for (const QJsonObject& r : standIn->requests())
            if (r.value(QStringLiteral("path")).toString() == QLatin1String("/api/desktop-auth/exchange"))
                return QJsonDocument::fromJson(r.value(QStringLiteral("body")).toString().toUtf8()).object();
        return QJsonObject();
    }();
    const QString verifier = exchange.value(QStringLiteral("verifier")).toString();
    EXPECT_EQ(verifier.size(), 43);
    // Recomputes the digest from the verifier that was sent, which shows that the page and the
    // exchange belong to the same pair.
    EXPECT_EQ(AccountStore::challenge(verifier), challenge);
    EXPECT_EQ(QUrlQuery(callback).queryItemValue(QStringLiteral("code")),
              exchange.value(QStringLiteral("code")).toString());

    const std::optional<SavedSession> saved = keychainSession();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->account, kAda);
    EXPECT_TRUE(saved->refreshToken.startsWith(QStringLiteral("rt-")));
    // The clock has not moved, and completing a sign-in counts as a refresh, so the offline window
    // starts here.
    EXPECT_EQ(saved->lastRefreshed, kStart);

    const QString token = runTask(store->currentIDToken());
    EXPECT_TRUE(token.startsWith(QStringLiteral("id-")));
    EXPECT_EQ(requestsTo("/v1/token"), 0) << "a fresh token needs no refresh";
}

// The saved item holds an outdated address and no name. Launch makes one token request, and the
// lookup after it replaces the account both in the store and in the keychain, with the refresh
// time moved from two days ago to now.
TEST_F(AccountStoreTest, RestartWithASavedSessionRefreshesAtLaunch) {
    saveSession(QStringLiteral("rt-ada"), kStart.addDays(-2),
                {QStringLiteral("uid-ada"), QStringLiteral("old@example.com"), std::nullopt, std::nullopt});
    clock.set(kStart);
    auto store = makeStore();
    QList<State> states;
    QObject::connect(store.get(), &AccountStore::stateChanged, [&] { states.append(store->state()); });
    store->start();
    EXPECT_EQ(store->state(), State::Checking);
    ASSERT_TRUE(runUntil([&] { return store->state() != State::Checking; }));
    // Exactly one change is announced: the store goes from Checking straight to SignedIn, without
    // passing through SignedOut.
    EXPECT_EQ(states, QList<State>{State::SignedIn});
    EXPECT_EQ(store->account(), kAda) << "the lookup brings the current name and address";
    EXPECT_EQ(requestsTo("/v1/token"), 1);
    const std::optional<SavedSession> saved = keychainSession();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lastRefreshed, kStart);
    EXPECT_EQ(saved->account, kAda);
}

TEST_F(AccountStoreTest, NoSavedSessionSignsOutAtOnce) {
    // The empty entry stands for no item at all and must come first, because the unreadable item
    // of the second pass stays in the keychain.
    for (const QByteArray& item : {QByteArray(), QByteArray("{\"account\":{}}")}) {
        if (!item.isEmpty()) {
            ASSERT_TRUE(runTask(Keychain().save(item)));
        }
        auto store = makeStore();
        store->start();
        ASSERT_TRUE(runUntil([&] { return store->state() != State::Checking; }));
        EXPECT_EQ(store->state(), State::SignedOut);
        EXPECT_EQ(store->message(), std::nullopt);
        EXPECT_TRUE(standIn->requests().isEmpty());
    }
    EXPECT_EQ(runTask(Keychain().read()).data, "{\"account\":{}}") << "an unreadable item stays";
}

// The services out of reach: the saved session carries the user for seven days from the last
// successful refresh, counted on the clock; then the sign-in screen asks to reconnect, and the item
// stays for a later refresh.
TEST_F(AccountStoreTest, OfflineWindow) {
    // age is the time since the last successful refresh; a negative one puts that refresh in the
    // future. status is what the token host answers.
    struct Case {
        const char* what;
        std::chrono::seconds age;
        int status;
        bool signedIn;
    };
    // The limit itself is outside the window: 6 days 23 hours is 601200 seconds and still signs
    // in, while 604800 does not. A refresh dated one hour ahead counts as within the window. 429
    // and 408 are treated like 503, as a service out of reach, not as a refusal.
    const Case cases[] = {
        {"6 days 23 hours", 6 * 86400s + 23 * 3600s, 503, true},
        {"exactly 7 days", 604800s, 503, false},
        {"8 days", 8 * 86400s, 503, false},
        {"clock moved back", -3600s, 503, true},
        {"too many requests", 86400s, 429, true},
        {"request time-out", 86400s, 408, true},
    };
    for (const Case& c : cases) {
        runTask(Keychain().remove());
        saveSession(QStringLiteral("rt-ada"), kStart.addSecs(-c.age.count()));
        clock.set(kStart);
        standIn->setRoutes({route("token", {{QStringLiteral("status"), c.status}})});
        auto store = makeStore();
        store->start();
        ASSERT_TRUE(runUntil([&] { return store->state() != State::Checking; })) << c.what;
        EXPECT_EQ(store->state(), c.signedIn ? State::SignedIn : State::SignedOut) << c.what;
        EXPECT_EQ(store->message(), c.signedIn ? std::nullopt : std::optional(kOfflineText)) << c.what;
        if (c.signedIn) {
            // The token request failed, so this account can only come from the saved item.
            EXPECT_EQ(store->account(), kAda) << c.what;
        }
        // The item survives in both outcomes, unlike after a rejection.
        EXPECT_TRUE(keychainSession()) << c.what;
    }

    // Past the window, a later tick that reaches the service signs the user in again.
    runTask(Keychain().remove());
    saveSession(QStringLiteral("rt-ada"), kStart.addDays(-10));
    clock.set(kStart);
    standIn->setRoutes({route("token", {{QStringLiteral("status"), 503}, {QStringLiteral("times"), 1}})});
    auto store = makeStore();
    store->start();
    ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedOut; }));
    // Being signed out for lack of a connection does not stop the timer, so this tick retries with
    // the saved token and no action by the user.
    clock.advance(1800s);
    ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedIn; }));
    EXPECT_EQ(store->account(), kAda);
}

// The launch refresh is the first request; 1799 seconds later nothing is due, and one more second
// brings the second. Each refresh is followed by one lookup, which is why both counts rise
// together.
TEST_F(AccountStoreTest, RefreshesEvery1800SecondsOnTheClock) {
    saveSession(QStringLiteral("rt-ada"), kStart.addDays(-1));
    auto store = makeStore();
    store->start();
    ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedIn; }));
    EXPECT_EQ(requestsTo("/v1/token"), 1);
    clock.advance(1799s);
    EXPECT_EQ(requestsTo("/v1/token"), 1);
    clock.advance(1s);
    for (int refreshes : {2, 3, 4}) {
        // A refresh ends by keeping its time in the keychain.
        const QDateTime at = clock.now();
        // Waiting for the saved time makes sure this refresh is complete before the clock moves
        // again; a tick during a running refresh would join it and the count would fall behind.
        ASSERT_TRUE(runUntil([&] { return keychainSession() && keychainSession()->lastRefreshed == at; }));
        EXPECT_EQ(requestsTo("/v1/token"), refreshes);
        EXPECT_EQ(requestsTo("/v1/accounts:lookup"), refreshes);
        clock.advance(1800s);
    }
}

// With 400 seconds of life, 99 seconds later 301 remain and the token is kept; after 100 seconds
// exactly 300 remain and it is refreshed. The unreadable lifetime counts as 3600, leaving 1801
// after 1799 seconds. All waits stay below 1800 seconds, so the timer is not what causes a
// refresh.
TEST_F(AccountStoreTest, TokenIsRefreshedWhenAtMost300SecondsRemain) {
    struct Case {
        QString expiresIn;
        std::chrono::seconds later;
        bool refreshes;
    };
    const Case cases[] = {
        {QStringLiteral("400"), 99s, false},
        {QStringLiteral("400"), 100s, true},
        {QStringLiteral("soon"), 1799s, false}, // not a number: an hour
    };
    for (const Case& c : cases) {
        runTask(Keychain().remove());
        saveSession(QStringLiteral("rt-ada"), kStart);
        clock.set(kStart);
        // The answer is the same for each refresh, so the token cannot show whether one took
        // place; the request count does.
        standIn->setRoutes({route(
            "token", {{QStringLiteral("json"), QJsonObject{{QStringLiteral("id_token"), QStringLiteral("id-fixed")},
                                                           {QStringLiteral("refresh_token"), QStringLiteral("rt-ada")},
                                                           {QStringLiteral("expires_in"), c.expiresIn}}}})});
        auto store = makeStore();
        store->start();
        ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedIn; }));
        // Takes the launch refresh out of the count.
        standIn->clearRequests();
        clock.advance(c.later);
        EXPECT_EQ(runTask(store->currentIDToken()), QStringLiteral("id-fixed"));
        EXPECT_EQ(requestsTo("/v1/token"), c.refreshes ? 1 : 0) << c.expiresIn.toStdString() << " " << c.later.count();
    }
}

// Callers that need a token while a refresh runs wait for that refresh instead of starting theirs.
TEST_F(AccountStoreTest, OneRefreshInFlightAtATime) {
    saveSession(QStringLiteral("rt-ada"), kStart);
    // The launch refresh fails, so the store is signed in from the saved session without having
    // received an ID token. The callers below therefore all need a refresh.
    standIn->setRoutes({route("token", {{QStringLiteral("status"), 503}, {QStringLiteral("times"), 1}})});
    auto store = makeStore();
    store->start();
    ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedIn; }));
    ASSERT_EQ(requestsTo("/v1/token"), 1);
    standIn->setRoutes({});
    standIn->clearRequests();
    // A slow answer keeps the refresh running while the other callers and the tick arrive.
    setFixtures({{QStringLiteral("delay"), 0.3}});

    QStringList tokens;
    int done = 0;
    // The captures live in the lambda object, not in the coroutine, so want and the locals it
    // refers to must exist until all four calls have finished; the wait on done sees to that.
    auto want = [&]() -> QCoro::Task<> {
        const QString token = co_await store->currentIDToken();
        tokens.append(token);
        ++done;
    };
    // QCoro tasks start at once and run on after the returned Task is dropped, so all four calls
    // are under way when the loop ends.
    for (int i = 0; i < 4; ++i) want();
    clock.advance(1800s); // the timer's tick joins too
    ASSERT_TRUE(runUntil([&] { return done == 4; }));
    EXPECT_EQ(requestsTo("/v1/token"), 1);
    EXPECT_EQ(tokens.size(), 4);
    // One refresh gives one token, shared by all four callers.
    EXPECT_EQ(tokens.count(tokens.first()), 4) << tokens.join(QLatin1Char(' ')).toStdString();
}

// rt-revoked is not among the fixture's refresh tokens, so the service refuses it. Although the
// session was refreshed just now by the clock, a refusal ends it at once and removes the saved
// item; the offline window covers failures to reach the service only.
TEST_F(AccountStoreTest, RejectionEndsTheSession) {
    saveSession(QStringLiteral("rt-revoked"), kStart);
    auto store = makeStore();
    store->start();
    ASSERT_TRUE(runUntil([&] { return store->state() != State::Checking; }));
    EXPECT_EQ(store->state(), State::SignedOut);
    EXPECT_EQ(store->message(), kEndedText);
    EXPECT_FALSE(keychainSession());
    try {
        runTask(store->currentIDToken());
        FAIL() << "a token after rejection";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.kind(), AuthError::Kind::Message);
        EXPECT_EQ(error.text(), QStringLiteral("You are signed out. Sign in again."));
    }
}

TEST_F(AccountStoreTest, SignOutClearsTheKeychain) {
    auto store = makeStore();
    signInThroughBrowser(*store);
    ASSERT_EQ(store->state(), State::SignedIn);
    ASSERT_TRUE(keychainSession());
    store->signOut();
    EXPECT_EQ(store->state(), State::SignedOut);
    EXPECT_EQ(store->message(), std::nullopt);
    EXPECT_EQ(store->account(), std::nullopt);
    // The state changes within signOut(), but the keychain item is removed asynchronously.
    ASSERT_TRUE(runUntil([&] { return !keychainSession(); }));
    clock.advance(1800s); // the timer runs on and does nothing
    EXPECT_EQ(requestsTo("/v1/token"), 0);

    // A second store on the same keychain plays the restarted program.
    auto restarted = makeStore();
    restarted->start();
    ASSERT_TRUE(runUntil([&] { return restarted->state() != State::Checking; }));
    EXPECT_EQ(restarted->state(), State::SignedOut);
}

// A refresh that answers after the session it belongs to has ended changes nothing: not after a
// sign-out, not after another user signed in.
TEST_F(AccountStoreTest, LateResultsOfAnEndedSessionAreDropped) {
    saveSession(QStringLiteral("rt-ada"), kStart);
    auto store = makeStore();
    store->start();
    ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedIn; }));

    // Set after the launch, so that it slows the next refresh but not the first one.
    setFixtures({{QStringLiteral("delay"), 0.4}});
    clock.advance(1800s); // a slow refresh starts
    ASSERT_TRUE(runUntil([&] { return requestsTo("/v1/token") == 2; }));
    store->signOut();
    // Chooses the other user and also drops the delay, which lets this sign-in finish before the
    // old refresh answers.
    setFixtures({{QStringLiteral("signInAs"), QStringLiteral("uid-bob")}});
    signInThroughBrowser(*store);
    ASSERT_EQ(store->state(), State::SignedIn);
    ASSERT_EQ(store->account()->uid, QStringLiteral("uid-bob"));

    // The condition never holds, so this simply lets events run for the whole 600 ms.
    runUntil([] { return false; }, 600ms); // time for the late result to land, were it taken
    // One lookup came from the launch and one from the second sign-in; a late refresh that was
    // accepted would have added a third.
    EXPECT_EQ(requestsTo("/v1/accounts:lookup"), 2) << "the late refresh went no further";
    EXPECT_EQ(store->account()->uid, QStringLiteral("uid-bob"));
    ASSERT_TRUE(keychainSession());
    EXPECT_EQ(keychainSession()->account.uid, QStringLiteral("uid-bob"));

    store->signOut();
    setFixtures({{QStringLiteral("delay"), 0.3}});
    saveSession(QStringLiteral("rt-ada"), kStart);
    auto other = makeStore();
    other->start();
    // The third token request is the launch refresh of the new store, which is still in Checking
    // when signOut() is called. Its late answer must neither sign the user in nor write the
    // session back.
    ASSERT_TRUE(runUntil([&] { return requestsTo("/v1/token") == 3; }));
    other->signOut();
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(other->state(), State::SignedOut);
    EXPECT_FALSE(keychainSession());
}

// Any program can open a "kestrava-studio:" address. Only the answer to the sign-in in progress,
// with its own state, is taken.
TEST_F(AccountStoreTest, CallbacksWithAWrongOrStaleStateAreIgnored) {
    auto store = makeStore();
    store->signIn();
    // A complete and valid answer to the first sign-in, held back so that it can be delivered too
    // late.
    const QUrl first = standIn->browse(opened.last());
    QUrl wrong = first;
    QUrlQuery query(first);
    QString state = query.queryItemValue(QStringLiteral("state"));
    // Changes a single character, choosing between two letters so that the result differs whatever
    // stood there.
    state[5] = state[5] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // addQueryItem appends, so the old state has to go first or the address would carry both.
    query.removeQueryItem(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), state);
    wrong.setQuery(query);

    store->handleCallback(wrong);
    store->handleCallback(QUrl(QStringLiteral("kestrava-studio://auth?code=abc")));
    EXPECT_EQ(store->state(), State::SigningIn);
    store->cancelSignIn();
    EXPECT_EQ(store->state(), State::SignedOut);
    store->handleCallback(first); // right state, but its sign-in was cancelled
    store->signIn();
    store->handleCallback(first); // the state of an earlier sign-in
    EXPECT_EQ(store->state(), State::SigningIn);
    // Gives an exchange request time to show up, had one of the callbacks been accepted.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(requestsTo("/api/desktop-auth/exchange"), 0);

    // The right state without a code: our page answered, but not with a sign-in.
    const QString current = QUrlQuery(opened.last()).queryItemValue(QStringLiteral("state"));
    store->handleCallback(QUrl(QStringLiteral("kestrava-studio://auth?state=") + current));
    EXPECT_EQ(store->state(), State::SignedOut);
    EXPECT_EQ(store->message(), kWrongWindowText);
}

// Each case breaks a different step or reply: the exchange, the custom token, a lookup without
// users, and a lookup that is an array instead of an object. A refusal shows the service's own
// text, an unreachable service gets the wrapped sentence, and a decoding failure is prefixed with
// "Could not sign in: ". In each case the store is signed out and nothing is saved.
TEST_F(AccountStoreTest, SignInFailuresShowTheirText) {
    struct Case {
        QJsonObject route;
        QString message;
    };
    const Case cases[] = {
        {route(
             "web",
             {{QStringLiteral("status"), 400},
              {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QStringLiteral("This code was used.")}}}},
             "/api/desktop-auth/exchange"),
         QStringLiteral("This code was used.")},
        {route("identity", {{QStringLiteral("status"), 500}}, "/v1/accounts:signInWithCustomToken"),
         QStringLiteral("Kestrava is not reachable right now (HTTP 500).")},
        {route("identity", {{QStringLiteral("json"), QJsonObject{{QStringLiteral("users"), QJsonArray()}}}},
               "/v1/accounts:lookup"),
         QStringLiteral("Could not read your account.")},
        {route("identity", {{QStringLiteral("json"), QJsonArray{1}}}, "/v1/accounts:lookup"),
         QStringLiteral("Could not sign in: The service's reply could not be read.")},
    };
    for (const Case& c : cases) {
        standIn->setRoutes({c.route});
        auto store = makeStore();
        signInThroughBrowser(*store);
        EXPECT_EQ(store->state(), State::SignedOut);
        EXPECT_EQ(store->message(), c.message);
        EXPECT_FALSE(keychainSession());
    }

    kestrava::net::Endpoints endpoints = standIn->endpoints();
    // Reports that no window opened. The store fails within signIn() itself, so there is nothing
    // to wait for.
    endpoints.openUrl = [](const QUrl&) { return false; };
    AccountStore store(endpoints, clock);
    store.signIn();
    EXPECT_EQ(store.state(), State::SignedOut);
    EXPECT_EQ(store.message(), QStringLiteral("Could not open the sign-in window."));
}

// Nothing secret reaches the terminal or an error text: not the state, the verifier, the code, a
// token or the key, along a sign-in, a lookup that fails and a refused refresh.
TEST_F(AccountStoreTest, SecretsStayOutOfLogsAndMessages) {
    // Declared before the store so that output from its creation onward is captured.
    StderrCapture capture;
    QStringList messages;
    auto store = makeStore();
    QObject::connect(store.get(), &AccountStore::messageChanged, [&] { messages << store->messageText(); });
    signInThroughBrowser(*store);
    ASSERT_EQ(store->state(), State::SignedIn);
    // The token refresh succeeds and just the lookup fails. That still counts as a refresh, so the
    // wait below finds the new time saved, and the failure goes to the log.
    standIn->setRoutes({route("identity", {{QStringLiteral("status"), 503}}, "/v1/accounts:lookup")});
    clock.advance(1800s);
    const QDateTime at = clock.now();
    ASSERT_TRUE(runUntil([&] { return keychainSession() && keychainSession()->lastRefreshed == at; }));
    // A refusal this time, which ends the session and adds its message to the list.
    standIn->setRoutes({route("token", {{QStringLiteral("status"), 400}})});
    clock.advance(1800s);
    ASSERT_TRUE(runUntil([&] { return store->state() == State::SignedOut; }));
    const QByteArray logged = capture.text();
    EXPECT_TRUE(logged.contains("kestrava account lookup failed: Kestrava is not reachable right now (HTTP 503)."))
        << logged.data();

    // The secrets are gathered from what was really sent, so the check uses the values of this
    // run. JSON bodies give the code, verifier and tokens, queries give the state, and form bodies
    // give the refresh token.
    QStringList secrets{standIn->endpoints().identityApiKey};
    for (const QJsonObject& r : standIn->requests()) {
        const QJsonObject body = QJsonDocument::fromJson(r.value(QStringLiteral("body")).toString().toUtf8()).object();
        for (const char* key : {"code", "verifier", "token", "idToken"})
            if (body.contains(QLatin1String(key))) secrets << body.value(QLatin1String(key)).toString();
        const QUrlQuery query(r.value(QStringLiteral("query")).toString());
        if (query.hasQueryItem(QStringLiteral("state"))) secrets << query.queryItemValue(QStringLiteral("state"));
        const QUrlQuery form(r.value(QStringLiteral("body")).toString());
        // Fully decoded, because a leaked token would appear in its plain form and not
        // percent-encoded.
        if (form.hasQueryItem(QStringLiteral("refresh_token")))
            secrets << form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    }
    // Guards against a search that passes because little or nothing was gathered.
    ASSERT_GE(secrets.size(), 7);
    for (const QString& secret : secrets) {
        // An empty string is contained in any text and would make the checks below fail for no
        // reason.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(logged.contains(secret.toUtf8())) << secret.toStdString();
        for (const QString& message : messages) EXPECT_FALSE(message.contains(secret)) << message.toStdString();
    }
}

} // namespace
