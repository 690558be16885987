// Resolution of picks into the model, load overrides, texture files, part copies, hidden options
// and effective picks: defaults, emptied options, node visibility and its precedence, transforms,
// material changes and the order they reach the loader in.
#include "ConfigTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;
using kestrava::testing::parse;
using kestrava::testing::withOptions;

namespace {

// Resolves small configurator documents with given picks and compares the parts of the result:
// hidden nodes, transforms, material changes, the model URL and the part copies. Picks first
// settle into effective picks, falling back to a default or to an emptied marker, and the changes
// of the variants so chosen then make up the overrides. Most tests pass no picks, so their
// single-select options stand at the first variant. The position of an option in the JSON matters
// where a later change replaces an earlier one. Node names are compared as sets, so their order
// does not matter.
std::set<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// The empty third member is the render picks, which these tests leave out.
ResolvedConfiguration resolve(const ConfigRef& config, const Picks& selections = {}) {
    return ConfigResolver::resolve({config, selections, {}});
}

// Variants "a" and "b" show A and B and hide C.
const QByteArray abVariants = R"([{"id": "a", "model_changes": {"visibility": {"show": ["A"], "hide": ["C"]}}},
                                  {"id": "b", "model_changes": {"visibility": {"show": ["B"], "hide": ["C"]}}}])";

// Shows the ways an option can end up. Single falls back from the unknown zz to its first variant,
// a, while multi has no such default and is emptied. The fallback also feeds the conditions: with
// a in effect, the UNLESS rules hide gone, tile and kept. Of these only gone is emptied; tile
// keeps its pick by being of type Tile, and kept by having an emptyState. The unlinked subMulti
// gets no effective pick.
TEST(ConfigResolver, PicksDefaultsAndEmptiedOptions) {
    const ConfigRef config = withOptions(R"([
      {"id": "single", "variants": )" + abVariants +
                                         R"(},
      {"id": "multi", "multiSelect": true, "variants": )" +
                                         abVariants + R"(},
      {"id": "gone", "configConditionalLogic": {"enabled": true, "mode": "UNLESS", "rules": [
         {"sourceConfigId": "single", "sourceVariantId": "a"}]}, "variants": )" +
                                         abVariants + R"(},
      {"id": "tile", "type": "Tile", "configConditionalLogic": {"enabled": true, "mode": "UNLESS", "rules": [
         {"sourceConfigId": "single", "sourceVariantId": "a"}]}, "variants": [{"id": "t",
         "model_changes": {"visibility": {"hide": ["T"]}, "model_url": "https://storage.test/tile.glb"}}]},
      {"id": "kept", "emptyState": {"model_changes": {}}, "configConditionalLogic": {"enabled": true, "mode": "UNLESS",
         "rules": [{"sourceConfigId": "single", "sourceVariantId": "a"}]}, "variants": [{"id": "k"}]},
      {"id": "sub", "subConfig": true, "variants": [{"id": "s"}]},
      {"id": "subMulti", "subConfig": true, "multiSelect": true, "variants": )" +
                                         abVariants + R"(}])");
    // Node A is missing from the hidden nodes checked below, although the emptied multi and the
    // hidden gone both hide what their variants show, because variant a of single is in effect and
    // shows it.
    const ResolvedConfiguration r = resolve(config, {{"single", {"zz"}}, {"multi", {"zz"}}});

    const Picks effective{
        {"single", {"a"}}, {"multi", {"__empty_multi"}}, {"gone", {"__empty_gone"}}, {"tile", {"t"}}, {"kept", {"k"}},
        {"sub", {"s"}}};
    EXPECT_EQ(r.effective, effective);
    EXPECT_EQ(r.hiddenOptions, (QSet<QString>{"gone", "tile", "kept"}));
    // An emptied multi-select option hides what its variants show; a hidden option also what they hide.
    // The hidden tile keeps its change, and its model.
    EXPECT_EQ(r.overrides.hiddenNodes, names({"B", "C", "T"}));
    EXPECT_EQ(r.modelURL, QUrl(QStringLiteral("https://storage.test/tile.glb")));

    // The same picks as the interface gets them: an emptied option has an empty list here, not a
    // marker such as __empty_multi. Seven options give six entries, as subMulti is left out.
    PickList ui = ConfigResolver::selectedForUI({config, {{"single", {"zz"}}, {"multi", {"zz"}}}, {}});
    ASSERT_EQ(ui.size(), 6);
    EXPECT_EQ(ui[1].optionId, QStringLiteral("multi"));
    EXPECT_TRUE(ui[1].variants.isEmpty());
    // An entry carries the variant's raw JSON object, not just its id.
    EXPECT_EQ(ui[0].variants, (QList<QJsonObject>{config->options()[0].variants[0].raw}));
}

// An emptyState replaces the usual rule for emptied options: without one, both would hide A and B,
// which their variants show. It is read in two shapes, with the lists directly inside it (m1) or
// under model_changes and visibility (m2). With no picks at all, a multi-select option is emptied
// instead of taking its first variant.
TEST(ConfigResolver, EmptyStateNamesWhatAnEmptyOptionShowsAndHides) {
    const ConfigRef config = withOptions(R"([
      {"id": "m1", "multiSelect": true, "emptyState": {"hide": ["X"]}, "variants": )" +
                                         abVariants + R"(},
      {"id": "m2", "multiSelect": true, "emptyState": {"model_changes": {"visibility": {"show": ["C"], "hide": ["Y"]}}},
       "variants": )" + abVariants + R"(}])");
    const ResolvedConfiguration r = resolve(config);
    EXPECT_EQ(r.overrides.hiddenNodes, names({"X", "Y"}));
    EXPECT_EQ(r.effective, (Picks{{"m1", {"__empty_m1"}}, {"m2", {"__empty_m2"}}}));
}

TEST(ConfigResolver, LinkedMultiSelectSubConfigurationsAreEmptied) {
    const ConfigRef config = withOptions(R"([
      {"id": "base", "variants": [{"id": "plain"}, {"id": "linking", "linkedSubConfigs": [7]}]},
      {"id": 7, "subConfig": true, "multiSelect": true, "variants": )" +
                                         abVariants + R"(}])");
    // The default variant, plain, links nothing, so the sub-configuration stays out of play.
    EXPECT_TRUE(resolve(config).overrides.hiddenNodes.empty());
    // The link brings the sub-configuration in, and with nothing picked it is emptied: A and B go,
    // as its variants show them, while C, which they hide, is left alone. The link is the number 7
    // and matches the option id written as 7.
    EXPECT_EQ(resolve(config, {{"base", {"linking"}}}).overrides.hiddenNodes, names({"A", "B"}));
}

// From strongest to weakest, the cases rank a matching SHOW rule, a matching HIDE rule, a
// variant's show, and last a variant's hide or a swap's target. The swap hides S in the background
// of each case, so S is hidden unless something shows it.
TEST(ConfigResolver, ShowBeatsHide) {
    // Option "v" holds variant visibility, "swap" a part swap, "r" node rules; all stand at "x".
    const auto hidden = [](const char* visibility, const char* rules) {
        // Both arguments are pasted in as JSON. The options have the single variant x, which is
        // picked by default, so rules that name v and x match without any selections.
        const ConfigRef config = withOptions(QByteArray(R"([
          {"id": "v", "variants": [{"id": "x", "model_changes": {"visibility": )") +
                                             visibility + R"(}}]},
          {"id": "swap", "variants": [{"id": "x", "model_changes": {"part_swaps": {"target_nodes": ["S"],
             "models": [{"model_url": "https://storage.test/s.glb"}]}}}]},
          {"id": "r", "variants": [{"id": "x", "conditionalLogic": {"enabled": true, "rules": )" +
                                             rules + R"(}}]}])");
        return resolve(config).overrides.hiddenNodes;
    };
    const char* noRules = "[]";
    const char* hideRule = R"([{"targetType": "NODE", "nodeAction": "HIDE", "targetNodes": ["A", "S"],
                               "sourceConfigId": "v", "sourceVariantId": "x"}])";
    // NODES is accepted beside NODE. A is named by both rules and S by the SHOW rule alone, so the
    // one list checks SHOW against a HIDE rule and against a swap.
    const char* bothRules = R"([{"targetType": "NODES", "nodeAction": "HIDE", "targetNodes": ["A"],
                                 "sourceConfigId": "v", "sourceVariantId": "x"},
                                {"targetType": "NODE", "nodeAction": "SHOW", "targetNodes": ["A", "S"],
                                 "sourceConfigId": "v", "sourceVariantId": "x"}])";
    // The rules miss for different reasons: the first names variant y, which is not picked, and
    // the second has a source that matches but decides a variant instead of nodes.
    const char* unmatched = R"([{"targetType": "NODE", "nodeAction": "HIDE", "targetNodes": ["A"],
                                 "sourceConfigId": "v", "sourceVariantId": "y"},
                                {"targetType": "VARIANT", "nodeAction": "HIDE", "targetNodes": ["A"],
                                 "sourceConfigId": "v", "sourceVariantId": "x"}])";
    const struct {
        const char* visibility;
        const char* rules;
        std::set<std::string> hidden;
    } cases[] = {
        // A variant's show beats a variant's hide and a swap's target.
        {R"({"hide": ["A", "B"], "show": ["A", "S"]})", noRules, names({"B"})},
        {R"({"hide": ["A"]})", noRules, names({"A", "S"})},
        // A matching HIDE rule beats a variant's show, but not a SHOW rule.
        {R"({"show": ["A", "S"]})", hideRule, names({"A", "S"})},
        {R"({"show": ["A"]})", bothRules, names({})},
        {R"({"hide": ["A"]})", bothRules, names({})},
        // Rules that do not match, or that decide variants, leave the nodes alone.
        {R"({"show": ["A"]})", unmatched, names({"S"})},
    };
    for (const auto& c : cases) EXPECT_EQ(hidden(c.visibility, c.rules), c.hidden) << c.visibility << " " << c.rules;
}

// A later entry for the same node replaces the earlier one as a whole instead of merging field by
// field. Seat gets a position and a scale from option one, then a rotation from option two, and
// ends with the rotation alone. The root transform goes the same way and loses the rotation of
// option one.
TEST(ConfigResolver, TransformsReplaceEachOtherWhole) {
    const ConfigRef config = withOptions(R"([
      {"id": "one", "variants": [{"id": "x", "model_changes": {"transforms": {"Seat": {"position": [1, 2, 3],
         "scale": [2, 2, 2]}, "Back": "not an object"}, "root_transform": {"rotation": {"x": 0, "y": "90", "z": 0}}}}]},
      {"id": "two", "variants": [{"id": "x", "model_changes": {"transforms": {"Seat": {"rotation": [0, 45, 0]}},
         "root_transform": {"position": [0, 1, 0], "scale": [1, 1]}}}]},
      {"id": "three", "variants": [{"id": "x", "model_changes": {"transforms": 5, "node_transforms": {"Leg": {}}}}]},
      {"id": "four", "variants": [{"id": "x", "model_changes": {"node_transforms": {"Arm": {"scale": [3, 3, 3]}}},
         "conditionalLogic": {"enabled": true, "rules": [{"targetType": "TRANSFORM", "sourceConfigId": "one",
         "sourceVariantId": "x", "nodeTransforms": {"Arm": {"position": [0, 0, 1]}, "Skip": 1}}]}}]}])");
    const GLBOverrides o = resolve(config).overrides;
    // Just Seat and Arm are left: Back, Skip and the transforms value 5 are not objects, and Leg
    // gives no position, rotation or scale.
    ASSERT_EQ(o.nodeTransforms.size(), 2u);
    EXPECT_EQ(o.nodeTransforms.at("Seat"), (NodeTRS{std::nullopt, float3(0, 45, 0), std::nullopt}));
    // The matching TRANSFORM rule wins over the variant's own change, so the scale of 3 is gone.
    EXPECT_EQ(o.nodeTransforms.at("Arm"), (NodeTRS{float3(0, 0, 1), std::nullopt, std::nullopt}));
    // The scale [1, 1] has two numbers instead of three, so it stays unset while the position
    // beside it is kept.
    EXPECT_EQ(o.rootTransform, (NodeTRS{float3(0, 1, 0), std::nullopt, std::nullopt}));
}

// Short #333 and 333333 without its sign give the same colour, and blanks around the text are
// dropped. Tiling is read from uvTiling or uv_tile, takes a number written as text, and needs both
// x and y. A uvTiling that is present but null still keeps uv_tile from being used, as the last
// case shows.
TEST(ConfigResolver, ColoursAndTiling) {
    // Colours are converted from sRGB to linear values. For 0x33, 51 / 255 = 0.2, and (0.2 +
    // 0.055) / 1.055 to the power 2.4 is about 0.033; white stays at 1.
    const float white = 1, mid = std::pow((0x33 / 255.0f + 0.055f) / 1.055f, 2.4f);
    const struct {
        const char* materials;
        std::optional<float3> color;
        std::optional<float2> tiling;
    } cases[] = {
        {R"({"color": "#FFF"})", float3(white), std::nullopt},
        {R"({"color": " #333\t", "uvTiling": {"x": 2, "y": 3}})", float3(mid), float2(2, 3)},
        {R"({"color": "333333", "uv_tile": {"x": "2", "y": 3}})", float3(mid), float2(2, 3)},
        {R"({"color": "#000000", "uv_tile": {"x": 2}})", float3(0), std::nullopt},
        {R"({"color": "#FFF", "uvTiling": null, "uv_tile": {"x": 2, "y": 2}})", float3(white), std::nullopt},
    };
    for (const auto& c : cases) {
        const ConfigRef config = withOptions(QByteArray(R"([{"id": "o", "variants": [{"id": "x", "model_changes":
            {"materials": )") + c.materials + "}}]}]");
        const GLBOverrides o = resolve(config).overrides;
        // Ends the test before the indexing below if the change was dropped.
        ASSERT_EQ(o.fabrics.size(), 1u) << c.materials;
        EXPECT_EQ(o.fabrics[0].color, c.color) << c.materials;
        EXPECT_EQ(o.fabrics[0].uvTiling, c.tiling) << c.materials;
    }
    // Colours that do not read leave the change blank, and a blank change is dropped.
    for (const char* colour : {"#12345", "#1234567", "red", "0x1234", "#ggg", "", "##fff"}) {
        // The roughness in the document does not save the change when the colour fails. The text
        // 0x1234 has the six characters of a full colour, but x is no hex digit; #12345 and
        // #1234567 have the wrong number of digits, and ##fff has one sign too many.
        const ConfigRef config = withOptions(QByteArray(R"([{"id": "o", "variants": [{"id": "x", "model_changes":
            {"materials": {"roughness": 0.5, "color": ")") +
                                             colour + "\"}}}]}]");
        EXPECT_TRUE(resolve(config).overrides.fabrics.empty()) << colour;
    }
}

// Four options give three changes: blank holds just a roughness and a normal map, which do not
// keep a change alive. Cushion moves ahead of fabric, although it comes second in the document,
// because it names nodes; the other two keep their order.
TEST(ConfigResolver, MaterialChangesKeepTheirUrlsBesideThemNodeChangesFirst) {
    const ConfigRef config = withOptions(R"([
      {"id": "fabric", "variants": [{"id": "x", "model_changes": {"materials": {"materials": ["Velvet"],
         "texture": "https://storage.test/velvet.png", "normalMap": "https://storage.test/velvet_n.png",
         "roughness": "0.25", "metalness": true, "sheenColor": "#fff", "sheenRoughness": 0.5, "normalScale": 2}}}]},
      {"id": "cushion", "variants": [{"id": "x", "model_changes": {"materials": {"nodes": ["Cushion"],
         "texture": "https://storage.test/ignored.png", "color": "#ff0000"},
         "fabric_properties": {"texture_map": "https://elsewhere.test/c.png", "normal_map": "https://files.test/c_n.png"}}}]},
      {"id": "fabricOnly", "variants": [{"id": "x", "model_changes": {"fabric_properties": {
         "texture_map": "https://files.test/plain.jpg"}}}]},
      {"id": "blank", "variants": [{"id": "x", "model_changes": {"materials": {"roughness": 0.5,
         "normalMap": "https://storage.test/n.png"}}}]}])");
    const ResolvedConfiguration r = resolve(config);
    ASSERT_EQ(r.overrides.fabrics.size(), 3u);
    // The two lists run in parallel: an entry here holds the URLs of the change at the same index,
    // so reordering or dropping a change has to touch both.
    ASSERT_EQ(r.fabricURLs.size(), 3);

    const FabricAction& cushion = r.overrides.fabrics[0];
    EXPECT_EQ(cushion.nodeNames, std::vector<std::string>{"Cushion"});
    EXPECT_FALSE(cushion.texture); // the fabric's refused URL does not fall back to the material's
    EXPECT_EQ(cushion.normal, std::optional<std::string>("https://files.test/c_n.png"));
    EXPECT_EQ(r.fabricURLs[0], (ResolvedConfiguration::FabricURLs{std::nullopt, QUrl("https://files.test/c_n.png")}));

    const FabricAction& velvet = r.overrides.fabrics[1];
    EXPECT_EQ(velvet.materialNames, std::vector<std::string>{"Velvet"});
    EXPECT_EQ(velvet.texture, std::optional<std::string>("https://storage.test/velvet.png"));
    // Numbers are read leniently: the text "0.25" gives 0.25, and the boolean true gives a
    // metalness of 1.
    EXPECT_EQ(velvet.roughness, 0.25f);
    EXPECT_EQ(velvet.metalness, 1.0f);
    EXPECT_EQ(velvet.normalScale, 2.0f);
    EXPECT_EQ(velvet.sheenColor, float3(1));
    EXPECT_EQ(velvet.sheenRoughness, 0.5f);
    EXPECT_EQ(r.fabricURLs[1].texture, QUrl("https://storage.test/velvet.png"));
    EXPECT_EQ(r.fabricURLs[1].normal, QUrl("https://storage.test/velvet_n.png"));

    // A change made from fabric properties alone names no material, so the list of names is empty
    // rather than the change being dropped.
    EXPECT_TRUE(r.overrides.fabrics[2].materialNames.empty());
    EXPECT_EQ(r.fabricURLs[2].texture, QUrl("https://files.test/plain.jpg"));
}

// One swap with one model and two instances gives two copies, which share the URL and differ in
// their transforms.
TEST(ConfigResolver, PartCopiesAndTheModel) {
    const ConfigRef config = parse(R"({"modelUrl": "https://storage.test/base.glb", "configs": [
      {"id": "elsewhere", "variants": [{"id": "x", "model_changes": {"model_url": "https://elsewhere.test/no.glb"}}]},
      {"id": "legs", "variants": [{"id": "x", "model_changes": {"part_swaps": {"target_nodes": ["Legs"], "models": [
         {"model_url": "https://storage.test/leg.glb", "instances": [
           {"id": "1", "transform": {"position": [1, 0, 0]}, "visibility": {"hide": ["Cap", "Pad"], "show": ["Pad"]}},
           {"id": "2", "transform": {"position": [-1, 0, 0]}}]}]}}}]}]})");
    const ResolvedConfiguration r = resolve(config);
    EXPECT_EQ(r.modelURL, QUrl("https://storage.test/base.glb")); // a refused model URL chooses nothing
    // The swap's target is hidden in the main model, where the copies take its place.
    EXPECT_EQ(r.overrides.hiddenNodes, names({"Legs"}));
    ASSERT_EQ(r.partCopies.size(), 2);
    EXPECT_EQ(r.partCopies[0].url, QUrl("https://storage.test/leg.glb"));
    EXPECT_EQ(r.partCopies[0].transform, float4x4::translation(float3(1, 0, 0)));
    // Show beats hide within a copy as well: Pad is in both lists and stays visible.
    EXPECT_EQ(r.partCopies[0].hidden, names({"Cap"}));
    EXPECT_EQ(r.partCopies[1].transform, float4x4::translation(float3(-1, 0, 0)));
    // The resolver lists the copies by URL in its own result and leaves the list inside the
    // overrides empty.
    EXPECT_TRUE(r.overrides.partCopies.empty());

    const ResolvedConfiguration none =
        resolve(parse(R"({"modelUrl": "https://storage.test/base.glb", "configs": []})"));
    // With no options, nothing but the document's model URL differs from a default result.
    EXPECT_EQ(none, ResolvedConfiguration{QUrl("https://storage.test/base.glb")});
}

TEST(ConfigResolver, SetKeepsTheDocumentsOptionOrder) {
    const ConfigRef config = withOptions(R"([{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}])");
    PickList picks{{"b", {}}, {"stale", {}}, {"d", {}}};
    // The list b, stale, d becomes b, c, stale, d here, since stale counts as later than c. After
    // that a goes to the front, and zz, unknown like stale, goes to the end.
    ConfigResolver::set(picks, "c", {QJsonObject{{"id", "c1"}}}, *config);
    ConfigResolver::set(picks, "a", {}, *config);
    ConfigResolver::set(picks, "zz", {}, *config);
    // An option that is already listed has its variants replaced in place, so no second b appears.
    ConfigResolver::set(picks, "b", {QJsonObject{{"id", "b1"}}}, *config);
    QStringList order;
    for (const PickEntry& e : picks) order.append(e.optionId);
    // An id the document lacks counts as later than every option.
    EXPECT_EQ(order, (QStringList{"a", "b", "c", "stale", "d", "zz"}));
    EXPECT_EQ(picks[1].variants, (QList<QJsonObject>{QJsonObject{{"id", "b1"}}}));
}

} // namespace
