// A studio with the sample sofa as a configured product (its fabric in navy or rose, both picked
// for renders, so every still makes two images) and two shots, "Front" and "Side/Left", behind the
// product configurator's real document, combinations and preparation. It counts the renderers
// built for final renders and the model downloads, and can fail one download.
#pragma once

// First: its fixture names gtest's ::testing unqualified, before kestrava::testing exists.
#include "../studio/StudioTestSupport.h"

#include "../configurator/ConfigTestSupport.h"
#include "configurator/ConfiguredProducts.h"
#include "kestrava/core/LibraryError.h"
#include "output/FinalRenders.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrava::test {

// The sample sofa as a configured product: its fabric in navy or rose, with plump or flat
// cushions (flat ones hide a node).
inline ConfigRef sofaConfig() {
    return kestrava::testing::parse(R"({"productTitle": "Glam Sofa",
        "modelUrl": "https://storage.test/m/GlamVelvetSofa.glb",
        "configs": [{"id": "fabric", "title": "Fabric", "variants": [
          {"id": "navy", "title": "Navy", "model_changes": {"materials":
            {"nodes": ["GlamVelvetSofa_fabric"], "color": "#1f2a44"}}},
          {"id": "rose", "title": "Rose/Pink", "model_changes": {"materials":
            {"nodes": ["GlamVelvetSofa_fabric"], "color": "#e8b4b8"}}}]},
          {"id": "cushions", "title": "Cushions", "variants": [{"id": "plump", "title": "Plump"},
            {"id": "flat", "title": "Flat", "model_changes": {"visibility": {"hide": ["Cushions"]}}}]}]})");
}

class SofaStudio : public StudioTest {
protected:
    void SetUp() override {
        makeModel();
        files = std::make_unique<ConfiguredFiles>(kestrava::testing::storageEndpoints(), dir() / "cache");
        products = new ConfiguredProducts(*model, *files);
        // The cloud library's download: the sample sofa from tests/assets.
        library.file = [this](QUrl, QString) { return download(); };
        model->setLibraryDownloads(&library);
        products->addConfigured(sofaConfig());
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading() && !model->items().isEmpty(); }));
        waitForRenderer();
        products->setBulk(QStringLiteral("fabric"), {QStringLiteral("navy"), QStringLiteral("rose")},
                          model->items()[0].id);
        downloads = 0;

        model->addShot();
        model->addShot();
        model->shotList().rename(model->shotList().shots()[0].id, QStringLiteral("Front"));
        model->shotList().rename(model->shotList().shots()[1].id, QStringLiteral("Side/Left"));

        const auto build = model->rendererHost().rendererBuilder();
        model->rendererHost().setRendererBuilder([this, build](const Settings& s, const std::string& source) {
            ++builds;
            if (!s.objects.empty()) builtOverrides.append(s.objects.front().overrides);
            return build ? build(s, source) : std::make_shared<Renderer>(s, source);
        });
    }

    QCoro::Task<QUrl> download() {
        ++downloads;
        if (failDownload && downloads == failDownload) throw LibraryError("Sign in to open configured products.");
        co_return fileURL(asset("models/GlamVelvetSofa.glb"));
    }

    StillJob allShots(const std::filesystem::path& folder, uint32_t samples = 2) const {
        QList<StillJob::Camera> cameras;
        for (const Shot& shot : model->shotList().shots()) cameras.append({shot.name, shot.camera, shot.look});
        return StillJob{cameras, 40, 30, samples, model->look().value().backdrop, fileURL(folder), false, false, false};
    }

    std::optional<JobOutcome> run(const StillJob& job) {
        std::optional<JobOutcome> ended;
        EXPECT_TRUE(render(*model, products, job, [&](const JobOutcome& o) { ended = o; }));
        EXPECT_TRUE(waitUntil(
            [&] { return !model->renderJobs().stillProgress() && !model->renderJobs().stillRendering(); }, 300000));
        return ended;
    }

    QStringList outputs() const {
        QStringList names;
        for (const QUrl& url : model->renderJobs().stillOutputs())
            names.append(QFileInfo(url.toLocalFile()).fileName());
        return names;
    }
    static QStringList filesIn(const std::filesystem::path& folder) {
        QStringList names = QDir(QString::fromStdString(folder.string())).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }

    std::unique_ptr<ConfiguredFiles> files;
    LibraryAnswers library;
    ConfiguredProducts* products = nullptr; // the model's child
    int builds = 0;
    QList<GLBOverrides> builtOverrides; // the product's overrides of every renderer built, in order
    int downloads = 0;
    int failDownload = 0; // the model download that fails, counting from 1; 0 for none
};

} // namespace kestrava::test
