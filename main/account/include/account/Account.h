// The signed-in user, as the identity service describes the account.
#pragma once

#include <QString>

#include <optional>

namespace kestrava::account {

struct Account {
    QString uid;
    QString email; // empty when the service gives none
    std::optional<QString> name;
    std::optional<QString> photoURL;

    // The name when present and not empty, otherwise the e-mail address.
    QString displayName() const;
    // The first character (one grapheme) of displayName(), upper-cased; empty when that is empty.
    QString initial() const;

    bool operator==(const Account&) const = default;
};

} // namespace kestrava::account
