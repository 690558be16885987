// The combinations of a product's render picks: their order, selections and labels, and the count
// that stays equal to the number of combinations when render picks outlive their options.
#include "ConfigTestSupport.h"

#include "configurator/Combinations.h"

#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::testing::withOptions;

namespace {

const ConfigRef config = withOptions(R"([
  {"id": "frame", "title": "Frame", "variants": [{"id": "f1", "title": "Oak"}, {"id": "f2", "title": "Walnut"}]},
  {"id": "colour", "variants": [{"id": "c1", "title": "Red"}, {"id": "c2", "title": "Blue"}, {"id": "c3",
   "fabricTitle": "Green"}]},
  {"id": "legs", "variants": [{"id": "l1", "title": "Short"}]}])");

QStringList labels(const QList<Combination>& list) {
    QStringList out;
    for (const Combination& c : list) out.append(c.label);
    return out;
}

TEST(Combinations, TheFirstOptionVariesSlowest) {
    // Render picks stored out of the document's order still expand in it.
    const Picks bulk{{"colour", {"c1", "c2", "c3"}}, {"frame", {"f2", "f1"}}};
    const Picks selections{{"legs", {"l1"}}, {"frame", {"f1"}}};
    const QList<Combination> list = combinations(*config, selections, bulk);
    EXPECT_EQ(combinationCount(*config, bulk), 6);
    EXPECT_EQ(labels(list), (QStringList{"Walnut · Red", "Walnut · Blue", "Walnut · Green", "Oak · Red", "Oak · Blue",
                                         "Oak · Green"}));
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
        const QList<Combination> list = combinations(*config, {{"frame", {"f1"}}}, c.bulk);
        EXPECT_EQ(labels(list), c.labels) << c.what;
        EXPECT_EQ(combinationCount(*config, c.bulk), list.size()) << c.what;
    }
    EXPECT_EQ(combinations(*config, {{"frame", {"f1"}}}, {}).first().selections, (Picks{{"frame", {"f1"}}}));
}

} // namespace
