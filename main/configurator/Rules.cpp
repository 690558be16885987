/*
 * Decides from the current picks whether a rule holds, and from that which options are hidden and
 * which variants are offered. hiddenOptions and variantVisible pass a logic object's mode and
 * active rules to hides, which asks ruleMatches about single rules. ruleMatches takes the first
 * form the rule offers, and each form ends in condition, the one place that looks at the picks.
 * Nothing is stored between calls.
 */
#include "configurator/ConfigRules.h"

#include "JsonValues.h"
#include "LogicObjects.h"

#include <QJsonArray>

namespace kestrava {

namespace logic {

QList<QJsonObject> activeRules(const QJsonValue& value) {
    const QJsonObject logic = value.toObject();
    if (!json::boolean(logic.value(QLatin1String("enabled"))).value_or(false)) return {};
    return json::objectArray(logic.value(QLatin1String("rules"))).value_or(QList<QJsonObject>());
}

QString mode(const QJsonValue& logic) { return json::string(logic.toObject(), "mode").value_or(QString()); }

bool hasString(const QJsonObject& object, const char* key, const char* text) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() && value.toString() == QLatin1String(text);
}

} // namespace logic

namespace ConfigResolver {

namespace {

bool condition(const QJsonObject& c, const PickList& picks) {
    for (const char* kind : {"NUMBER", "TEXT", "POOL"})
        if (logic::hasString(c, "kind", kind)) return false;
    const QString source = ConfigOption::idString(c.value(QLatin1String("sourceConfigId")));
    const QString wanted = ConfigOption::idString(c.value(QLatin1String("sourceVariantId")));
    // Ids of an unusable type read as empty. Without this test, such a condition could match an
    // option or variant whose own id is just as unreadable.
    if (source.isEmpty() || wanted.isEmpty()) return false;
    const PickEntry* entry = nullptr;
    for (const PickEntry& e : picks)
        if (e.optionId == source) {
            entry = &e;
            break;
        }
    if (!entry) return false; // "IS_NOT" too: an option without picks matches nothing
    bool found = false;
    for (const QJsonObject& v : entry->variants)
        if (ConfigOption::idString(v.value(QLatin1String("id"))) == wanted) {
            found = true;
            break;
        }
    const QJsonValue test = c.value(QLatin1String("condition"));
    // A missing or non-text "condition" means "IS"; an unknown word makes the condition false.
    if (!test.isString() || test.toString() == QLatin1String("IS")) return found;
    if (test.toString() == QLatin1String("IS_NOT")) return !found;
    return false;
}

bool expression(const QJsonValue& value, const PickList& picks, int depth) {
    // The root has depth 0, so a node at depth 16 is still evaluated and one at 17 is false.
    if (!value.isObject() || depth > maxExpressionDepth) return false;
    const QJsonObject e = value.toObject();
    // "all" wins when both keys are present. If its value is not an array, "any" is not tried and
    // the node is read as a single condition.
    const bool all = e.contains(QLatin1String("all"));
    const QJsonValue children = e.value(QLatin1String(all ? "all" : "any"));
    if (!children.isArray()) return condition(e, picks);
    const QJsonArray list = children.toArray();
    // An empty group is false, even for "all", which the loop below would otherwise let through as
    // true.
    if (list.isEmpty()) return false;
    for (const QJsonValue& child : list) {
        const bool holds = expression(child, picks, depth + 1);
        if (all && !holds) return false;
        if (!all && holds) return true;
    }
    // The loop ran out: for "all" every child held, for "any" none did.
    return all;
}

bool ruleMatchesAny(const QList<QJsonObject>& rules, const PickList& picks) {
    for (const QJsonObject& rule : rules)
        if (ruleMatches(rule, picks)) return true;
    return false;
}

// Whether a logic object's rules hide what it sits on: "ONLY_WHEN" hides unless a rule matches,
// "UNLESS" hides when one does, and any other mode when a matching rule says "HIDE".
bool hides(const QString& mode, const QList<QJsonObject>& rules, const PickList& picks) {
    // Without this, "ONLY_WHEN" with no rules would hide its owner for good, as nothing could
    // match.
    if (rules.isEmpty()) return false;
    if (mode == QLatin1String("ONLY_WHEN")) return !ruleMatchesAny(rules, picks);
    if (mode == QLatin1String("UNLESS")) return ruleMatchesAny(rules, picks);
    for (const QJsonObject& rule : rules)
        if (logic::hasString(rule, "action", "HIDE") && ruleMatches(rule, picks)) return true;
    return false;
}

} // namespace

bool ruleMatches(const QJsonObject& rule, const PickList& picks) {
    const QJsonValue expr = rule.value(QLatin1String("expression"));
    // A present expression decides alone: if it is unreadable, the rule fails and "conditions" is
    // not consulted.
    if (!expr.isUndefined() && !expr.isNull()) return expression(expr, picks, 0);

    if (auto conditions = json::objectArray(rule.value(QLatin1String("conditions")));
        conditions && !conditions->isEmpty()) {
        const bool any = logic::hasString(rule, "conditionsLogic", "ANY");
        for (const QJsonObject& c : *conditions) {
            const bool holds = condition(c, picks);
            if (any && holds) return true;
            if (!any && !holds) return false;
        }
        return !any;
    }

    if (rule.contains(QLatin1String("sourceConfigId")) && rule.contains(QLatin1String("sourceVariantId"))) {
        // Just these three keys are passed on, so a "kind" on the rule itself has no effect here.
        // The rule's own "condition" replaces the preset "IS".
        QJsonObject c{{QStringLiteral("sourceConfigId"), rule.value(QLatin1String("sourceConfigId"))},
                      {QStringLiteral("sourceVariantId"), rule.value(QLatin1String("sourceVariantId"))},
                      {QStringLiteral("condition"), QStringLiteral("IS")}};
        if (rule.contains(QLatin1String("condition")))
            c.insert(QStringLiteral("condition"), rule.value(QLatin1String("condition")));
        return condition(c, picks);
    }
    return false;
}

QSet<QString> hiddenOptions(const KestravaConfig& config, const PickList& picks) {
    QSet<QString> hidden;
    for (const ConfigOption& option : config.options()) {
        const QJsonValue logic = option.raw.value(QLatin1String("configConditionalLogic"));
        // Each option is tested against the same picks, so hiding one does not change the outcome
        // for the next.
        if (hides(logic::mode(logic), logic::activeRules(logic), picks)) hidden.insert(option.id);
    }
    return hidden;
}

bool variantVisible(const ConfigVariant& variant, const PickList& picks) {
    const QJsonValue logic = variant.raw.value(QLatin1String("conditionalLogic"));
    // Filtering comes before hides: a variant with nothing but "COPIES" rules ends up with an
    // empty list and stays visible, even under "ONLY_WHEN".
    QList<QJsonObject> rules;
    for (const QJsonObject& rule : logic::activeRules(logic))
        if (logic::hasString(rule, "targetType", "VARIANT")) rules.append(rule);
    return !hides(logic::mode(logic), rules, picks);
}

} // namespace ConfigResolver
} // namespace kestrava
