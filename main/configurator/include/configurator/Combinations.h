// The combinations a configured product's render picks make: one image each in a still render.
#pragma once

#include "configurator/KestravaConfig.h"

#include <QList>
#include <QString>

namespace kestrava {

struct Combination {
    Picks selections;
    QString label; // variant titles joined with " · "; empty for the plain combination
    bool operator==(const Combination&) const = default;
};

// The product of the sizes of the non-empty render-pick lists of the document's options; 1 when
// there are none. Render picks under an option id the document does not have (left from an older
// version of the document) count for nothing, here as in the expansion.
qint64 combinationCount(const KestravaConfig& config, const Picks& bulk);

// The picks with each render-picked option set, in turn, to each of its render picks: the first
// option in document order varies slowest. A render pick naming no variant is labelled with its id.
QList<Combination> combinations(const KestravaConfig& config, const Picks& selections, const Picks& bulk);

} // namespace kestrava
