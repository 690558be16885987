// The fractions done of one service's running downloads, by identifier, which the cards' rings
// show. An entry lives from the moment a download starts until it ends, either way; a late report
// of a download that has ended never brings its entry back.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrava {

class DownloadProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QHash<QString, double>& fractions() const { return m_fractions; }

    // Moves a running download on; ignored once it has ended.
    void report(const QString& id, double fraction) {
        if (m_fractions.contains(id)) set(id, fraction);
    }

    // Runs `work` with an entry for `id` that starts at `first` and goes when the work ends.
    template <typename T>
    QCoro::Task<T> track(QString id, double first, std::function<QCoro::Task<T>()> work) {
        QPointer<DownloadProgress> self(this);
        set(id, first);
        try {
            T result = co_await work();
            if (self) set(id, std::nullopt);
            co_return result;
        } catch (...) {
            if (self) set(id, std::nullopt);
            throw;
        }
    }

Q_SIGNALS:
    void changed();

private:
    void set(const QString& id, std::optional<double> fraction) {
        if (fraction) {
            if (m_fractions.value(id, -1) == *fraction) return;
            m_fractions.insert(id, *fraction);
        } else if (!m_fractions.remove(id)) {
            return;
        }
        Q_EMIT changed();
    }

    QHash<QString, double> m_fractions;
};

} // namespace kestrava
