// The outcome of one helper request, handed from its reply handler to the suspended call.
#pragma once

#include <QTimer>

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace kestrava::ai {

// Awaited once. The call resumes on a later turn of the event loop, never inside the handler, so
// that the caller's next request cannot re-enter the line reader that delivered the reply.
template <typename T>
class Completion {
public:
    void succeed(T value) {
        if (m_done) return;
        m_value = std::move(value);
        finish();
    }
    void fail(std::exception_ptr error) {
        if (m_done) return;
        m_error = std::move(error);
        finish();
    }

    // What the call awaits; it may be copied (QCoro's tasks take awaitables by value), so it only
    // points at the completion.
    struct Awaiter {
        Completion* completion;
        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { completion->m_waiter = waiter; }
        T await_resume() {
            if (completion->m_error) std::rethrow_exception(completion->m_error);
            return std::move(*completion->m_value);
        }
    };
    Awaiter wait() { return {this}; }

private:
    void finish() {
        m_done = true;
        if (const auto waiter = std::exchange(m_waiter, {})) QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }

    bool m_done = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
};

} // namespace kestrava::ai
