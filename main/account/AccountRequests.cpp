#include "account/AccountRequests.h"

#include "account/AuthError.h"
#include "kestrava/net/UrlSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace kestrava::account {

namespace {

const LibraryError decodingError() { return LibraryError("The service's reply could not be read."); }

QString requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) throw decodingError();
    return value.toString();
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) throw decodingError();
    return value.toString();
}

QString errorText(const QByteArray& body, int status) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isString()) return error.toString();
        const QJsonValue message = error.toObject().value(QStringLiteral("message"));
        if (error.isObject() && message.isString()) return message.toString();
    }
    return QStringLiteral("HTTP %1").arg(status);
}

} // namespace

AccountRequests::AccountRequests(const net::Endpoints& endpoints, QObject* parent)
    : QObject(parent),
      m_endpoints(endpoints),
      m_web(new net::UrlSession(endpoints, {endpoints.webBase}, this)),
      m_identity(new net::UrlSession(endpoints, {endpoints.identityAccountBase, endpoints.identityTokenBase}, this)) {}

QUrl AccountRequests::identityUrl(const QUrl& base, const QString& path) const {
    QUrl url = net::appendPath(base, path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(m_endpoints.identityApiKey)));
    url.setQuery(query);
    return url;
}

QByteArray AccountRequests::formBody(const Form& form) {
    QByteArray body;
    for (const auto& [name, value] : form) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

QCoro::Task<QJsonObject> AccountRequests::post(QUrl url, std::optional<QJsonObject> json, std::optional<Form> form) {
    net::Request request{url};
    request.method = "POST";
    request.accept = net::StatusRule::Any2xx;
    request.timeout = std::chrono::seconds(20);
    request.maxBodyBytes = 1 << 20;
    request.label = QStringLiteral("Kestrava");
    if (json) {
        request.setHeader("Content-Type", "application/json");
        request.body = QJsonDocument(*json).toJson(QJsonDocument::Compact);
    } else if (form) {
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.body = formBody(*form);
    }
    net::UrlSession* session = net::sameOrigin(url, m_endpoints.webBase) ? m_web : m_identity;

    std::optional<net::NetError> refused;
    net::Reply reply;
    try {
        reply = co_await session->send(request);
    } catch (const net::NetError& error) {
        if (error.kind() != net::NetError::Kind::Status) throw;
        refused = error;
    }
    if (refused) {
        const int status = refused->status();
        const QString text = errorText(refused->body(), status);
        if (status >= 400 && status <= 499 && status != 408 && status != 429) throw AuthError::rejected(text);
        throw AuthError::message(QStringLiteral("Kestrava is not reachable right now (%1).").arg(text));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) throw decodingError();
    co_return document.object();
}

QCoro::Task<QString> AccountRequests::exchange(QString code, QString verifier) {
    // (Literals stay out of co_await expressions: GCC 12 cannot compile QStringLiteral there.)
    const QUrl url = net::appendPath(m_endpoints.webBase, QStringLiteral("api/desktop-auth/exchange"));
    const QJsonObject body{{QStringLiteral("code"), code}, {QStringLiteral("verifier"), verifier}};
    const QJsonObject reply = co_await post(url, body, std::nullopt);
    co_return requiredText(reply, "customToken");
}

QCoro::Task<AccountRequests::CustomTokenResponse> AccountRequests::signInWithCustomToken(QString customToken) {
    const QUrl url = identityUrl(m_endpoints.identityAccountBase, QStringLiteral("v1/accounts:signInWithCustomToken"));
    const QJsonObject body{{QStringLiteral("token"), customToken}, {QStringLiteral("returnSecureToken"), true}};
    const QJsonObject reply = co_await post(url, body, std::nullopt);
    co_return CustomTokenResponse{requiredText(reply, "idToken"), requiredText(reply, "refreshToken"),
                                  requiredText(reply, "expiresIn")};
}

QCoro::Task<Account> AccountRequests::lookup(QString idToken) {
    const QUrl url = identityUrl(m_endpoints.identityAccountBase, QStringLiteral("v1/accounts:lookup"));
    const QJsonObject body{{QStringLiteral("idToken"), idToken}};
    const QJsonObject reply = co_await post(url, body, std::nullopt);
    const QJsonValue users = reply.value(QStringLiteral("users"));
    if (!users.isArray()) throw decodingError();
    const QJsonArray list = users.toArray();
    for (const QJsonValue& user : list)
        if (!user.isObject()) throw decodingError();
    if (list.isEmpty()) throw AuthError::message(QStringLiteral("Could not read your account."));
    const QJsonObject user = list.first().toObject();
    Account account;
    account.uid = requiredText(user, "localId");
    account.email = optionalText(user, "email").value_or(QString());
    account.name = optionalText(user, "displayName");
    account.photoURL = optionalText(user, "photoUrl");
    co_return account;
}

QCoro::Task<AccountRequests::TokenResponse> AccountRequests::refresh(QString refreshToken) {
    const QUrl url = identityUrl(m_endpoints.identityTokenBase, QStringLiteral("v1/token"));
    const Form form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                    {QStringLiteral("refresh_token"), refreshToken}};
    const QJsonObject reply = co_await post(url, std::nullopt, form);
    co_return TokenResponse{requiredText(reply, "id_token"), requiredText(reply, "refresh_token"),
                            requiredText(reply, "expires_in"), optionalText(reply, "user_id")};
}

} // namespace kestrava::account
