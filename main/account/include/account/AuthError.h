// The error of the account requests. `Rejected`: the service refused the credentials, which ends
// the session. `Message`: the service was out of reach or failed; the session goes on within its
// offline window. Either way what() is the text for the user.
#pragma once

#include "kestrava/core/LibraryError.h"

#include <QString>

namespace kestrava::account {

class AuthError : public LibraryError {
public:
    enum class Kind { Rejected, Message };
    AuthError(Kind kind, const QString& text) : LibraryError(text.toStdString()), m_kind(kind), m_text(text) {}
    static AuthError rejected(const QString& text) { return {Kind::Rejected, text}; }
    static AuthError message(const QString& text) { return {Kind::Message, text}; }

    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }

private:
    Kind m_kind;
    QString m_text;
};

} // namespace kestrava::account
