// What the harnesses of the Qt services share: one application object, and a coroutine run to its
// end on the main thread's event loop, its exception passed on.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <exception>

namespace kestrava::fuzz {

inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "kestrava-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

template <typename T>
void runToEnd(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    // Named, not a temporary of the awaited call: GCC 12 ends such temporaries too early.
    auto watch = [](QCoro::Task<T> running, bool& finished, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        finished = true;
    };
    QCoro::Task<> watching = watch(std::move(task), done, error);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (error) std::rethrow_exception(error);
}

} // namespace kestrava::fuzz
