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
