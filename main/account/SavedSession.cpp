#include "account/SavedSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace kestrava::account {

namespace {

// The stored dates count from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateMSecs = 978307200000;

// A key that may be missing or null; any other type fails the record.
bool readOptionalText(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

} // namespace

QByteArray SavedSession::encode() const {
    QJsonObject accountObject{{QStringLiteral("uid"), account.uid}, {QStringLiteral("email"), account.email}};
    if (account.name) accountObject.insert(QStringLiteral("name"), *account.name);
    if (account.photoURL) accountObject.insert(QStringLiteral("photoURL"), *account.photoURL);
    const QJsonObject root{
        {QStringLiteral("account"), accountObject},
        {QStringLiteral("refreshToken"), refreshToken},
        {QStringLiteral("lastRefreshed"), double(lastRefreshed.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<SavedSession> SavedSession::decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue accountValue = root.value(QStringLiteral("account"));
    const QJsonValue token = root.value(QStringLiteral("refreshToken"));
    const QJsonValue last = root.value(QStringLiteral("lastRefreshed"));
    if (!accountValue.isObject() || !token.isString() || !last.isDouble()) return std::nullopt;
    const QJsonObject a = accountValue.toObject();
    const QJsonValue uid = a.value(QStringLiteral("uid"));
    const QJsonValue email = a.value(QStringLiteral("email"));
    if (!uid.isString() || !email.isString()) return std::nullopt;

    SavedSession saved;
    saved.account.uid = uid.toString();
    saved.account.email = email.toString();
    if (!readOptionalText(a, QStringLiteral("name"), saved.account.name) ||
        !readOptionalText(a, QStringLiteral("photoURL"), saved.account.photoURL))
        return std::nullopt;
    saved.refreshToken = token.toString();
    saved.lastRefreshed =
        QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + qint64(std::llround(last.toDouble() * 1000.0)), Qt::UTC);
    return saved;
}

} // namespace kestrava::account
