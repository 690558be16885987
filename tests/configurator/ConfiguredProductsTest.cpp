// Configured products in a real studio model: adding them beside each other, the empty base model
// of part copies, choices applied by the newest update of each product only (whichever finishes
// first), failures, material edits across a change of model, render picks that never reload and
// survive an update.
// The cloud library's model download is the studio's library downloads; here they hand out the
// tests' own files and can hold a download back until the test releases it.
// First: its fixture names gtest's ::testing unqualified, before kestrava::testing exists.
#include "../studio/StudioTestSupport.h"

#include "ConfigTestSupport.h"

#include "configurator/ConfiguredProducts.h"

#include "kestrava/core/LibraryError.h"

#include <qcoro/qcorotimer.h>

#include <map>

using namespace kestrava;
using kestrava::test::waitUntil;

namespace {

// The cloud library's download as the studio sees it: files by the URL's file name.
struct Downloads {
    std::map<QString, std::filesystem::path> files;
    QSet<QString> held;
    QStringList asked; // "<file name> as <title>"
    QStringList done;  // file names handed out

    QCoro::Task<QUrl> download(QUrl url, QString title) {
        const QString name = url.fileName();
        asked.append(name + " as " + title);
        while (held.contains(name)) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        const auto file = files.find(name);
        if (file == files.end()) throw LibraryError("The file " + name.toStdString() + " is not in the library.");
        done.append(name);
        co_return kestrava::test::fileURL(file->second);
    }
};

class ConfiguredProductsTest : public kestrava::test::StudioTest {
protected:
    void SetUp() override {
        makeModel();
        files = std::make_unique<ConfiguredFiles>(kestrava::testing::storageEndpoints(), dir() / "cache");
        products = new ConfiguredProducts(*model, *files);
        downloads.files["small.glb"] =
            kestrava::test::writeBoxGLB(dir() / "small.glb", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
        downloads.files["wide.glb"] = kestrava::test::writeBoxGLB(dir() / "wide.glb", {-1, 0, -0.25f}, {1, 1, 0.25f});
        downloads.files["tall.glb"] =
            kestrava::test::writeBoxGLB(dir() / "tall.glb", {-0.5f, 0, -0.5f}, {0.5f, 3, 0.5f});
        downloads.files["leg.glb"] =
            kestrava::test::writeBoxGLB(dir() / "leg.glb", {-0.1f, 0, -0.1f}, {0.1f, 0.5f, 0.1f});
        library.file = [this](QUrl url, QString title) { return downloads.download(url, title); };
        model->setLibraryDownloads(&library);
    }

    // A sofa whose "size" option picks its model: small (the default), wide or tall, or keeps the
    // small one and hides a node ("plain").
    ConfigRef sofa() const {
        return kestrava::testing::parse(R"({"productTitle": "Sofa", "modelUrl": "https://storage.test/m/small.glb",
          "configs": [{"id": "size", "variants": [
            {"id": "small", "title": "Small"},
            {"id": "wide", "title": "Wide", "model_changes": {"model_url": "https://storage.test/m/wide.glb"}},
            {"id": "tall", "title": "Tall", "model_changes": {"model_url": "https://storage.test/m/tall.glb"}},
            {"id": "plain", "title": "Plain", "model_changes": {"visibility": {"hide": ["Cushion"]}}},
            {"id": "missing", "model_changes": {"model_url": "https://storage.test/m/missing.glb"}}]},
           {"id": "colour", "variants": [{"id": "red", "title": "Red"}, {"id": "blue", "title": "Blue"}]}]})");
    }

    // Adds the configurator's product and waits until it stands in the scene with its renderer.
    const SceneItem& addAndWait(const ConfigRef& config) {
        const qsizetype before = model->items().size();
        products->addConfigured(config);
        EXPECT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        EXPECT_EQ(model->items().size(), before + 1);
        return model->items().last();
    }
    const SceneItem& item() const { return model->items().first(); }
    QString sizePicked() const { return item().configured->selections.value("size").value(0); }

    Downloads downloads;
    kestrava::test::LibraryAnswers library;
    std::unique_ptr<ConfiguredFiles> files;
    ConfiguredProducts* products = nullptr; // the model's child
};

TEST_F(ConfiguredProductsTest, AddingNeedsTheLibrarysDownload) {
    model->setLibraryDownloads(nullptr);
    products->addConfigured(sofa());
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value() && !model->rendererHost().loading(); }));
    EXPECT_EQ(*model->error(), QStringLiteral("Could not open Sofa: Sign in to open configured products."));
    EXPECT_TRUE(model->items().isEmpty());
}

TEST_F(ConfiguredProductsTest, AddedProductsStandBesideEachOther) {
    const SceneItem first = addAndWait(sofa());
    EXPECT_EQ(first.position, float3(0, 0, 0));
    EXPECT_EQ(model->selection(), first.id);
    EXPECT_EQ(first.url, kestrava::test::fileURL(dir() / "small.glb"));
    EXPECT_EQ(first.configured, (ConfiguredState{first.configured->config, {}, {}}));
    EXPECT_EQ(first.name(), QStringLiteral("Sofa"));
    EXPECT_EQ(first.info.boundsMax, float3(0.5f, 1, 0.5f));
    EXPECT_EQ(downloads.asked, QStringList{"small.glb as Sofa"});

    const ConfigRef wide = kestrava::testing::parse(R"({"productTitle": "Bench",
        "modelUrl": "https://storage.test/m/wide.glb", "configs": []})");
    const SceneItem second = addAndWait(wide);
    // The first one's right edge, then half the larger extent of the new one, then 20 cm.
    EXPECT_FLOAT_EQ(second.position.x, 0.5f + 1 + 0.2f);
    model->undo();
    EXPECT_EQ(model->items().size(), 1);
    ASSERT_FALSE(model->error());
}

TEST_F(ConfiguredProductsTest, PartCopiesAloneLoadOnTheEmptyBaseModel) {
    const ConfigRef legs = kestrava::testing::parse(R"({"productTitle": "Legs", "configs": [{"id": "legs",
      "variants": [{"id": "four", "model_changes": {"part_swaps": {"models": [{"model_url":
        "https://storage.test/parts/leg.glb", "instances": [{"id": "l", "transform": {"position": [-1, 0, 0]}},
        {"id": "r", "transform": {"position": [1, 0, 0]}}]}]}}}]}]})");
    const SceneItem added = addAndWait(legs);
    EXPECT_EQ(added.url, kestrava::test::fileURL(dir() / "cache" / "empty-base.glb"));
    ASSERT_EQ(added.overrides.partCopies.size(), 2u);
    EXPECT_EQ(added.overrides.partCopies[0].file, (dir() / "leg.glb").string());
    EXPECT_EQ(added.overrides.partCopies[1].transform, float4x4::translation(float3(1, 0, 0)));
    EXPECT_EQ(downloads.asked, QStringList{"leg.glb as leg"}); // once for both copies
    EXPECT_FLOAT_EQ(added.info.boundsMin.x, -1.1f);
    EXPECT_FLOAT_EQ(added.info.boundsMax.x, 1.1f);

    products->addConfigured(kestrava::testing::parse(R"({"productTitle": "Nothing", "configs": []})"));
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value() && !model->rendererHost().loading(); }));
    EXPECT_EQ(*model->error(), QStringLiteral("Could not open Nothing: This configurator has no model."));
    EXPECT_EQ(model->items().size(), 1);
}

TEST_F(ConfiguredProductsTest, OnlyTheNewestChoiceIsApplied) {
    // Which of two choices finishes first does not matter: the later choice lands, the earlier never.
    for (const auto& [first, second] : {std::pair{"wide.glb", "tall.glb"}, std::pair{"tall.glb", "wide.glb"}}) {
        SCOPED_TRACE(first);
        model->newScene();
        addAndWait(sofa());
        downloads.asked.clear();
        downloads.done.clear();
        QStringList seen;
        const QMetaObject::Connection watching = QObject::connect(model.get(), &StudioModel::itemsChanged, [&] {
            if (!model->items().isEmpty()) seen.append(sizePicked());
        });
        downloads.held = {"wide.glb", "tall.glb"};
        const qint64 generation = model->configureGeneration();
        products->choose("size", {"wide"}, item().id);
        products->choose("size", {"tall"}, item().id);
        EXPECT_EQ(model->configureGeneration(), generation + 2);
        ASSERT_TRUE(waitUntil([&] { return downloads.asked.size() == 2; }));
        downloads.held.remove(first);
        ASSERT_TRUE(waitUntil([&] { return downloads.done.contains(first); }));
        EXPECT_TRUE(model->rendererHost().loading());
        downloads.held.clear();
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        QObject::disconnect(watching);
        EXPECT_EQ(seen, QStringList{"tall"});
        EXPECT_EQ(item().url, kestrava::test::fileURL(dir() / "tall.glb"));
        EXPECT_EQ(item().info.boundsMax.y, 3);
        EXPECT_FALSE(model->error());
    }
}

TEST_F(ConfiguredProductsTest, ChoicesOnTwoProductsBothLand) {
    // A choice on one product made while another product's choice still loads keeps both, in
    // either order of finishing.
    for (const auto& [first, second] : {std::pair{"wide.glb", "tall.glb"}, std::pair{"tall.glb", "wide.glb"}}) {
        SCOPED_TRACE(first);
        model->newScene();
        const QUuid a = addAndWait(sofa()).id;
        const QUuid b = addAndWait(sofa()).id;
        downloads.asked.clear();
        downloads.done.clear();
        downloads.held = {"wide.glb", "tall.glb"};
        products->choose("size", {"wide"}, a);
        products->choose("size", {"tall"}, b);
        ASSERT_TRUE(waitUntil([&] { return downloads.asked.size() == 2; }));
        downloads.held.remove(first);
        ASSERT_TRUE(waitUntil([&] { return downloads.done.contains(first); }));
        downloads.held.clear();
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        const auto picked = [&](const QUuid& id) {
            for (const SceneItem& i : model->items())
                if (i.id == id) return std::pair{i.configured->selections.value("size").value(0), i.url};
            return std::pair{QString(), QUrl()};
        };
        EXPECT_EQ(picked(a), std::pair(QStringLiteral("wide"), kestrava::test::fileURL(dir() / "wide.glb")));
        EXPECT_EQ(picked(b), std::pair(QStringLiteral("tall"), kestrava::test::fileURL(dir() / "tall.glb")));
        EXPECT_FALSE(model->error());
    }
}

TEST_F(ConfiguredProductsTest, AFailedChoiceIsReportedAndChangesNothing) {
    addAndWait(sofa());
    downloads.held = {"tall.glb"};
    products->choose("size", {"missing"}, item().id);
    products->choose("size", {"tall"}, item().id);
    // The older choice fails while the newer one runs: its message shows, the work goes on.
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }));
    EXPECT_EQ(*model->error(),
              QStringLiteral("Could not apply that choice: The file missing.glb is not in the library."));
    EXPECT_TRUE(model->rendererHost().loading());
    downloads.held.clear();
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    EXPECT_EQ(sizePicked(), QStringLiteral("tall"));

    model->setError(std::nullopt);
    products->choose("size", {"missing"}, item().id);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value() && !model->rendererHost().loading(); }));
    EXPECT_EQ(sizePicked(), QStringLiteral("tall"));
    EXPECT_EQ(item().url, kestrava::test::fileURL(dir() / "tall.glb"));
}

TEST_F(ConfiguredProductsTest, AChangeOfModelClearsMaterialEdits) {
    addAndWait(sofa());
    QList<SceneItem> items = model->items();
    MaterialEdit edit;
    edit.roughness = 0.2f;
    items[0].materials.insert(0, edit);
    model->setItems(items);

    products->choose("size", {"plain"}, item().id); // the same file, a node hidden
    ASSERT_TRUE(waitUntil([&] { return sizePicked() == "plain" && !model->rendererHost().loading(); }));
    EXPECT_EQ(item().materials.size(), 1);
    EXPECT_EQ(item().overrides.hiddenNodes, std::set<std::string>{"Cushion"});

    products->choose("size", {"wide"}, item().id);
    ASSERT_TRUE(waitUntil([&] { return sizePicked() == "wide" && !model->rendererHost().loading(); }));
    EXPECT_TRUE(item().materials.isEmpty());
    model->undo();
    EXPECT_EQ(sizePicked(), QStringLiteral("plain"));
    EXPECT_EQ(item().materials.size(), 1);
}

TEST_F(ConfiguredProductsTest, RenderPicksAreStoredAtOnceAndSurviveAnUpdate) {
    addAndWait(sofa());
    const qint64 loads = model->rendererHost().loadGeneration(), generation = model->configureGeneration();
    products->setBulk("colour", {"red", "blue"}, item().id);
    EXPECT_EQ(item().configured->bulk, (Picks{{"colour", {"red", "blue"}}}));
    products->setBulk("colour", {}, item().id);
    EXPECT_TRUE(item().configured->bulk.isEmpty());
    products->setBulk("colour", {"red"}, item().id);
    EXPECT_EQ(model->rendererHost().loadGeneration(), loads); // no reload
    EXPECT_EQ(model->configureGeneration(), generation);
    // No undo step of its own: one undo takes the whole product away.
    model->undo();
    EXPECT_TRUE(model->items().isEmpty());
    model->redo();
    EXPECT_EQ(item().configured->bulk, (Picks{{"colour", {"red"}}}));
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));

    // Render picks set while a choice is on its way are still there when it lands.
    downloads.held = {"wide.glb"};
    products->choose("size", {"wide"}, item().id);
    products->setBulk("colour", {"blue"}, item().id);
    downloads.held.clear();
    ASSERT_TRUE(waitUntil([&] { return sizePicked() == "wide" && !model->rendererHost().loading(); }));
    EXPECT_EQ(item().configured->bulk, (Picks{{"colour", {"blue"}}}));

    // Picks for a product that is not there, or not configured, do nothing.
    products->setBulk("colour", {"red"}, QUuid::createUuid());
    products->choose("size", {"tall"}, QUuid::createUuid());
    EXPECT_EQ(model->configureGeneration(), generation + 1);
}

TEST_F(ConfiguredProductsTest, AProductRemovedDuringItsUpdateStaysRemoved) {
    addAndWait(sofa());
    downloads.held = {"wide.glb"};
    products->choose("size", {"wide"}, item().id);
    model->setItems({});
    downloads.held.clear();
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_FALSE(model->error());
}

TEST_F(ConfiguredProductsTest, TheStudioComparesAndAppliesPicksThroughTheConfigurator) {
    addAndWait(sofa());
    const ConfiguredState state = *item().configured;
    // Defaults fill what the user never picked.
    EXPECT_EQ(model->configuredChoices()->effectivePicks(state), (Picks{{"size", {"small"}}, {"colour", {"red"}}}));
    ConfiguredState wanted = state;
    wanted.selections = {{"size", {"tall"}}};
    model->configuredChoices()->updateConfigured({{item().id, wanted}}, false);
    ASSERT_TRUE(waitUntil([&] { return sizePicked() == "tall" && !model->rendererHost().loading(); }));
    model->undo(); // a shot's look takes no undo step: undo takes the product away
    EXPECT_TRUE(model->items().isEmpty());
}

} // namespace
