// The requests of the account session: the code exchange at the web service, and the custom-token
// sign-in, account lookup and token refresh at the identity service. One POST routine serves all
// four and decides which failures end a session (AuthError::Kind::Rejected) and which only mean
// that the services are out of reach (AuthError::Kind::Message).
#pragma once

#include "account/Account.h"
#include "kestrava/net/Endpoints.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrava::net {
class UrlSession;
}

namespace kestrava::account {

class AccountRequests : public QObject {
    Q_OBJECT
public:
    using Form = QList<QPair<QString, QString>>;

    struct CustomTokenResponse {
        QString idToken, refreshToken, expiresIn;
    };
    struct TokenResponse {
        QString idToken, refreshToken, expiresIn;
        std::optional<QString> userId;
    };

    AccountRequests(const net::Endpoints& endpoints, QObject* parent = nullptr);

    // Failures: the session's NetError for a transport failure, LibraryError for a reply that does
    // not decode, AuthError for a refused status (see post()).
    QCoro::Task<QString> exchange(QString code, QString verifier);
    QCoro::Task<CustomTokenResponse> signInWithCustomToken(QString customToken);
    // Fails with AuthError::message("Could not read your account.") when no user comes back.
    QCoro::Task<Account> lookup(QString idToken);
    QCoro::Task<TokenResponse> refresh(QString refreshToken);

    // POSTs a JSON body or a form (at most one), with a 20-second time-out; any 2xx status decodes
    // the reply as a JSON object. Another status fails with the reply's "error" text (or the
    // "message" of an "error" object, else "HTTP <status>"): as Rejected for 400–499 except 408
    // and 429, otherwise as Message "Kestrava is not reachable right now (<text>)."
    QCoro::Task<QJsonObject> post(QUrl url, std::optional<QJsonObject> json, std::optional<Form> form);

    // "name=value&…" with every character outside A–Z a–z 0–9 - . _ ~ percent-encoded.
    static QByteArray formBody(const Form& form);

private:
    QUrl identityUrl(const QUrl& base, const QString& path) const;

    net::Endpoints m_endpoints;
    net::UrlSession* const m_web;
    net::UrlSession* const m_identity;
};

} // namespace kestrava::account
