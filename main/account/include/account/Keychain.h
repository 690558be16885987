// The saved session's one item in the system keychain (the Secret Service, through qtkeychain):
// service "app.kestrava.studio.session", account "kestrava". There is no plain-file fallback:
// without a Secret Service the session simply is not kept.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace QKeychain {
class Job;
}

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

    // A keychain that asks for a password nobody types would keep a job waiting for ever: after
    // `limit` the job counts as unanswered (it still finishes in the background).
    static constexpr std::chrono::milliseconds defaultLimit{15000};
    explicit Keychain(QObject* parent = nullptr, std::chrono::milliseconds limit = defaultLimit);

    QCoro::Task<ReadResult> read();
    // True when the item now holds `data`.
    QCoro::Task<bool> save(QByteArray data);
    // True when no item remains.
    QCoro::Task<bool> remove();

private:
    // Runs the job and waits for it; false when it did not finish in time.
    template <typename JobType>
    QCoro::Task<bool> run(std::unique_ptr<JobType, void (*)(QKeychain::Job*)>& job);

    const std::chrono::milliseconds m_limit;
};

} // namespace kestrava::account
