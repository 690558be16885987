#include "account/Keychain.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

namespace kestrava::account {

namespace {

const QString kService = QStringLiteral("app.kestrava.studio.session");
const QString kAccount = QStringLiteral("kestrava");

template <typename JobType>
std::unique_ptr<JobType, void (*)(QKeychain::Job*)> makeJob() {
    auto* job = new JobType(kService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(kAccount);
    return {job, [](QKeychain::Job* j) { j->deleteLater(); }};
}

} // namespace

Keychain::Keychain(QObject* parent, std::chrono::milliseconds limit) : QObject(parent), m_limit(limit) {}

template <typename JobType>
QCoro::Task<bool> Keychain::run(std::unique_ptr<JobType, void (*)(QKeychain::Job*)>& job) {
    QKeychain::Job* const started = job.get();
    // Started from the event loop, after the wait below is in place: a backend that fails at once
    // reports before start() returns.
    QTimer::singleShot(0, started, [started] { started->start(); });
    const auto finished = co_await qCoro(started, &QKeychain::Job::finished, m_limit);
    if (finished) co_return true;
    // Given up on, but the backend still calls back into the job when the prompt is answered (a new
    // keyring's password typed minutes later): it lives until then.
    QObject::connect(started, &QKeychain::Job::finished, started, &QObject::deleteLater);
    job.release();
    co_return false;
}

QCoro::Task<Keychain::ReadResult> Keychain::read() {
    auto job = makeJob<QKeychain::ReadPasswordJob>();
    ReadResult result;
    if (!co_await run(job)) {
        result.status = Status::Unavailable;
        result.problem = QStringLiteral("the keychain did not answer");
        co_return result;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        result.status = Status::Found;
        result.data = job->binaryData();
        break;
    case QKeychain::EntryNotFound:
        result.status = Status::NotFound;
        break;
    default:
        result.status = Status::Unavailable;
        result.problem = job->errorString();
        break;
    }
    co_return result;
}

QCoro::Task<bool> Keychain::save(QByteArray data) {
    auto job = makeJob<QKeychain::WritePasswordJob>();
    job->setBinaryData(data);
    const bool finished = co_await run(job);
    co_return finished && job->error() == QKeychain::NoError;
}

QCoro::Task<bool> Keychain::remove() {
    auto job = makeJob<QKeychain::DeletePasswordJob>();
    const bool finished = co_await run(job);
    co_return finished && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
}

} // namespace kestrava::account
