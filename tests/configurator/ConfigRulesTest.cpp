// Conditional logic against a pick list: the three forms of a rule's condition, the truth table of
// a condition, the nesting limit of expressions, and how options and variants are hidden by mode.
#include "ConfigTestSupport.h"

#include "configurator/ConfigRules.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::testing::jsonObject;
using kestrava::testing::withOptions;

namespace {

// Option "O" stands at variants "V" and 12; option "E" was emptied; option "N" has no entry.
const PickList picks = {
    {QStringLiteral("O"), {QJsonObject{{"id", "V"}}, QJsonObject{{"id", 12}}}},
    {QStringLiteral("E"), {QJsonObject{{"id", "__empty_E"}}}},
};

bool matches(const char* rule) { return ConfigResolver::ruleMatches(jsonObject(rule), picks); }

TEST(ConfigRules, ConditionTruthTable) {
    const struct {
        const char* rule;
        bool holds;
    } cases[] = {
        {R"({"sourceConfigId": "O", "sourceVariantId": "V"})", true},
        {R"({"sourceConfigId": "O", "sourceVariantId": "V", "condition": "IS"})", true},
        {R"({"sourceConfigId": "O", "sourceVariantId": "V", "condition": "IS_NOT"})", false},
        {R"({"sourceConfigId": "O", "sourceVariantId": "W", "condition": "IS"})", false},
        {R"({"sourceConfigId": "O", "sourceVariantId": "W", "condition": "IS_NOT"})", true},
        {R"({"sourceConfigId": "E", "sourceVariantId": "W", "condition": "IS_NOT"})", true},
        {R"({"sourceConfigId": "N", "sourceVariantId": "W", "condition": "IS"})", false},
        {R"({"sourceConfigId": "N", "sourceVariantId": "W", "condition": "IS_NOT"})", false},
        {R"({"sourceConfigId": "O", "sourceVariantId": "V", "condition": "is"})", false},
        {R"({"sourceConfigId": "O", "sourceVariantId": "V", "condition": 1})", true},
        {R"({"sourceConfigId": "O", "sourceVariantId": 12})", true},
        {R"({"sourceConfigId": "O", "sourceVariantId": "12.0"})", false},
        {R"({"sourceConfigId": "O", "sourceVariantId": ""})", false},
        {R"({"sourceConfigId": "O", "sourceVariantId": null})", false},
        {R"({"sourceConfigId": "O"})", false},
        // The condition written into the rule ignores the rule's "kind"; a condition object does not.
        {R"({"sourceConfigId": "O", "sourceVariantId": "V", "kind": "TEXT"})", true},
        {R"({"conditions": [{"sourceConfigId": "O", "sourceVariantId": "V", "kind": "TEXT"}]})", false},
        {R"({"conditions": [{"sourceConfigId": "O", "sourceVariantId": "V", "kind": "COLOUR"}]})", true},
        {R"({})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.rule), c.holds) << c.rule;
}

TEST(ConfigRules, TheFirstFormARuleCarriesDecides) {
    const struct {
        const char* rule;
        bool holds;
    } cases[] = {
        // An expression decides alone, even one that cannot be read.
        {R"({"expression": 5, "conditions": [{"sourceConfigId": "O", "sourceVariantId": "V"}]})", false},
        {R"({"expression": {"sourceConfigId": "O", "sourceVariantId": "V"}, "sourceConfigId": "N",
             "sourceVariantId": "V"})",
         true},
        {R"({"expression": null, "conditions": [{"sourceConfigId": "O", "sourceVariantId": "V"}]})", true},
        // Empty conditions, or conditions that are not all objects, fall through to the source form.
        {R"({"conditions": [], "sourceConfigId": "O", "sourceVariantId": "V"})", true},
        {R"({"conditions": [{"sourceConfigId": "N", "sourceVariantId": "V"}, 1], "sourceConfigId": "O",
             "sourceVariantId": "V"})",
         true},
        // "ANY" and everything else, "any" included, which means all.
        {R"({"conditionsLogic": "ANY", "conditions": [{"sourceConfigId": "N", "sourceVariantId": "V"},
             {"sourceConfigId": "O", "sourceVariantId": "V"}]})",
         true},
        {R"({"conditionsLogic": "any", "conditions": [{"sourceConfigId": "N", "sourceVariantId": "V"},
             {"sourceConfigId": "O", "sourceVariantId": "V"}]})",
         false},
        {R"({"conditions": [{"sourceConfigId": "O", "sourceVariantId": 12}, {"sourceConfigId": "O",
             "sourceVariantId": "V"}]})",
         true},
        // Expressions: empty lists are false, a list that is not an array makes a condition object.
        {R"({"expression": {"all": []}})", false},
        {R"({"expression": {"any": []}})", false},
        {R"({"expression": {"all": "x"}})", false},
        {R"({"expression": {"all": "x", "sourceConfigId": "O", "sourceVariantId": "V"}})", true},
        {R"({"expression": {"all": [{"sourceConfigId": "N", "sourceVariantId": "V"}],
             "any": [{"sourceConfigId": "O", "sourceVariantId": "V"}]}})",
         false},
        {R"({"expression": {"any": [{"sourceConfigId": "N", "sourceVariantId": "V"},
             {"all": [{"sourceConfigId": "O", "sourceVariantId": "V"}, {"sourceConfigId": "O",
             "sourceVariantId": "W", "condition": "IS_NOT"}]}]}})",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.rule), c.holds) << c.rule;
}

// A true condition wrapped in `levels` expression objects sits at depth `levels`.
QJsonObject nested(int levels, const char* key) {
    QJsonObject expression{{"sourceConfigId", "O"}, {"sourceVariantId", "V"}};
    for (int i = 0; i < levels; ++i) expression = QJsonObject{{QLatin1String(key), QJsonArray{expression}}};
    return expression;
}

TEST(ConfigRules, ExpressionsEvaluateSixteenLevelsDeepAndNoDeeper) {
    for (const char* key : {"all", "any"}) {
        EXPECT_TRUE(ConfigResolver::ruleMatches({{"expression", nested(16, key)}}, picks)) << key;
        EXPECT_FALSE(ConfigResolver::ruleMatches({{"expression", nested(17, key)}}, picks)) << key;
    }
    // Far past the limit the answer is the same, and comes without walking the whole depth.
    EXPECT_FALSE(ConfigResolver::ruleMatches({{"expression", nested(5000, "all")}}, picks));
}

TEST(ConfigRules, OptionsAndVariantsHiddenByMode) {
    const char* matching = R"({"targetType": "VARIANT", "sourceConfigId": "O", "sourceVariantId": "V")";
    const char* failing = R"({"targetType": "VARIANT", "sourceConfigId": "O", "sourceVariantId": "W")";
    const char* nodeRule = R"({"targetType": "NODE", "sourceConfigId": "O", "sourceVariantId": "W")";
    const struct {
        QByteArray logic;
        bool optionHidden, variantHidden;
    } cases[] = {
        {QByteArray(R"({"enabled": true, "mode": "ONLY_WHEN", "rules": [)") + matching + "}]}", false, false},
        {QByteArray(R"({"enabled": true, "mode": "ONLY_WHEN", "rules": [)") + failing + "}]}", true, true},
        {QByteArray(R"({"enabled": true, "mode": "UNLESS", "rules": [)") + matching + "}]}", true, true},
        {QByteArray(R"({"enabled": true, "mode": "UNLESS", "rules": [)") + failing + "}]}", false, false},
        // Action mode: only a matching rule that says HIDE hides.
        {QByteArray(R"({"enabled": true, "rules": [)") + matching + "}]}", false, false},
        {QByteArray(R"({"enabled": true, "rules": [)") + matching + R"(, "action": "HIDE"}]})", true, true},
        {QByteArray(R"({"enabled": true, "mode": "OTHER", "rules": [)") + failing + R"(, "action": "HIDE"}]})", false,
         false},
        // Only VARIANT rules decide a variant; every rule counts for an option.
        {QByteArray(R"({"enabled": true, "mode": "ONLY_WHEN", "rules": [)") + nodeRule + "}]}", true, false},
        // Logic that is off or empty does nothing.
        {QByteArray(R"({"enabled": "true", "mode": "UNLESS", "rules": [)") + matching + "}]}", false, false},
        {QByteArray(R"({"enabled": 1, "mode": "UNLESS", "rules": [)") + matching + "}]}", true, true},
        {QByteArray(R"({"enabled": true, "mode": "ONLY_WHEN", "rules": []})"), false, false},
        {QByteArray(R"({"enabled": true, "mode": "ONLY_WHEN", "rules": [)") + failing + "}, 2]}", false, false},
    };
    for (const auto& c : cases) {
        const ConfigRef config =
            withOptions("[{\"id\": \"X\", \"configConditionalLogic\": " + c.logic +
                        ", \"variants\": [{\"id\": \"x\", \"conditionalLogic\": " + c.logic + "}]}]");
        EXPECT_EQ(ConfigResolver::hiddenOptions(*config, picks).contains(QStringLiteral("X")), c.optionHidden)
            << c.logic.constData();
        EXPECT_EQ(!ConfigResolver::variantVisible(config->options()[0].variants[0], picks), c.variantHidden)
            << c.logic.constData();
    }
}

} // namespace
