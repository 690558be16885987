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

// A keychain that asks for an unlock nobody can give would keep the job waiting for ever.
constexpr std::chrono::seconds kJobLimit{15};

template <typename JobType>
std::unique_ptr<JobType, void (*)(QKeychain::Job*)> makeJob() {
    auto* job = new JobType(kService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(kAccount);
    return {job, [](QKeychain::Job* j) { j->deleteLater(); }};
}

// Runs the job and waits for it; false when it did not finish in time.
QCoro::Task<bool> run(QKeychain::Job* job) {
    // Started from the event loop, after the wait below is in place: a backend that fails at once
    // reports before start() returns.
    QTimer::singleShot(0, job, [job] { job->start(); });
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kJobLimit);
    co_return finished.has_value();
}

} // namespace

QCoro::Task<Keychain::ReadResult> Keychain::read() {
    auto job = makeJob<QKeychain::ReadPasswordJob>();
    ReadResult result;
    if (!co_await run(job.get())) {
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
    const bool finished = co_await run(job.get());
    co_return finished && job->error() == QKeychain::NoError;
}

QCoro::Task<bool> Keychain::remove() {
    auto job = makeJob<QKeychain::DeletePasswordJob>();
    const bool finished = co_await run(job.get());
    co_return finished && (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound);
}

} // namespace kestrava::account
