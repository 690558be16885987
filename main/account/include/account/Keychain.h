// The saved session's one item in the system keychain (the Secret Service, through qtkeychain):
// service "app.kestrava.studio.session", account "kestrava". There is no plain-file fallback:
// without a Secret Service the session simply is not kept.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrava::account {

class Keychain : public QObject {
    Q_OBJECT
public:
    enum class Status {
        Found,
        NotFound,
        Unavailable, // no Secret Service, a locked keychain, access refused, no answer
    };
    struct ReadResult {
        Status status = Status::NotFound;
        QByteArray data;
        QString problem; // for Unavailable: the keychain's own reason, never the item's data
    };

    using QObject::QObject;

    QCoro::Task<ReadResult> read();
    // True when the item now holds `data`.
    QCoro::Task<bool> save(QByteArray data);
    // True when no item remains.
    QCoro::Task<bool> remove();
};

} // namespace kestrava::account
