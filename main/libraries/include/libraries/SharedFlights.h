// A download of one thing runs once at a time: whoever asks for it while it runs waits for that run
// and shares its outcome, so two requests make one transfer and one file.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrava {

class FlightLanded : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void landed();
};

template <typename T>
class SharedFlights {
public:
    // Runs `start` unless a run under `key` is under way; then waits for that one instead.
    QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> start) {
        if (const std::shared_ptr<Flight> running = m_flights->value(key)) {
            co_await qCoro(&running->signal, &FlightLanded::landed);
            co_return running->outcome();
        }
        const auto flight = std::make_shared<Flight>();
        m_flights->insert(key, flight);
        // The run may end after its owner (and this table) went away: its transfers are then
        // cancelled as their session goes.
        const std::weak_ptr<Table> flights = m_flights;
        try {
            flight->result = co_await start();
        } catch (...) {
            flight->error = std::current_exception();
        }
        if (const std::shared_ptr<Table> table = flights.lock()) table->remove(key);
        Q_EMIT flight->signal.landed();
        co_return flight->outcome();
    }

private:
    struct Flight {
        FlightLanded signal;
        std::optional<T> result;
        std::exception_ptr error;
        T outcome() const {
            if (error) std::rethrow_exception(error);
            return *result;
        }
    };
    using Table = QHash<QString, std::shared_ptr<Flight>>;
    const std::shared_ptr<Table> m_flights = std::make_shared<Table>();
};

} // namespace kestrava
