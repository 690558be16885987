// Time for the session store: the current time and a repeating tick. The application uses the
// system clock; tests drive a ManualClock so that hours and days pass at once.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

namespace kestrava::account {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Calls `tick` every `interval` for as long as `context` exists.
    virtual void every(std::chrono::seconds interval, QObject* context, std::function<void()> tick) = 0;

    static Clock& system();
};

class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void every(std::chrono::seconds interval, QObject* context, std::function<void()> tick) override;

    // Moves time forward, running each tick that falls due on the way, in time order.
    void advance(std::chrono::seconds by);
    // Sets the time without running ticks (a clock moved by hand).
    void set(QDateTime now) { m_now = std::move(now); }

private:
    struct Repeating {
        std::chrono::seconds interval;
        QPointer<QObject> context;
        std::function<void()> tick;
        QDateTime due;
    };
    QDateTime m_now;
    std::vector<Repeating> m_repeating;
};

} // namespace kestrava::account
