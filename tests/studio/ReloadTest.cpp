// The renderer rebuilt in the background: only the newest request installs its result, a
// failure keeps the last good renderer, and the settings it is built from follow the scene.
#include "StudioTestSupport.h"

#include "modelreading/LoadGLB.h"
#include "studio/Conversions.h"

#include <QFile>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class ReloadTest : public StudioTest {};

// Holds back the builds of one image width until released, and remembers what each width's
// build made, and how many builds stopped because a newer request took their place. (Builds start
// on the pool in any order, so requests are told apart by their size.)
struct BuildGate {
    std::mutex mutex;
    std::condition_variable released;
    int heldWidth = 0;
    bool open = false;
    int finished = 0;
    int stopped = 0;
    std::map<int, Renderer*> built;

    void install(StudioModel& m, int width) {
        heldWidth = width;
        RendererHost& host = m.rendererHost();
        host.setRendererBuilder([this, real = host.rendererBuilder()](const Settings& s, const std::string& src) {
            std::unique_lock lock(mutex);
            if (s.width == heldWidth) released.wait(lock, [&] { return open; });
            lock.unlock();
            std::shared_ptr<Renderer> r;
            bool cancelled = false;
            try {
                r = real(s, src);
            } catch (const LoadCancelled&) {
                cancelled = true;
            }
            lock.lock();
            built[s.width] = r.get();
            ++finished;
            stopped += cancelled;
            if (cancelled) throw LoadCancelled();
            return r;
        });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    int finishedCount() {
        std::lock_guard lock(mutex);
        return finished;
    }
    int stoppedCount() {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

} // namespace

TEST_F(ReloadTest, ReloadsFinishingOutOfOrderInstallOnlyTheNewest) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    BuildGate gate;
    gate.install(m, 32);
    const qint64 versions = m.rendererHost().rendererVersion();

    m.reload(true); // held back
    m.rendererHost().setViewportPixels({40, 30});
    m.reload(true); // finishes first
    ASSERT_TRUE(waitUntil([&] { return gate.finishedCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return m.rendererHost().rendererVersion() == versions + 1; }, 20000))
        << m.rendererHost().loading() << " " << m.error().value_or("no error").toStdString() << " "
        << m.rendererHost().rendererVersion() - versions;
    EXPECT_TRUE(m.rendererHost().loading() == false);
    Renderer* newest = m.renderer();
    EXPECT_EQ(newest, gate.built[40]);

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return gate.finishedCount() == 2; }));
    EXPECT_EQ(gate.stoppedCount(), 1) << "the superseded build stops instead of building what nobody installs";
    QTest::qWait(50); // the stale result's hop back to the main thread
    EXPECT_EQ(m.renderer(), newest);
    EXPECT_EQ(m.rendererHost().rendererVersion(), versions + 1);
}

TEST_F(ReloadTest, EmptyingTheSceneDropsTheRendererAndTheBuildUnderWay) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    BuildGate gate;
    gate.install(m, 32);
    m.reload(true);
    ASSERT_TRUE(m.rendererHost().loading());
    m.select({m.items().first().id}, false);
    m.removeSelected();
    EXPECT_EQ(m.renderer(), nullptr);
    EXPECT_FALSE(m.rendererHost().loading());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return gate.finishedCount() == 1; }));
    EXPECT_EQ(gate.stoppedCount(), 1) << "the build for the emptied scene stops";
    QTest::qWait(50);
    EXPECT_EQ(m.renderer(), nullptr);

    // Undo back to the product and undo again while that reload is under way: the older build
    // never lands in the emptied scene.
    m.undo();
    m.redo();
    EXPECT_FALSE(m.rendererHost().loading());
    ASSERT_TRUE(waitUntil([&] { return gate.finishedCount() == 2; }));
    QTest::qWait(50);
    EXPECT_EQ(m.renderer(), nullptr);
    EXPECT_TRUE(m.items().isEmpty());
}

TEST_F(ReloadTest, AFailingReloadKeepsTheLastGoodRenderer) {
    StudioModel& m = makeModel();
    const QUrl file = box("a.glb");
    addAndWait(file);
    Renderer* good = m.renderer();
    ASSERT_TRUE(good);

    QFile::remove(file.toLocalFile());
    m.reload(true);
    ASSERT_TRUE(waitUntil([&] { return !m.rendererHost().loading(); }));
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->startsWith("Could not load the scene: ")) << m.error()->toStdString();
    EXPECT_GT(m.error()->size(), QString("Could not load the scene: ").size());
    EXPECT_EQ(m.renderer(), good);

    // A new request clears the message first; a build that fails at once may set it again before
    // reload() returns, so the order of the changes is what counts.
    QList<std::optional<QString>> errors;
    const auto watch = QObject::connect(&m, &StudioModel::errorChanged, [&] { errors.append(m.error()); });
    m.reload(true);
    ASSERT_TRUE(waitUntil([&] { return !m.rendererHost().loading(); }));
    QObject::disconnect(watch);
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_FALSE(errors.first());

    // Without the kernel module every build fails with the renderer's own reason.
    StudioModel& bare = makeModel({QString::fromStdString(asset("skies")), {}});
    bare.add(box("b.glb"), false);
    ASSERT_TRUE(waitUntil([&] { return bare.error().has_value(); }));
    EXPECT_TRUE(bare.error()->startsWith("Could not load the scene: ") &&
                bare.error()->contains("path-tracing kernels"))
        << bare.error()->toStdString();
    EXPECT_EQ(bare.renderer(), nullptr);
}

TEST_F(ReloadTest, TheNewRendererTakesTheFittedKeptOrRestoredCamera) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    // The first product frames the camera; focal follows its field of view.
    EXPECT_EQ(m.renderer()->camera().fovDeg, 28.8f);
    EXPECT_NEAR(m.focal(), 46.74f, 0.01f);

    m.renderer()->camera().azimuthDeg = 70;
    m.setFocal(50);
    addAndWait(box("b.glb"));
    EXPECT_EQ(m.renderer()->camera().azimuthDeg, 70); // kept
    EXPECT_EQ(m.focal(), 50);

    OrbitCamera saved;
    saved.azimuthDeg = 12;
    saved.fovDeg = 40;
    const QList<SceneItem> items = m.items();
    m.restore(items, {}, ShotLook(), saved, std::nullopt, {}, std::nullopt);
    EXPECT_EQ(m.renderer(), nullptr);
    waitForRenderer();
    EXPECT_EQ(m.renderer()->camera(), saved);
    EXPECT_NEAR(m.focal(), focalLength(40), 1e-4f);
    EXPECT_FALSE(m.undoHistory().canUndo());

    // The restored camera is used once.
    m.renderer()->camera().azimuthDeg = 30;
    m.reload(true);
    waitForRenderer();
    EXPECT_EQ(m.renderer()->camera().azimuthDeg, 30);
}

TEST_F(ReloadTest, SettingsFollowTheScene) {
    StudioModel& m = makeModel();
    SceneItem product;
    product.url = QUrl::fromLocalFile("/products/Chair.glb");
    product.info = {{}, {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}};
    product.position = {2, 0, 0};
    product.materials[2].normalTexture = "/t/n.png";
    product.materials[2].baseTexture = "/t/b.png";
    SceneItem stage;
    stage.url = QUrl::fromLocalFile("/cache/primitives-v1/Cyclorama.glb");
    stage.info = {{}, {-5, 0, -5}, {5, 3, 5}};

    const Settings none = m.makeSettings({64, 48}, QList<SceneItem>{});
    EXPECT_FALSE(none.frameBounds);
    EXPECT_TRUE(none.floor);
    EXPECT_EQ(none.width, 64);
    EXPECT_EQ(none.hdr, m.look().hdrPath().toStdString());
    EXPECT_EQ(none.floorY, 0.0f);
    EXPECT_EQ(none.bounces, 8u);
    EXPECT_EQ(*none.floorColor, srgbToLinear(m.look().floor().color));

    const Settings products = m.makeSettings({64, 48}, QList<SceneItem>{product});
    EXPECT_TRUE(products.floor);
    ASSERT_EQ(products.objects.size(), 1u);
    ASSERT_EQ(products.objects[0].textureReplacements.size(), 2u);
    EXPECT_EQ(products.objects[0].textureReplacements[0].slot, Slot::baseColor);
    EXPECT_EQ(products.objects[0].textureReplacements[1].slot, Slot::normal);
    EXPECT_EQ(products.objects[0].textureReplacements[1].material, 2);
    EXPECT_EQ(products.objects[0].glb, "/products/Chair.glb");
    EXPECT_EQ(products.frameBounds->first, float3(1.5f, 0, -0.5f));
    EXPECT_EQ(products.frameBounds->second, float3(2.5f, 1, 0.5f));
    EXPECT_FALSE(m.makeSettings({64, 48}, QList<SceneItem>{stage, product}).floor);

    struct Row {
        Backdrop backdrop;
        bool behind;
        uint32_t background;
        bool catcher;
    };
    for (const Row& r : {Row{Backdrop::white, false, 2, true}, Row{Backdrop::transparent, false, 2, true},
                         Row{Backdrop::sky, false, 1, false}, Row{Backdrop::sky, true, 0, false}}) {
        ShotLook look;
        look.backdrop = r.backdrop;
        look.skyBehind = r.behind;
        look.sunSoftness = 0;
        look.sunAzimuth = 90;
        look.sunElevation = 0;
        look.sky = Sky{"Mine", "/skies/mine.hdr"};
        look.lights = {};
        const Settings s = m.makeSettings({64, 48}, QList<SceneItem>{product}, look);
        EXPECT_EQ(s.background, r.background);
        EXPECT_EQ(s.floorCatcher, r.catcher);
        EXPECT_EQ(s.sunRadiusDeg, 0.05f);
        EXPECT_NEAR(s.sunDirection->x, 1, 1e-6f);
        EXPECT_NEAR(s.sunDirection->z, 7.5e-8f, 1e-8f);
        EXPECT_EQ(s.hdr, "/skies/mine.hdr");
        EXPECT_TRUE(s.rig.lights.empty());
    }
    // A look without lights of its own still replaces the model's lights; the model's are used
    // when no look is given.
    m.addLight(StudioLight::Kind::point);
    EXPECT_EQ(m.makeSettings({64, 48}).rig.lights.size(), 1u);
    EXPECT_TRUE(m.makeSettings({64, 48}, std::nullopt, ShotLook()).rig.lights.empty());
}
