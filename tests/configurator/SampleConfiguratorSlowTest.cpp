// The sample configurator of the sample sofa, end to end: published on the cloud-storage stand-in,
// fetched, its picks resolved and prepared (model, part models and fabric texture downloaded), the
// overrides applied by the model reader, and two of its combinations rendered: the pictures differ
// on the fabric and nowhere the fabric is not seen.
// First: its fixture names gtest's ::testing unqualified, before kestrava::testing exists.
#include "../studio/StudioTestSupport.h"
#include "SampleConfigurator.h"

#include "configurator/Combinations.h"
#include "configurator/ConfiguredProducts.h"

#include "kestrava/core/ReadFile.h"
#include "kestrava/net/UrlSession.h"
#include "modelreading/LoadGLB.h"
#include "renderer/FinalRender.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QJsonDocument>

#include <cmath>

using namespace kestrava;
using kestrava::test::sampleDocumentPath;
using kestrava::test::sampleStorage;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

const char* const fabricMaterial = "GlamVelvetSofa_fabric_navy"; // the fabric's own material

class SampleConfiguratorSlowTest : public kestrava::test::StudioTest {
protected:
    static void SetUpTestSuite() {
        kestrava::test::studioApplication();
        standIn = new StandIn({"storage", "storagefiles"}, {StandIn::module("storage.py")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    void SetUp() override {
        makeModel();
        standIn->setFixtures(sampleStorage(standIn->base("storage"), standIn->base("storagefiles"), dir()));
        endpoints = standIn->endpoints();
        files = std::make_unique<ConfiguredFiles>(endpoints, dir() / "cache");
        products = new ConfiguredProducts(*model, *files);
        // The cloud library's download, as the application installs it: the file under its title.
        session = std::make_unique<net::UrlSession>(endpoints, QList<QUrl>{endpoints.storageHost});
        library.file = [this](QUrl url, QString title) -> QCoro::Task<QUrl> {
            const std::filesystem::path target = dir() / "library" / (title.toStdString() + ".glb");
            QCoro::Task<net::Reply> downloading = session->download(net::Request{url}, target);
            co_await std::move(downloading);
            co_return kestrava::test::fileURL(target);
        };
        model->setLibraryDownloads(&library);
        config = runTask(files->fetchConfig(QUrl(standIn->base("storage").toString() + sampleDocumentPath)));
    }

    // The picture of the sofa in this state, and the global material index seen through each pixel
    // (-1 where no product is).
    struct Picture {
        std::vector<uint8_t> rgba;
        std::vector<int> material;
        std::vector<std::string> materialNames;
    };
    Picture render(const ConfiguredState& state) {
        const ConfiguredProducts::Prepared prepared = runTask(products->prepare(state));
        SceneItem item;
        item.url = prepared.url;
        item.overrides = prepared.overrides;
        item.configured = state;
        item.info = runTask(ConfiguredProducts::configuredInfo(prepared.url, prepared.overrides));
        Renderer renderer(model->makeSettings(QSize(96, 64), QList<SceneItem>{item}),
                          model->rendererHost().shaderSource());
        const std::vector<float> uv = renderer.renderUVPass();
        FinalRender job(renderer);
        const std::optional<FinalPicture> picture = job.render({16, Backdrop::sky, false, {}, {}});
        Picture result{picture->rgba, {}, renderer.materialNames()};
        for (size_t p = 0; p < size_t(96 * 64); ++p)
            result.material.push_back(uv[p * 4 + 3] > 0.5f ? int(std::lround(uv[p * 4 + 2])) : -1);
        return result;
    }

    static inline StandIn* standIn = nullptr;
    net::Endpoints endpoints;
    std::unique_ptr<ConfiguredFiles> files;
    std::unique_ptr<net::UrlSession> session;
    kestrava::test::LibraryAnswers library;
    ConfiguredProducts* products = nullptr;
    ConfigRef config;
};

TEST_F(SampleConfiguratorSlowTest, PicksBecomeOverridesTheModelReaderApplies) {
    const ConfiguredState state{config, {{"fabric", {"rose"}}, {"legs", {"bare"}}, {"cushions", {"two"}}}, {}};
    const ConfiguredProducts::Prepared prepared = runTask(products->prepare(state));
    EXPECT_EQ(prepared.url, kestrava::test::fileURL(dir() / "library" / "Glam Velvet Sofa.glb"));
    const LoadedScene scene = loadGLB(prepared.url.toLocalFile().toStdString(), std::nullopt, prepared.overrides);

    // Hidden nodes: the feet go, the legs stay.
    std::map<std::string, bool> hidden;
    int copies = 0;
    for (const GLBNodeInfo& node : scene.nodes) {
        hidden[node.name] = node.hidden;
        copies += node.isCopy;
    }
    EXPECT_TRUE(hidden.at("GlamVelvetSofa_feet"));
    EXPECT_FALSE(hidden.at("GlamVelvetSofa_legs"));
    // Swapped parts: two copies of the box, downloaded once under the name of its file.
    EXPECT_EQ(copies, 2);
    ASSERT_EQ(prepared.overrides.partCopies.size(), 2u);
    EXPECT_EQ(prepared.overrides.partCopies[1].file, (dir() / "library" / "Box.glb").string());
    // The fabric texture: downloaded into the cache and bound to the fabric's colour slot.
    const std::filesystem::path texture = *prepared.overrides.fabrics.at(0).texture;
    EXPECT_EQ(texture.parent_path(), dir() / "cache" / "textures");
    const std::vector<uint8_t> roseBytes = readRegularFile(dir() / "rose.png", 1 << 20);
    const auto fabric = std::find(scene.materialNames.begin(), scene.materialNames.end(), fabricMaterial);
    ASSERT_NE(fabric, scene.materialNames.end());
    const GPUTexRef& base =
        scene.texRefs[size_t(fabric - scene.materialNames.begin()) * kTexSlots + size_t(Slot::baseColor)];
    ASSERT_GE(base.texture(), 0);
    EXPECT_EQ(scene.textures[size_t(base.texture())].first, roseBytes);
    EXPECT_FLOAT_EQ(base.row0.x, 4); // the tiling the variant asks for

    // Without the picks, the stock sofa: nothing hidden, no copies, its own fabric.
    const ConfiguredProducts::Prepared stock = runTask(products->prepare({config, {}, {}}));
    EXPECT_TRUE(stock.overrides.hiddenNodes.empty());
    EXPECT_TRUE(stock.overrides.partCopies.empty());
    EXPECT_TRUE(stock.overrides.fabrics.empty());
}

TEST_F(SampleConfiguratorSlowTest, TwoCombinationsDifferOnTheFabricOnly) {
    const ConfiguredState state{config, {{"legs", {"feet"}}}, {{"fabric", {"champagne", "rose"}}}};
    const QList<Combination> list = combinations(state);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].label, QStringLiteral("Champagne"));
    EXPECT_EQ(list[1].label, QStringLiteral("Rose"));
    const Picture champagne = render({config, list[0].selections, state.bulk});
    const Picture rose = render({config, list[1].selections, state.bulk});
    ASSERT_EQ(champagne.material, rose.material); // the same shape in both

    // Mean difference per channel (0-255) on the fabric, on the rest of the sofa, and off it.
    double fabricDiff = 0, restDiff = 0, outsideDiff = 0, roseRedOverBlue = 0;
    int fabricCount = 0, restCount = 0, outsideCount = 0;
    for (size_t p = 0; p < champagne.material.size(); ++p) {
        double d = 0;
        for (size_t c = 0; c < 3; ++c) d += std::abs(int(champagne.rgba[p * 4 + c]) - int(rose.rgba[p * 4 + c]));
        d /= 3;
        const int m = champagne.material[p];
        if (m < 0) {
            outsideDiff += d;
            ++outsideCount;
        } else if (champagne.materialNames[size_t(m)] == fabricMaterial) {
            fabricDiff += d;
            roseRedOverBlue += int(rose.rgba[p * 4]) - int(rose.rgba[p * 4 + 2]);
            ++fabricCount;
        } else {
            restDiff += d;
            ++restCount;
        }
    }
    ASSERT_GT(fabricCount, 200);
    ASSERT_GT(outsideCount, 200);
    fabricDiff /= fabricCount;
    outsideDiff /= outsideCount;
    restDiff /= std::max(restCount, 1);
    EXPECT_GT(fabricDiff, 40) << "the fabric should change colour";
    EXPECT_GT(roseRedOverBlue / fabricCount, 20) << "the rose fabric should show its texture's colour";
    EXPECT_LT(outsideDiff, 3) << "the floor and sky should stay as they are";
    EXPECT_LT(restDiff, fabricDiff / 4) << "the legs only reflect the fabric";
}

} // namespace
