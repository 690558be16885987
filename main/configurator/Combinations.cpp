#include "configurator/Combinations.h"

#include <limits>

namespace kestrava {

namespace {

const QString labelSeparator = QStringLiteral(" \u00B7 ");

} // namespace

qint64 combinationCount(const KestravaConfig& config, const Picks& bulk) {
    qint64 count = 1;
    for (const ConfigOption& option : config.options()) {
        const qint64 n = bulk.value(option.id).size();
        if (n == 0) continue;
        // Saturates instead of overflowing: such a number is only ever shown, never rendered.
        count = count > std::numeric_limits<qint64>::max() / n ? std::numeric_limits<qint64>::max() : count * n;
    }
    return count;
}

QList<Combination> combinations(const KestravaConfig& config, const Picks& selections, const Picks& bulk) {
    QList<Combination> result{{selections, QString()}};
    for (const ConfigOption& option : config.options()) {
        const QStringList picked = bulk.value(option.id);
        if (picked.isEmpty()) continue;
        QList<Combination> next;
        next.reserve(result.size() * picked.size());
        for (const Combination& existing : result)
            for (const QString& id : picked) {
                Combination c = existing;
                c.selections.insert(option.id, {id});
                const ConfigVariant* variant = option.variant(id);
                const QString title = variant ? variant->title : id;
                c.label = c.label.isEmpty() ? title : c.label + labelSeparator + title;
                next.append(std::move(c));
            }
        result = std::move(next);
    }
    return result;
}

} // namespace kestrava
