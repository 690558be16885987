#include "account/AccountStore.h"

#include "account/AccountRequests.h"
#include "account/AuthError.h"
#include "account/Clock.h"
#include "account/Keychain.h"
#include "account/SavedSession.h"
#include "kestrava/net/UrlSession.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrlQuery>

#include <qcoro/qcorosignal.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace kestrava::account {

namespace {

constexpr std::chrono::seconds kRefreshInterval{1800};
constexpr qint64 kOfflineSeconds = 604800;
constexpr qint64 kTokenMarginMSecs = 300 * 1000;

const QString kSignedOutText = QStringLiteral("You are signed out. Sign in again.");
const QString kSessionEndedText = QStringLiteral("Your session has ended. Sign in again.");
const QString kOfflineText =
    QStringLiteral("Connect to the internet to sign in again. You have been offline for more than 7 days.");
const QString kWrongWindowText = QStringLiteral("The sign-in did not come from this window. Try again.");
const QString kNoWindowText = QStringLiteral("Could not open the sign-in window.");
const QString kKeychainText =
    QStringLiteral("The system keychain is not available, so your saved sign-in could not be restored. Sign in again.");

QString base64url(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Lines for the user's terminal: never a token, a code or an address with a query.
void logLine(const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

} // namespace

// One token refresh in flight; callers that need one meanwhile wait for its end.
class AccountStore::RefreshFlight : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void finished();
};

AccountStore::AccountStore(net::Endpoints endpoints, QObject* parent)
    : AccountStore(std::move(endpoints), Clock::system(), parent) {}

AccountStore::AccountStore(net::Endpoints endpoints, Clock& clock, QObject* parent)
    : QObject(parent),
      m_endpoints(std::move(endpoints)),
      m_clock(clock),
      m_requests(new AccountRequests(m_endpoints, this)),
      m_keychain(new Keychain(this)),
      m_idTokenExpiry(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)) {}

AccountStore::~AccountStore() = default;

std::optional<Account> AccountStore::account() const { return m_state == State::SignedIn ? m_account : std::nullopt; }

void AccountStore::setState(State state, std::optional<Account> account) {
    if (state != State::SignedIn) account.reset();
    if (state == m_state && account == m_account) return;
    m_state = state;
    m_account = std::move(account);
    Q_EMIT stateChanged();
}

void AccountStore::setMessage(std::optional<QString> message) {
    if (message == m_message) return;
    m_message = std::move(message);
    Q_EMIT messageChanged();
}

QDateTime AccountStore::expiryFrom(const QString& seconds) const {
    bool ok = false;
    const double value = seconds.toDouble(&ok);
    return m_clock.now().addMSecs(qint64((ok && std::isfinite(value) ? value : 3600.0) * 1000.0));
}

void AccountStore::saveToKeychain(const SavedSession& saved) {
    [](QPointer<Keychain> keychain, QByteArray bytes) -> QCoro::Task<> {
        if (keychain && !co_await keychain->save(std::move(bytes)))
            logLine(QStringLiteral("kestrava: the session could not be saved in the system keychain; it lasts "
                                   "until the program quits"));
    }(m_keychain, saved.encode());
}

void AccountStore::scheduleRefreshes() {
    if (m_refreshScheduled) return;
    m_refreshScheduled = true;
    QPointer<AccountStore> self(this);
    m_clock.every(kRefreshInterval, this, [self] {
        if (self) self->refresh(false);
    });
}

// --- Session

void AccountStore::start() { restore(); }

QCoro::Task<> AccountStore::restore() {
    QPointer<AccountStore> self(this);
    const quint64 generation = m_generation;
    const Keychain::ReadResult read = co_await m_keychain->read();
    if (!self || generation != m_generation || m_state != State::Checking) co_return;
    if (read.status == Keychain::Status::Unavailable) {
        logLine(QStringLiteral("kestrava: the system keychain is not available: ") + read.problem);
        setMessage(kKeychainText);
        setState(State::SignedOut);
        co_return;
    }
    std::optional<SavedSession> saved;
    if (read.status == Keychain::Status::Found) saved = SavedSession::decode(read.data);
    if (!saved) {
        setState(State::SignedOut);
        co_return;
    }
    m_saved = std::make_unique<SavedSession>(std::move(*saved));
    scheduleRefreshes();
    co_await refresh(true);
}

QCoro::Task<> AccountStore::refresh(bool atLaunch) {
    QPointer<AccountStore> self(this);
    if (m_flight) {
        co_await qCoro(m_flight, &RefreshFlight::finished);
        co_return;
    }
    if (!m_saved) co_return;
    auto* flight = new RefreshFlight(this);
    m_flight = flight;
    co_await refreshOnce(atLaunch);
    if (!self) co_return;
    m_flight = nullptr;
    Q_EMIT flight->finished();
    flight->deleteLater();
}

QCoro::Task<> AccountStore::refreshOnce(bool atLaunch) {
    QPointer<AccountStore> self(this);
    const quint64 generation = m_generation;
    SavedSession copy = *m_saved;
    const auto stale = [&] { return !self || generation != m_generation; };

    std::optional<AccountRequests::TokenResponse> tokens;
    std::optional<AuthError> authError;
    try {
        tokens = co_await m_requests->refresh(copy.refreshToken);
    } catch (const AuthError& error) {
        authError = error;
    } catch (const std::exception&) {
        // Out of reach: the offline rule below.
    }
    if (stale()) co_return;

    if (!tokens) {
        if (authError && authError->kind() == AuthError::Kind::Rejected) {
            signOut(kSessionEndedText);
            co_return;
        }
        const qint64 age = m_saved->lastRefreshed.secsTo(m_clock.now());
        if (age < kOfflineSeconds) {
            setState(State::SignedIn, m_saved->account);
        } else {
            setState(State::SignedOut);
            setMessage(kOfflineText);
        }
        if (!atLaunch) m_idToken.reset();
        co_return;
    }

    m_idToken = tokens->idToken;
    m_idTokenExpiry = expiryFrom(tokens->expiresIn);
    copy.refreshToken = tokens->refreshToken;
    copy.lastRefreshed = m_clock.now();
    if (tokens->userId) copy.account.uid = *tokens->userId;
    try {
        copy.account = co_await m_requests->lookup(tokens->idToken);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("kestrava account lookup failed: ") + describe(error));
    }
    if (stale()) co_return;
    *m_saved = copy;
    saveToKeychain(copy);
    setState(State::SignedIn, copy.account);
}

QCoro::Task<QString> AccountStore::currentIDToken() {
    // Copies: QCoro moves out of an lvalue given to co_return, which would empty the member.
    if (m_idToken && m_clock.now().msecsTo(m_idTokenExpiry) > kTokenMarginMSecs) co_return QString(*m_idToken);
    QPointer<AccountStore> self(this);
    co_await refresh(false);
    if (self && m_idToken) co_return QString(*m_idToken);
    throw AuthError::message(kSignedOutText);
}

void AccountStore::signOut(std::optional<QString> message) {
    m_pending.reset();
    m_saved.reset();
    m_idToken.reset();
    ++m_generation;
    [](QPointer<Keychain> keychain) -> QCoro::Task<> {
        if (keychain && !co_await keychain->remove())
            logLine(QStringLiteral("kestrava: the saved session could not be removed from the system keychain"));
    }(m_keychain);
    setMessage(std::move(message));
    setState(State::SignedOut);
}

// --- Browser sign-in

QString AccountStore::randomToken(int bytes) {
    QByteArray buffer(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(buffer.begin(), buffer.end());
    return base64url(buffer);
}

QString AccountStore::challenge(const QString& verifier) {
    return base64url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

void AccountStore::signIn() {
    setMessage(std::nullopt);
    Pending pending{randomToken(32), randomToken(24)};
    QUrl page = net::appendPath(m_endpoints.webBase, QStringLiteral("desktop-auth"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), pending.state);
    query.addQueryItem(QStringLiteral("code_challenge"), challenge(pending.verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    page.setQuery(query);

    ++m_generation; // whatever an earlier sign-in still brings is dropped
    m_pending = std::move(pending);
    setState(State::SigningIn);
    if (!m_endpoints.openUrl || !m_endpoints.openUrl(page)) {
        m_pending.reset();
        setState(State::SignedOut);
        setMessage(kNoWindowText);
    }
}

void AccountStore::cancelSignIn() {
    if (m_pending) {
        m_pending.reset();
        ++m_generation;
    }
    setState(State::SignedOut);
}

void AccountStore::openSignUp() {
    if (m_endpoints.openUrl) m_endpoints.openUrl(net::appendPath(m_endpoints.webBase, QStringLiteral("signup")));
}

void AccountStore::handleCallback(const QUrl& url) {
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Any program can open a "kestrava-studio:" address: only the answer to our own page counts.
    if (!m_pending || m_state != State::SigningIn || state.isEmpty() || state != m_pending->state) {
        logLine(QStringLiteral("kestrava: ignored a sign-in answer that does not belong to a sign-in in progress"));
        return;
    }
    const Pending pending = *m_pending;
    m_pending.reset();
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        setState(State::SignedOut);
        setMessage(kWrongWindowText);
        return;
    }
    finishSignIn(code, pending.verifier, m_generation);
}

QCoro::Task<> AccountStore::finishSignIn(QString code, QString verifier, quint64 generation) {
    QPointer<AccountStore> self(this);
    const auto stale = [&] { return !self || generation != m_generation; };

    std::optional<QString> failure;
    AccountRequests::CustomTokenResponse tokens;
    Account account;
    try {
        const QString customToken = co_await m_requests->exchange(code, verifier);
        if (stale()) co_return;
        tokens = co_await m_requests->signInWithCustomToken(customToken);
        if (stale()) co_return;
        account = co_await m_requests->lookup(tokens.idToken);
    } catch (const AuthError& error) {
        failure = error.text();
    } catch (const std::exception& error) {
        failure = QStringLiteral("Could not sign in: ") + describe(error);
    }
    if (stale()) co_return;
    if (failure) {
        setState(State::SignedOut);
        setMessage(failure);
        co_return;
    }

    ++m_generation; // a new session: refreshes of an earlier one no longer count
    m_idToken = tokens.idToken;
    m_idTokenExpiry = expiryFrom(tokens.expiresIn);
    m_saved = std::make_unique<SavedSession>(SavedSession{account, tokens.refreshToken, m_clock.now()});
    saveToKeychain(*m_saved);
    setMessage(std::nullopt);
    setState(State::SignedIn, account);
    scheduleRefreshes();
}

} // namespace kestrava::account

#include "AccountStore.moc"
