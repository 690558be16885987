// Part swaps: a picked variant hides nodes of the base model and brings part models (GLB files in
// cloud storage), each placed once or several times as instances. "COPIES" rules show and hide
// instances; variants of other options move, turn and scale them ("copy_shifts").
#pragma once

#include "configurator/ConfigRules.h"

#include "kestrava/Math.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>

namespace kestrava::ConfigResolver {

struct Swap {
    // Position, rotation (degrees about X, Y, Z, composed Rx·Ry·Rz) and scale in the product's
    // model space.
    struct Transform {
        std::array<double, 3> pos{0, 0, 0};
        std::array<double, 3> rot{0, 0, 0};
        std::array<double, 3> scale{1, 1, 1};
    };
    struct Instance {
        QString id;
        Transform transform;
        QSet<QString> hide; // node names hidden inside this copy
        QSet<QString> show; // kept visible inside this copy; they win over `hide`
    };
    struct Model {
        QUrl url;
        QList<Instance> instances; // the visible ones; never empty
    };

    QString configId;
    QString variantId;
    QStringList targets; // nodes of the base model the swap replaces
    QList<Model> models;
};

// The swaps of the picked variants, with copy visibility and copy shifts applied. URLs go through
// the document's storage rule.
QList<Swap> activeSwaps(const KestravaConfig& config, const PickList& picks);

// The instance ids that the variant's "COPIES" rules hide: an instance named by a "SHOW" rule is
// hidden unless some "SHOW" rule naming it matches; one named by a matching "HIDE" rule is hidden.
QSet<QString> hiddenCopies(const QJsonObject& variant, const PickList& picks);

// T·R·S: the copy is scaled, then turned (eulerXYZ), then moved.
float4x4 placement(const Swap::Transform& transform);

} // namespace kestrava::ConfigResolver
