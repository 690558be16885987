// A still batch of the sample sofa's fabric variants from two shots, with the product configurator's
// own document, combinations and resolution behind the batch: every image named and written as
// the batch promises, one renderer per scene, and the batch stopping at a cancel or a failure.
#include "output/FinalRenders.h"

#include "../studio/StudioTestSupport.h"
#include "configurator/Combinations.h"
#include "configurator/ConfigResolver.h"
#include "kestrava/core/LibraryError.h"

#include <QJsonDocument>

using namespace kestrava;
using namespace kestrava::test;
namespace fs = std::filesystem;

namespace {

// The configurator's parsed document as the studio carries it in a product's state.
struct SofaDocument : ConfiguratorDocument {
    explicit SofaDocument(ConfigRef document) : config(std::move(document)) {}
    QString title() const override { return config->title(); }
    ConfigRef config;
};

const KestravaConfig& configOf(const ConfiguredState& state) {
    return *static_cast<const SofaDocument&>(*state.config).config;
}

ConfigRef sofaConfig() {
    const QByteArray text = R"({"productTitle": "Glam Sofa", "configs": [{"id": "fabric", "title": "Fabric",
        "variants": [
          {"id": "navy", "title": "Navy", "model_changes": {"materials":
            {"nodes": ["GlamVelvetSofa_fabric"], "color": "#1f2a44"}}},
          {"id": "rose", "title": "Rose/Pink", "model_changes": {"materials":
            {"nodes": ["GlamVelvetSofa_fabric"], "color": "#e8b4b8"}}}]}]})";
    net::Endpoints endpoints;
    endpoints.storageHost = QUrl(QStringLiteral("https://storage.test"));
    endpoints.storageDownloadHost = QUrl(QStringLiteral("https://files.test"));
    return std::make_shared<const KestravaConfig>(QJsonDocument::fromJson(text).object(), endpoints);
}

class CombinationRenders : public StudioTest {
protected:
    void SetUp() override {
        // What the product configurator installs: the scene's combinations and the preparation of a
        // state, here for local model files.
        configuratorRenders().sceneCombinations = [](const StudioModel& m) {
            QList<SceneCombination> result{SceneCombination{}};
            for (const SceneItem& item : m.items()) {
                if (!item.configured) continue;
                QList<SceneCombination> next;
                for (const SceneCombination& base : result)
                    for (const Combination& c :
                         combinations(configOf(*item.configured), item.configured->selections, item.configured->bulk)) {
                        SceneCombination made = base;
                        made.states.insert(item.id, {item.configured->config, c.selections, item.configured->bulk});
                        made.label = base.label.isEmpty() ? c.label : base.label + " \u00B7 " + c.label;
                        next.append(made);
                    }
                result = next;
            }
            return result;
        };
        configuratorRenders().prepare = [this](StudioModel& m, QUuid id, ConfiguredState state) {
            return prepareState(m, id, std::move(state));
        };

        makeModel();
        addAndWait(fileURL(asset("models/GlamVelvetSofa.glb")));
        QList<SceneItem> items = model->items();
        const Picks bulk{{QStringLiteral("fabric"), {QStringLiteral("navy"), QStringLiteral("rose")}}};
        items[0].configured = ConfiguredState{std::make_shared<SofaDocument>(sofaConfig()), {}, bulk};
        model->setItems(items);

        // Two shots with their own looks; the second with a bright sun (same scene, new look).
        model->addShot();
        model->addShot();
        model->rename(model->shots()[0], QStringLiteral("Front"));
        model->rename(model->shots()[1], QStringLiteral("Side/Left"));

        const auto build = model->hooks().buildRenderer;
        model->hooks().buildRenderer = [this, build](const Settings& s, const std::string& source) {
            ++builds;
            return build ? build(s, source) : std::make_shared<Renderer>(s, source);
        };
    }
    void TearDown() override { configuratorRenders() = {}; }

    QCoro::Task<PreparedState> prepareState(StudioModel& m, QUuid id, ConfiguredState state) {
        ++prepared;
        if (failPreparing && prepared == failPreparing) throw LibraryError("Sign in to open configured products.");
        for (const SceneItem& item : m.items())
            if (item.id == id)
                co_return PreparedState{item.url, ConfigResolver::resolve(configOf(state), state.selections).overrides};
        co_return PreparedState{};
    }

    StillJob allShots(const fs::path& folder, uint32_t samples = 2) const {
        QList<StillJob::Camera> cameras;
        for (const Shot& shot : model->shots()) cameras.append({shot.name, shot.camera, shot.look});
        return StillJob{cameras, 40, 30, samples, model->backdrop(), fileURL(folder), false, false, false};
    }

    std::optional<JobOutcome> run(const StillJob& job) {
        std::optional<JobOutcome> ended;
        EXPECT_TRUE(render(*model, job, [&](const JobOutcome& o) { ended = o; }));
        EXPECT_TRUE(waitUntil([&] { return !model->stillProgress() && !model->stillRendering(); }, 300000));
        return ended;
    }

    QStringList outputs() const {
        QStringList names;
        for (const QUrl& url : model->stillOutputs()) names.append(QFileInfo(url.toLocalFile()).fileName());
        return names;
    }
    static QStringList filesIn(const fs::path& folder) {
        QStringList names = QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    int builds = 0;
    int prepared = 0;
    int failPreparing = 0; // the preparation that fails, counting from 1; 0 for none
};

TEST_F(CombinationRenders, EveryShotTimesEveryVariantIsNamedAndWritten) {
    ASSERT_EQ(renderCount(*model, 2), 4);
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    const QStringList expected{"Glam Sofa \u2013 Front \u2013 Navy.png", "Glam Sofa \u2013 Front \u2013 Rose-Pink.png",
                               "Glam Sofa \u2013 Side-Left \u2013 Navy.png",
                               "Glam Sofa \u2013 Side-Left \u2013 Rose-Pink.png"};
    EXPECT_EQ(outputs(), expected) << "camera by camera, each camera's combinations in order";
    QStringList sorted = expected;
    sorted.sort();
    EXPECT_EQ(filesIn(dir() / "renders"), sorted) << "no temporary file is left behind";
    for (const QString& name : expected) {
        const QImage image(QString::fromStdString((dir() / "renders").string()) + "/" + name);
        EXPECT_EQ(image.size(), QSize(40, 30)) << name.toStdString();
    }
    // The two fabrics really differ: the same shot in navy and in rose are different pictures.
    const QString folder = QString::fromStdString((dir() / "renders").string()) + "/";
    EXPECT_NE(QImage(folder + expected[0]), QImage(folder + expected[1]));
    // Each image is a scene of its own (new overrides each time): four renderers, and the studio's
    // own products are left as they were.
    EXPECT_EQ(builds, 4);
    EXPECT_TRUE(model->items()[0].overrides.fabrics.empty());
    EXPECT_FALSE(model->stillRendering());
}

TEST_F(CombinationRenders, CancelMidBatchKeepsTheImagesDone) {
    QObject::connect(model.get(), &StudioModel::stillProgressChanged, [&] {
        if (model->stillProgress() && model->stillProgress()->done == 2) model->cancelRender();
    });
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::cancelled);
    EXPECT_EQ(outputs(),
              (QStringList{"Glam Sofa \u2013 Front \u2013 Navy.png", "Glam Sofa \u2013 Front \u2013 Rose-Pink.png"}));
    EXPECT_EQ(filesIn(dir() / "renders").size(), 2);
    EXPECT_FALSE(model->error());
}

TEST_F(CombinationRenders, TheFirstFailureEndsTheBatchNamingItsImage) {
    failPreparing = 3; // the third image: Side/Left in navy
    const std::optional<JobOutcome> ended = run(allShots(dir() / "renders"));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->end, JobOutcome::End::failed);
    EXPECT_EQ(prepared, 3) << "nothing is prepared after the failure";
    EXPECT_EQ(outputs().size(), 2);
    EXPECT_EQ(model->error(),
              QStringLiteral("Render failed: Side/Left \u2013 Navy: Sign in to open configured products."));
}

TEST_F(CombinationRenders, IgnoringRenderPicksMakesOneImagePerShot) {
    StillJob job = allShots(dir() / "renders");
    job.ignoreBulk = true;
    const std::optional<JobOutcome> ended = run(job);
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->end, JobOutcome::End::completed) << ended->failure;
    EXPECT_EQ(outputs(), (QStringList{"Glam Sofa \u2013 Front.png", "Glam Sofa \u2013 Side-Left.png"}));
    EXPECT_EQ(builds, 1) << "both shots share the scene and so one renderer";
}

} // namespace
