/*
 * Expands the options picked in bulk into the separate configurations to render, for one item and
 * for a whole scene. The counting functions only multiply, while the listing functions build every
 * combination in memory, so a caller can learn the size from a count before asking for the list.
 * Both walk the config's options in order, which also fixes the order of labels.
 */
#include "configurator/Combinations.h"

#include <limits>

namespace kestrava {

namespace {

const QString labelSeparator = QStringLiteral(" \u00B7 ");

// An empty side adds no separator, so labels can be built up from an empty start.
QString joined(const QString& a, const QString& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    return a + labelSeparator + b;
}

// Saturates instead of overflowing: such a count is only ever shown, never rendered.
qint64 times(qint64 a, qint64 b) {
    // Tests by division, since the product itself could overflow. The second factor must be
    // positive: callers pass a non-zero size or a count that is at least one.
    return a > std::numeric_limits<qint64>::max() / b ? std::numeric_limits<qint64>::max() : a * b;
}

} // namespace

// Two picks for one option and three for another give 6; an option with no bulk picks leaves the
// count alone, and a state without a config counts as one.
qint64 combinationCount(const ConfiguredState& state) {
    const ConfigRef config = kestravaConfig(state);
    qint64 count = 1;
    if (!config) return count;
    for (const ConfigOption& option : config->options())
        if (const qint64 n = state.bulk.value(option.id).size()) count = times(count, n);
    return count;
}

QList<Combination> combinations(const ConfiguredState& state) {
    // Starts from the plain selections with an empty label, which is the whole answer when nothing
    // is picked in bulk.
    QList<Combination> result{{state.selections, QString()}};
    const ConfigRef config = kestravaConfig(state);
    if (!config) return result;
    for (const ConfigOption& option : config->options()) {
        const QStringList picked = state.bulk.value(option.id);
        if (picked.isEmpty()) continue;
        QList<Combination> next;
        next.reserve(result.size() * picked.size());
        // The earlier option is the outer loop, so it changes slowest: A, B with 1, 2 gives A1,
        // A2, B1, B2.
        for (const Combination& existing : result)
            for (const QString& id : picked) {
                Combination c = existing;
                // Replaces whatever was selected for this option, so each combination holds
                // exactly one of the bulk picks.
                c.selections.insert(option.id, {id});
                const ConfigVariant* variant = option.variant(id);
                // An id the config does not know still gets a combination, labelled with the id
                // itself.
                c.label = joined(c.label, variant ? variant->title : id);
                next.append(std::move(c));
            }
        result = std::move(next);
    }
    return result;
}

qint64 renderCount(const QList<SceneItem>& items, int shots) {
    // No shots counts as one, so the result is never zero.
    qint64 count = std::max(shots, 1);
    for (const SceneItem& item : items)
        if (item.configured) count = times(count, combinationCount(*item.configured));
    return count;
}

QList<SceneCombination> sceneCombinations(const QList<SceneItem>& items) {
    QList<SceneCombination> result{{}};
    for (const SceneItem& item : items) {
        if (!item.configured) continue;
        const QList<Combination> own = combinations(*item.configured);
        if (own.size() == 1 && own.first().label.isEmpty()) continue; // no render picks that count
        QList<SceneCombination> next;
        next.reserve(result.size() * own.size());
        for (const SceneCombination& existing : result)
            for (const Combination& c : own) {
                SceneCombination combined = existing;
                // Only items with bulk picks get a state here; the others are absent from the map,
                // not copied unchanged.
                combined.states.insert(item.id, {item.configured->config, c.selections, item.configured->bulk});
                combined.label = joined(existing.label, c.label);
                next.append(std::move(combined));
            }
        result = std::move(next);
    }
    return result;
}

} // namespace kestrava
