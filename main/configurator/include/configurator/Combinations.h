// The combinations that render picks make: one image each in a still render. A configured
// product's combinations vary its render-picked options; the scene's combinations vary every
// configured product's, the first product slowest.
#pragma once

#include "configurator/KestravaConfig.h"
#include "studio/SceneItem.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

namespace kestrava {

struct Combination {
    Picks selections;
    QString label; // variant titles joined with " · "; empty for the plain combination
    bool operator==(const Combination&) const = default;
};

// The product of the sizes of the non-empty render-pick lists of the document's options; 1 when
// there are none. Render picks under an option id the document does not have (left from an older
// version of the document) count for nothing, here as in the expansion.
qint64 combinationCount(const ConfiguredState& state);

// The state's picks with each render-picked option set, in turn, to each of its render picks: the
// first option in document order varies slowest. A render pick naming no variant is labelled with
// its id.
QList<Combination> combinations(const ConfiguredState& state);

// One image's configurator states: the configured products whose render picks it varies, each
// with the combination's picks (every other product keeps its own), and the joined label.
struct SceneCombination {
    QMap<QUuid, ConfiguredState> states;
    QString label; // empty for the plain combination
    bool operator==(const SceneCombination&) const = default;
};

// Images a still render makes: the combinations of every configured product, times the shots
// (fewer than one shot counts as one).
qint64 renderCount(const QList<SceneItem>& items, int shots);

// The combinations of the scene in render order: the plain one when no product has render picks.
QList<SceneCombination> sceneCombinations(const QList<SceneItem>& items);

} // namespace kestrava
