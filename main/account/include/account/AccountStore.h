// The user's signed-in Kestrava web account, for the whole process: one object on the main thread.
//
// The store restores the session kept in the system keychain, refreshes the identity-service
// tokens at launch and every 1800 seconds, lets the user keep working for up to seven days when
// the services cannot be reached, and ends the session when the identity service rejects it or
// the user signs out. Browser sign-in (signIn) opens the web service's page in the system browser
// with a PKCE challenge; the page's answer comes back as a "kestrava-studio:" address through
// CallbackRelay and handleCallback().
//
// Every result that arrives after the session it belongs to has ended (a sign-out, another
// sign-in) is dropped: each session has a generation number. At most one token refresh runs at a
// time; whoever needs one while it runs waits for it.
#pragma once

#include "account/Account.h"
#include "kestrava/net/Endpoints.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrava::account {

class AccountRequests;
class Clock;
class Keychain;
struct SavedSession;

class AccountStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
public:
    enum class State { Checking, SignedOut, SigningIn, SignedIn };
    Q_ENUM(State)

    explicit AccountStore(net::Endpoints endpoints, QObject* parent = nullptr);
    AccountStore(net::Endpoints endpoints, Clock& clock, QObject* parent = nullptr);
    ~AccountStore() override;

    State state() const { return m_state; }
    // The sentence the sign-in screen shows, if any.
    const std::optional<QString>& message() const { return m_message; }
    QString messageText() const { return m_message.value_or(QString()); }
    // The account of the signed-in state, otherwise nothing.
    std::optional<Account> account() const;
    QUrl webBase() const { return m_endpoints.webBase; }
    const net::Endpoints& endpoints() const { return m_endpoints; }

    // Restores the saved session and starts the refresh cycle. Call once, after launch.
    void start();
    // A valid identity token, refreshing first when fewer than 300 seconds remain. Fails with
    // AuthError::message("You are signed out. Sign in again.") when none can be had.
    QCoro::Task<QString> currentIDToken();
    // Ends the session, deletes the saved one and shows `message` on the sign-in screen.
    void signOut(std::optional<QString> message = std::nullopt);

    // Opens the sign-in page in the system browser; the outcome arrives through state and message.
    void signIn();
    void cancelSignIn();
    void openSignUp();
    // A "kestrava-studio:" address from the browser. Taken only while a sign-in is pending and only
    // when its "state" is that sign-in's; anything else is ignored.
    void handleCallback(const QUrl& url);

    // `bytes` bytes from the system's secure random source, as base64url without padding.
    static QString randomToken(int bytes);
    // The PKCE S256 challenge of a verifier.
    static QString challenge(const QString& verifier);

Q_SIGNALS:
    void stateChanged();
    void messageChanged();

private:
    struct Pending {
        QString verifier, state;
    };
    class RefreshFlight;

    QCoro::Task<> restore();
    QCoro::Task<> refresh(bool atLaunch);
    QCoro::Task<> refreshOnce(bool atLaunch);
    QCoro::Task<> finishSignIn(QString code, QString verifier, quint64 generation);
    void scheduleRefreshes();
    void saveToKeychain(const SavedSession& saved);
    void setState(State state, std::optional<Account> account = std::nullopt);
    void setMessage(std::optional<QString> message);
    QDateTime expiryFrom(const QString& seconds) const;

    net::Endpoints m_endpoints;
    Clock& m_clock;
    AccountRequests* const m_requests;
    Keychain* const m_keychain;

    State m_state = State::Checking;
    std::optional<Account> m_account; // with SignedIn
    std::optional<QString> m_message;
    std::unique_ptr<SavedSession> m_saved;
    std::optional<QString> m_idToken;
    QDateTime m_idTokenExpiry;
    std::optional<Pending> m_pending;
    bool m_refreshScheduled = false;
    RefreshFlight* m_flight = nullptr;
    // Bumped whenever a session ends or another begins; results of older ones are dropped.
    quint64 m_generation = 0;
};

} // namespace kestrava::account
