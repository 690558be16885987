// Part swaps of picked variants: their instances and the default one, copy visibility, copy shifts
// composed after an instance's own placement, and the placement matrix.
#include "ConfigTestSupport.h"

#include "configurator/PartSwaps.h"

#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::ConfigResolver::Swap;
using kestrava::testing::withOptions;

namespace {

// The pick list of these option → variant picks, in document order.
PickList picksOf(const KestravaConfig& config, const Picks& picked) {
    PickList picks;
    for (const ConfigOption& option : config.options())
        if (picked.contains(option.id)) {
            PickEntry entry{option.id, {}};
            for (const QString& id : picked[option.id]) entry.variants.append(option.variant(id)->raw);
            picks.append(entry);
        }
    return picks;
}

QList<Swap> swapsOf(const QByteArray& options, const Picks& picked) {
    const ConfigRef config = withOptions(options);
    return ConfigResolver::activeSwaps(*config, picksOf(*config, picked));
}

void expectVec(const std::array<double, 3>& actual, const std::array<double, 3>& expected, const char* what) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " [" << i << "]";
}

TEST(PartSwaps, ModelsInstancesAndTheDefaultInstance) {
    const QList<Swap> swaps = swapsOf(R"([{"id": "arms", "variants": [{"id": "wide", "model_changes": {"part_swaps": {
        "target_nodes": ["ArmL", "ArmR", 3],
        "models": [
          {"model_url": "https://storage.test/arm.glb"},
          {"model_url": "https://elsewhere.test/cushion.glb"},
          {"model_url": ""},
          {"model_url": "https://files.test/leg.glb", "instances": [
            {"id": "l1", "transform": {"position": ["1", "2", "3"], "rotation": [0, 0, 90], "scale": [2, 2, 2]},
             "visibility": {"hide": ["Cap", "Foot"], "show": ["Foot"]}},
            {"id": 2, "transform": {"position": {"x": 1, "y": 0, "z": 0}, "scale": [1, 2, "inf"]}}]}]}}}]}])",
                                      {{"arms", {"wide"}}});
    ASSERT_EQ(swaps.size(), 1);
    const Swap& swap = swaps[0];
    EXPECT_EQ(swap.configId, QStringLiteral("arms"));
    EXPECT_EQ(swap.variantId, QStringLiteral("wide"));
    EXPECT_TRUE(swap.targets.isEmpty()); // one name that is not a string empties the list
    ASSERT_EQ(swap.models.size(), 2);

    EXPECT_EQ(swap.models[0].url, QUrl(QStringLiteral("https://storage.test/arm.glb")));
    ASSERT_EQ(swap.models[0].instances.size(), 1);
    EXPECT_EQ(swap.models[0].instances[0].id, QStringLiteral("__default__"));
    expectVec(swap.models[0].instances[0].transform.pos, {0, 0, 0}, "default position");
    expectVec(swap.models[0].instances[0].transform.scale, {1, 1, 1}, "default scale");

    const auto& legs = swap.models[1].instances;
    ASSERT_EQ(legs.size(), 2);
    expectVec(legs[0].transform.pos, {1, 2, 3}, "position from strings");
    expectVec(legs[0].transform.rot, {0, 0, 90}, "rotation");
    EXPECT_EQ(legs[0].hide, (QSet<QString>{"Cap", "Foot"}));
    EXPECT_EQ(legs[0].show, (QSet<QString>{"Foot"}));
    EXPECT_EQ(legs[1].id, QStringLiteral("2"));
    expectVec(legs[1].transform.pos, {0, 0, 0}, "an object is no position");
    expectVec(legs[1].transform.scale, {1, 1, 1}, "a scale with inf");
}

TEST(PartSwaps, SwapsWithoutUsableModels) {
    // An array is no "part_swaps": nothing at all.
    EXPECT_TRUE(swapsOf(R"([{"id": "o", "variants": [{"id": "v", "model_changes": {"part_swaps": [
        {"target_nodes": ["Arm"], "models": [{"model_url": "https://storage.test/a.glb"}]}]}}]}])",
                        {{"o", {"v"}}})
                    .isEmpty());
    // Models off the storage hosts leave the swap with its targets and no models.
    const QList<Swap> offStorage = swapsOf(R"([{"id": "o", "variants": [{"id": "v", "model_changes": {"part_swaps": {
        "target_nodes": ["Arm"], "models": [{"model_url": "https://elsewhere.test/a.glb"}]}}}]}])",
                                           {{"o", {"v"}}});
    ASSERT_EQ(offStorage.size(), 1);
    EXPECT_EQ(offStorage[0].targets, QStringList{"Arm"});
    EXPECT_TRUE(offStorage[0].models.isEmpty());
}

TEST(PartSwaps, CopyVisibilityRules) {
    // Option "look" stands at "dark"; the rules name instances of the legs' model.
    const char* rules[] = {
        // A SHOW rule that does not match hides its instances.
        R"({"targetType": "COPIES", "copyAction": "SHOW", "targetCopies": ["a"], "sourceConfigId": "look",
            "sourceVariantId": "light"})",
        // Two SHOW rules for "b", one matching: shown.
        R"({"targetType": "COPIES", "copyAction": "SHOW", "targetCopies": ["b"], "sourceConfigId": "look",
            "sourceVariantId": "light"})",
        R"({"targetType": "COPIES", "copyAction": "SHOW", "targetCopies": ["b", "c", "", 4], "sourceConfigId": "look",
            "sourceVariantId": "dark"})",
        // A matching HIDE rule hides "c" whatever SHOW says; one that does not match leaves "d".
        R"({"targetType": "COPIES", "copyAction": "HIDE", "targetCopies": ["c"], "sourceConfigId": "look",
            "sourceVariantId": "dark"})",
        R"({"targetType": "COPIES", "copyAction": "HIDE", "targetCopies": ["d"], "sourceConfigId": "look",
            "sourceVariantId": "light"})",
        // Other target types and actions are not copy rules.
        R"({"targetType": "NODE", "copyAction": "HIDE", "targetCopies": ["e"], "sourceConfigId": "look",
            "sourceVariantId": "dark"})",
        R"({"targetType": "COPIES", "copyAction": "TOGGLE", "targetCopies": ["e"], "sourceConfigId": "look",
            "sourceVariantId": "dark"})",
    };
    QByteArray logic = R"({"enabled": true, "rules": [)";
    for (size_t i = 0; i < std::size(rules); ++i) logic += (i ? "," : "") + QByteArray(rules[i]);
    logic += "]}";
    const QList<Swap> swaps = swapsOf(R"([{"id": "look", "variants": [{"id": "dark"}, {"id": "light"}]},
        {"id": "legs", "variants": [{"id": "v", "conditionalLogic": )" +
                                          logic + R"(, "model_changes": {"part_swaps": {
          "models": [{"model_url": "https://storage.test/leg.glb", "instances": [{"id": "a"}, {"id": "b"}, {"id": "c"},
          {"id": "d"}, {"id": "e"}]}, {"model_url": "https://storage.test/foot.glb", "instances": [{"id": "a"}]}]}}}]}])",
                                      {{"look", {"dark"}}, {"legs", {"v"}}});
    ASSERT_EQ(swaps.size(), 1);
    ASSERT_EQ(swaps[0].models.size(), 1); // the foot's only instance is hidden: the model drops out
    QStringList shown;
    for (const Swap::Instance& instance : swaps[0].models[0].instances) shown.append(instance.id);
    EXPECT_EQ(shown, (QStringList{"b", "d", "e"}));
}

TEST(PartSwaps, CopyShiftsComposeAfterTheInstancesOwnPlacement) {
    // Option "legs" places instances; options "turn", "grow" and "move" shift them.
    const ConfigRef config = withOptions(R"([
      {"id": "legs", "variants": [{"id": "v", "model_changes": {
         "part_swaps": {"models": [{"model_url": "https://storage.test/leg.glb", "instances": [
           {"id": "tilted", "transform": {"rotation": [90, 0, 0]}},
           {"id": "skew", "transform": {"position": [1, 1, 1], "rotation": [10, 20, 30], "scale": [1, 2, 3]}},
           {"id": "plain"}]}]},
         "copy_shifts": [{"config_id": "legs", "variant_id": "v", "instance_id": "plain", "position": [9, 9, 9]}]}}]},
      {"id": "turn", "variants": [{"id": "t", "model_changes": {"copy_shifts": [
         {"config_id": "legs", "variant_id": "v", "instance_id": "tilted", "rotation": [0, 90, 0]},
         {"config_id": "legs", "variant_id": "v", "instance_id": "skew", "rotation": [0, 0, 0]},
         {"config_id": "legs", "variant_id": "v", "instance_id": "plain", "position": [1, 0, 0]}]}}]},
      {"id": "grow", "variants": [{"id": "g", "model_changes": {"copy_shifts": [
         {"config_id": "legs", "variant_id": "v", "instance_id": "skew", "scale": [2, 2, 2]},
         {"config_id": "legs", "variant_id": "v", "instance_id": "plain", "position": [0, 5, 0]},
         {"config_id": "legs", "variant_id": null, "instance_id": "tilted", "position": [7, 7, 7]},
         {"config_id": "legs", "instance_id": "tilted", "position": [7, 7, 7]}]}}]}])");
    const QList<Swap> swaps =
        ConfigResolver::activeSwaps(*config, picksOf(*config, {{"legs", {"v"}}, {"turn", {"t"}}, {"grow", {"g"}}}));
    ASSERT_EQ(swaps.size(), 1);
    const auto& instances = swaps[0].models[0].instances;
    ASSERT_EQ(instances.size(), 3);
    // A turn about Y after a turn about X: the angles compose, they do not add up to (90, 90, 0).
    expectVec(instances[0].transform.rot, {90, 0, -90}, "tilted rotation");
    expectVec(instances[0].transform.pos, {0, 0, 0}, "tilted position (null and missing ids void a shift)");
    // A zero turn keeps the angles; only the first shift of an instance applies (options in order).
    expectVec(instances[1].transform.rot, {10, 20, 30}, "skew rotation");
    expectVec(instances[1].transform.scale, {1, 2, 3}, "skew scale (the later option's shift is dropped)");
    expectVec(instances[1].transform.pos, {1, 1, 1}, "skew position");
    // A variant never shifts its own option's instances.
    expectVec(instances[2].transform.pos, {1, 0, 0}, "plain position");

    // A shift with only a scale doubles the scale and leaves the rest.
    const QList<Swap> grown =
        ConfigResolver::activeSwaps(*config, picksOf(*config, {{"legs", {"v"}}, {"grow", {"g"}}}));
    expectVec(grown[0].models[0].instances[1].transform.scale, {2, 4, 6}, "grown scale");
    expectVec(grown[0].models[0].instances[1].transform.rot, {10, 20, 30}, "grown rotation");
    expectVec(grown[0].models[0].instances[1].transform.pos, {1, 1, 1}, "grown position");
}

TEST(PartSwaps, PlacementScalesThenTurnsThenMoves) {
    Swap::Transform t;
    t.pos = {1, 2, 3};
    t.rot = {0, 90, 0};
    t.scale = {2, 1, 1};
    const float3 p = transformPoint(ConfigResolver::placement(t), float3(1, 0, 0));
    // (1,0,0) scaled to (2,0,0), turned 90° about Y to (0,0,-2), moved by (1,2,3).
    EXPECT_NEAR(p.x, 1, 1e-5);
    EXPECT_NEAR(p.y, 2, 1e-5);
    EXPECT_NEAR(p.z, 1, 1e-5);
}

} // namespace
