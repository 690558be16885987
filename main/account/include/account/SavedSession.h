// The session as it is kept in the system keychain: the account, the refresh token and when the
// tokens were last obtained. The identity token itself is never stored.
//
// Stored form: compact UTF-8 JSON {"account": {"uid", "email", "name"?, "photoURL"?},
// "refreshToken", "lastRefreshed"}, "lastRefreshed" in seconds (with fraction) since
// 2001-01-01 00:00:00 UTC.
#pragma once

#include "account/Account.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrava::account {

struct SavedSession {
    Account account;
    QString refreshToken;
    QDateTime lastRefreshed;

    QByteArray encode() const;
    // Nothing when the bytes are not such a record (a missing key, a wrong type).
    static std::optional<SavedSession> decode(const QByteArray& bytes);
};

} // namespace kestrava::account
