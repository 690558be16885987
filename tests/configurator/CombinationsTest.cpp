// The combinations of a product's render picks: their order, selections and labels, and the count
// that stays equal to the number of combinations when render picks outlive their options.
#include "ConfigTestSupport.h"

#include "configurator/Combinations.h"

#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::testing::withOptions;

namespace {

// Checks how render picks multiply into labelled combinations, first for one configured product
// and then for a scene of several. Both levels share the document below, whose options hold two,
// three and one variants, so expected counts are products such as 2 × 3 = 6. The tests compare the
// expanded list with a count that comes from a separate function, so the two cannot drift apart
// unnoticed. The document stays constant; the tests bring their own selections and render picks.
const ConfigRef config = withOptions(R"([
  {"id": "frame", "title": "Frame", "variants": [{"id": "f1", "title": "Oak"}, {"id": "f2", "title": "Walnut"}]},
  {"id": "colour", "variants": [{"id": "c1", "title": "Red"}, {"id": "c2", "title": "Blue"}, {"id": "c3",
   "fabricTitle": "Green"}]},
  {"id": "legs", "variants": [{"id": "l1", "title": "Short"}]}])");

// Keeps the list's order, so one comparison checks the texts and their sequence together.
QStringList labels(const QList<Combination>& list) {
    QStringList out;
    for (const Combination& c : list) out.append(c.label);
    return out;
}

TEST(Combinations, TheFirstOptionVariesSlowest) {
    // Render picks stored out of the document's order still expand in it.
    const Picks bulk{{"colour", {"c1", "c2", "c3"}}, {"frame", {"f2", "f1"}}};
    // The frame picked here is f1, which the render pick of a combination replaces; legs is no
    // render pick, so l1 is carried through and stays out of the labels.
    const Picks selections{{"legs", {"l1"}}, {"frame", {"f1"}}};
    const QList<Combination> list = combinations({config, selections, bulk});
    EXPECT_EQ(combinationCount({config, selections, bulk}), 6);
    EXPECT_EQ(labels(list), (QStringList{"Walnut · Red", "Walnut · Blue", "Walnut · Green", "Oak · Red", "Oak · Blue",
                                         "Oak · Green"}));
    // The second of six: colour has moved on to c2 while frame still stands at its first render
    // pick, f2.
    EXPECT_EQ(list[1].selections, (Picks{{"legs", {"l1"}}, {"frame", {"f2"}}, {"colour", {"c2"}}}));
}

TEST(Combinations, CountsAndLabelsOfEdgeCases) {
    const struct {
        const char* what;
        Picks bulk;
        QStringList labels;
    } cases[] = {
        {"no render picks: the plain combination", {}, {""}},
        {"one pick: one combination, labelled", {{"legs", {"l1"}}}, {"Short"}},
        {"an empty list counts for nothing", {{"frame", {"f1", "f2"}}, {"colour", {}}}, {"Oak", "Walnut"}},
        {"an unknown variant is labelled with its id", {{"colour", {"c9", "c1"}}}, {"c9", "Red"}},
        {"render picks of an option the document no longer has",
         {{"gone", {"x", "y", "z"}}, {"legs", {"l1"}}},
         {"Short"}},
    };
    for (const auto& c : cases) {
        // Frame f1 is picked throughout, yet Oak shows up in a label only where frame is among the
        // render picks: labels name render picks, not ordinary selections.
        const ConfiguredState state{config, {{"frame", {"f1"}}}, c.bulk};
        const QList<Combination> list = combinations(state);
        EXPECT_EQ(labels(list), c.labels) << c.what;
        // An empty list has to act as a factor of one, not zero, and so do the three picks of the
        // lost option: with one pick for legs they give one combination, not three.
        EXPECT_EQ(combinationCount(state), list.size()) << c.what;
    }
    EXPECT_EQ(combinations({config, {{"frame", {"f1"}}}, {}}).first().selections, (Picks{{"frame", {"f1"}}}));
}

SceneItem configuredItem(const ConfigRef& document, const Picks& bulk) {
    SceneItem item;
    item.configured = ConfiguredState{document, {{"frame", {"f1"}}}, bulk};
    return item;
}

TEST(Combinations, SceneCombinationsVaryTheFirstProductSlowest) {
    const SceneItem plain;
    const SceneItem sofa = configuredItem(config, {{"frame", {"f1", "f2"}}});
    const SceneItem chair = configuredItem(config, {{"colour", {"c1", "c2", "c3"}}});
    const SceneItem stale = configuredItem(config, {{"gone", {"x", "y"}}});
    const QList<SceneItem> scene{plain, sofa, stale, chair};

    // Two frames of the sofa times three colours of the chair times three shots make 18; the stale
    // item's two picks would make it 36 if they counted.
    EXPECT_EQ(renderCount(scene, 3), 18);
    const QList<SceneCombination> list = sceneCombinations(scene);
    QStringList labels;
    for (const SceneCombination& c : list) labels.append(c.label);
    EXPECT_EQ(labels, (QStringList{"Oak · Red", "Oak · Blue", "Oak · Green", "Walnut · Red", "Walnut · Blue",
                                   "Walnut · Green"}));
    // Only the products whose render picks count are in a combination's states, each with the
    // combination's picks and its own render picks.
    const SceneCombination& fourth = list[3];
    // Index 3 is the first after the chair's three colours have run through, so the sofa moves on
    // to f2 and the chair starts again at c1.
    ASSERT_EQ(fourth.states.size(), 2);
    EXPECT_EQ(fourth.states.value(sofa.id), (ConfiguredState{config, {{"frame", {"f2"}}}, sofa.configured->bulk}));
    EXPECT_EQ(fourth.states.value(chair.id),
              (ConfiguredState{config, {{"frame", {"f1"}}, {"colour", {"c1"}}}, chair.configured->bulk}));
}

TEST(Combinations, ScenesWithoutRenderPicksRenderOnce) {
    const struct {
        const char* what;
        QList<SceneItem> items;
        int shots;
        qint64 count;
        QStringList labels;
    } cases[] = {
        {"no products", {}, 0, 1, {""}},
        {"products without render picks", {SceneItem(), configuredItem(config, {})}, 2, 2, {""}},
        {"render picks of options the document no longer has",
         {configuredItem(config, {{"gone", {"x", "y"}}})},
         1,
         1,
         {""}},
        {"one render pick", {configuredItem(config, {{"legs", {"l1"}}})}, -4, 1, {"Short"}},
    };
    for (const auto& c : cases) {
        // Shot counts below one act as one: 0 shots with no products and -4 shots with one pick
        // both give 1.
        EXPECT_EQ(renderCount(c.items, c.shots), c.count) << c.what;
        QStringList labels;
        for (const SceneCombination& combination : sceneCombinations(c.items)) labels.append(combination.label);
        EXPECT_EQ(labels, c.labels) << c.what;
    }
    // A single render pick still puts its product's state into the combination.
    const SceneItem single = configuredItem(config, {{"legs", {"l1"}}});
    EXPECT_EQ(sceneCombinations({single}).first().states.value(single.id).selections,
              (Picks{{"frame", {"f1"}}, {"legs", {"l1"}}}));
    EXPECT_TRUE(sceneCombinations({configuredItem(config, {})}).first().states.isEmpty());
}

} // namespace
