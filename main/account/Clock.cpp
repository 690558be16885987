#include "account/Clock.h"

#include <QTimer>

namespace kestrava::account {

namespace {

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void every(std::chrono::seconds interval, QObject* context, std::function<void()> tick) override {
        auto* timer = new QTimer(context);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, context, std::move(tick));
        timer->start();
    }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

void ManualClock::every(std::chrono::seconds interval, QObject* context, std::function<void()> tick) {
    m_repeating.push_back({interval, context, std::move(tick), m_now.addSecs(interval.count())});
}

void ManualClock::advance(std::chrono::seconds by) {
    const QDateTime end = m_now.addSecs(by.count());
    for (;;) {
        Repeating* next = nullptr;
        for (Repeating& r : m_repeating)
            if (r.context && r.due <= end && (!next || r.due < next->due)) next = &r;
        if (!next) break;
        m_now = next->due;
        next->due = next->due.addSecs(next->interval.count());
        const auto tick = next->tick; // a tick may add another repeating call
        tick();
    }
    m_now = end;
}

} // namespace kestrava::account
