// The conditional logic of configurator documents, evaluated against what is picked: whether a
// rule's condition holds, which options their logic hides and which variants are offered.
// Pure evaluation: nothing fails; a rule that cannot be read does not match, and a logic object that
// cannot be read has no effect.
#pragma once

#include "configurator/KestravaConfig.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace kestrava {

// One option's picks as the rules see them: the JSON objects of its picked variants (or the one
// synthetic variant of an emptied option). A pick list holds at most one entry per option, in the
// document's option order.
struct PickEntry {
    QString optionId;
    QList<QJsonObject> variants;
};
using PickList = QList<PickEntry>;

namespace ConfigResolver {

// Expressions nest at most this deep: deeper conditions are false, so a hostile document cannot
// drive the evaluation into unbounded recursion.
inline constexpr int maxExpressionDepth = 16;

// Whether the rule's condition holds: its "expression", else its "conditions" with
// "conditionsLogic", else the condition written into the rule itself.
bool ruleMatches(const QJsonObject& rule, const PickList& picks);

// The ids of the options that their "configConditionalLogic" hides.
QSet<QString> hiddenOptions(const KestravaConfig& config, const PickList& picks);

// Whether the variant's "VARIANT" rules offer it.
bool variantVisible(const ConfigVariant& variant, const PickList& picks);

} // namespace ConfigResolver
} // namespace kestrava
