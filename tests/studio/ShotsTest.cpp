// Shots: their names, sizes and pictures, going to one, and framing the products.
#include "StudioTestSupport.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

class ShotsTest : public StudioTest {};

} // namespace

TEST_F(ShotsTest, NamesFollowTheCountAndSizesStay) {
    StudioModel& m = makeModel();
    m.addShot(); // no products, no renderer: no shot
    EXPECT_TRUE(m.shotList().shots().isEmpty());
    addAndWait(box("a.glb"));
    int snapshots = 0;
    ViewAnswers view;
    view.picture = [&] {
        ++snapshots;
        return QImage(320, 200, QImage::Format_RGBA8888);
    };
    m.setLiveView(&view);
    for (int i = 0; i < 3; ++i) m.addShot();
    m.shotList().remove(m.shotList().shots().first().id);
    m.addShot();
    QStringList names;
    for (const Shot& shot : m.shotList().shots()) names.append(shot.name);
    EXPECT_EQ(names, (QStringList{"2 \u00B7 Shot", "3 \u00B7 Shot", "3 \u00B7 Shot"}));
    EXPECT_EQ(snapshots, 4);
    EXPECT_FALSE(m.shotList().shots().first().thumbnail.isNull());

    const Shot sized = m.shotList().shots().first();
    m.shotList().setSize(sized.id, QSize(2400, 3000));
    m.goTo(m.shotList().shots().first());
    m.updateCurrentShot();
    EXPECT_EQ(m.shotList().shots().first().look.size, QSize(2400, 3000));
    EXPECT_EQ(m.currentLook().size, QSize(2400, 3000));
    m.addShot(); // a new shot while a sized one is current has no size
    EXPECT_FALSE(m.shotList().shots().last().look.size);

    m.shotList().rename(sized.id, "");
    EXPECT_EQ(m.shotList().shots().first().name, "");
    m.shotList().setLifestyle(sized.id, QUrl::fromLocalFile("/pictures/life.png"));
    EXPECT_EQ(m.shotList().shots().first().lifestyle, QUrl::fromLocalFile("/pictures/life.png"));

    const std::optional<QUuid> current = m.shotList().currentShot();
    m.shotList().remove(m.shotList().shots()[1].id); // not the current one
    EXPECT_EQ(m.shotList().currentShot(), current);
    m.shotList().remove(m.shotList().currentShotValue()->id);
    EXPECT_FALSE(m.shotList().currentShot());
}

TEST_F(ShotsTest, GoingToAShotRestoresItsViewAndLook) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.look().set(&ShotLook::sunAzimuth, 60);
    m.look().set(&ShotLook::exposure, 1.5f);
    m.addShot();
    const Shot shot = m.shotList().shots().first();

    m.look().set(&ShotLook::sunAzimuth, 200);
    m.look().set(&ShotLook::exposure, 0.5f);
    m.addLight(StudioLight::Kind::point);
    m.renderer()->camera().elevationDeg = 50;
    m.refreshShotStatus();
    EXPECT_TRUE(m.shotStatus()->modified());

    const qint64 generation = m.rendererHost().loadGeneration();
    m.goTo(shot);
    EXPECT_EQ(m.rendererHost().loadGeneration(), generation); // the same sky: no rebuild
    EXPECT_EQ(m.look().value().sunAzimuth, 60);
    EXPECT_EQ(m.look().value().exposure, 1.5f);
    EXPECT_TRUE(m.lights().isEmpty());
    EXPECT_FALSE(m.selectedLight());
    EXPECT_EQ(m.renderer()->camera(), shot.camera);
    EXPECT_FALSE(m.currentShotModified());

    // A focal change alone makes the view differ from the shot.
    m.setFocal(80);
    EXPECT_TRUE(m.currentShotModified());
}

TEST_F(ShotsTest, FramingTheSelectionKeepsTheAngles) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb", {-0.5f, 0, -0.5f}, {0.5f, 2, 0.5f}));
    OrbitCamera& camera = m.renderer()->camera();
    camera.azimuthDeg = 33;
    camera.fovDeg = 20;
    m.select({m.items()[1].id}, false);
    m.frameProduct();
    const auto [lo, hi] = m.renderer()->worldBounds(1);
    const OrbitCamera fitted = OrbitCamera::fitting(lo, hi);
    EXPECT_EQ(camera.target, fitted.target);
    EXPECT_EQ(camera.distance, fitted.distance);
    EXPECT_EQ(camera.azimuthDeg, 33);
    EXPECT_EQ(camera.fovDeg, 20);
}

// A scene of the largest products the studio takes, at the largest scale and far off: the camera
// fitted to it when it opens, the one framing it and the lights a lighting look sets round it all
// stand within the studio's reach (10,000 km), where every ray starts far inside what the ray
// tracer takes.
TEST_F(ShotsTest, AVastSceneIsFramedAndLitWithinTheStudiosReach) {
    StudioModel& m = makeModel();
    SceneItem vast;
    vast.url = box("stadium.glb", {-45'000, 0, -45'000}, {45'000, 90'000, 45'000});
    vast.info = {{}, {-45'000, 0, -45'000}, {45'000, 90'000, 45'000}};
    vast.position = {9e6f, 0, -9e6f};
    vast.scale = 100;
    m.restore({vast}, {}, m.currentLook(), std::nullopt, std::nullopt, {}, std::nullopt);
    waitForRenderer();
    const auto within = [](const OrbitCamera& c) {
        return c.distance <= 1e7f && std::fabs(c.target.x) <= 1e7f && std::fabs(c.target.y) <= 1e7f &&
               std::fabs(c.target.z) <= 1e7f;
    };
    EXPECT_TRUE(within(m.renderer()->camera())) << m.renderer()->camera().distance;
    EXPECT_EQ(m.renderer()->camera().distance, 1e7f);
    m.renderer()->camera().distance = 3;
    m.frameProduct();
    EXPECT_EQ(m.renderer()->camera().distance, 1e7f);
    EXPECT_TRUE(within(m.renderer()->camera()));

    m.applyLook(LightLook::all()[0]); // a softbox pair round the products
    ASSERT_FALSE(m.lights().isEmpty());
    for (const StudioLight& light : m.lights()) {
        for (int axis = 0; axis < 3; ++axis) EXPECT_LE(std::fabs(light.position[axis]), 1e7f);
        EXPECT_LE(light.size * light.aspect, 1e7f);
        EXPECT_LE(light.size, 1e7f);
    }
}
