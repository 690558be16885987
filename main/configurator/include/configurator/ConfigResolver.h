// What one configured product's picks resolve to: the base model, the load overrides the GLB
// loader applies (hidden nodes, node and root transforms, material changes), the remote textures
// those need, the part models that part swaps place, the options the logic hides and the variants
// in effect. Pure functions: no state, no files, no requests, no failures.
#pragma once

#include "configurator/ConfigRules.h"
#include "configurator/KestravaConfig.h"

#include "kestrava/Math.h"
#include "modelreading/GLBOverrides.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <string>

namespace kestrava {

struct ResolvedConfiguration {
    // The remote colour texture and normal map of one material change.
    struct FabricURLs {
        std::optional<QUrl> texture;
        std::optional<QUrl> normal;
        bool operator==(const FabricURLs&) const = default;
    };
    // One instance of a swapped-in part: its remote GLB, its placement in the product's model space
    // and the nodes hidden in this copy.
    struct PartCopy {
        QUrl url;
        float4x4 transform;
        std::set<std::string> hidden;
        bool operator==(const PartCopy&) const = default;
    };

    std::optional<QUrl> modelURL;
    // The loader's overrides; `partCopies` stays empty until the part models are downloaded.
    GLBOverrides overrides;
    QList<FabricURLs> fabricURLs; // one per element of overrides.fabrics, in the same order
    QList<PartCopy> partCopies;
    QSet<QString> hiddenOptions;
    // Option id → the variants in effect, in pick order; an emptied option holds the one id
    // "__empty_" + the option's id. Two states with equal effective picks are the same configuration.
    Picks effective;

    bool operator==(const ResolvedConfiguration&) const = default;
};

namespace ConfigResolver {

// Reads the state's document and picks; its render picks play no part. Resolving the same state
// twice gives equal results; a state without a configurator document resolves to nothing.
ResolvedConfiguration resolve(const ConfiguredState& state);

// The effective picks as variant objects, for the inspector: one entry per option with effective
// picks, in document order; ids naming no variant (the "__empty_" ones) are left out.
PickList selectedForUI(const ConfiguredState& state);

// Replaces the option's entry, or inserts it where the option's document order puts it (an id the
// document lacks goes last).
void set(PickList& picks, const QString& optionId, const QList<QJsonObject>& variants, const KestravaConfig& config);

} // namespace ConfigResolver
} // namespace kestrava
