// Runs a QCoro task to its end from a plain test body, rethrowing what it threw.
// (QCoro::waitFor never returns when the task throws.)
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kestrava::testing {

namespace detail {

struct Outcome {
    bool done = false;
    std::exception_ptr error;
    QEventLoop loop;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, Outcome* outcome, std::optional<T>* result) {
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}

inline QCoro::Task<> capture(QCoro::Task<> task, Outcome* outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}

inline void wait(Outcome& outcome, std::chrono::milliseconds limit) {
    if (!outcome.done) {
        QTimer::singleShot(limit, &outcome.loop, [&outcome] { outcome.loop.quit(); });
        outcome.loop.exec();
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (!outcome.done) throw std::runtime_error("the task did not finish in time");
}

} // namespace detail

// A QCoreApplication for tests of QtCore models and services (widget tests make a QApplication
// first, which this then leaves alone).
inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "kestrava-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Limits are a safety net against a hung test, not a measure: no test waits for them to pass.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    detail::Outcome outcome;
    std::optional<T> result;
    auto running = detail::capture(std::move(task), &outcome, &result);
    detail::wait(outcome, limit);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    detail::Outcome outcome;
    auto running = detail::capture(std::move(task), &outcome);
    detail::wait(outcome, limit);
}

// Processes events until `condition` holds; false when the limit passed first.
inline bool runUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    bool timedOut = false;
    QTimer::singleShot(limit, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (condition()) return true;
    poll.start(5);
    loop.exec();
    return !timedOut || condition();
}

} // namespace kestrava::testing
