// Added lights, skies and the lighting looks.
#include "RendererTestAccess.h"
#include "StudioTestSupport.h"
#include "studio/FileRequest.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

class LightsTest : public StudioTest {};

} // namespace

TEST_F(LightsTest, AddingEditingAndAimingLights) {
    StudioModel& m = makeModel();
    m.addLight(StudioLight::Kind::area); // an empty scene: around the origin with radius 0.5
    ASSERT_EQ(m.lights().size(), 1);
    EXPECT_EQ(m.lights().first().position, StudioLight::make(StudioLight::Kind::area, {0, 0, 0}, 0.5f).position);
    EXPECT_EQ(m.selectedLight(), m.lights().first().id);
    EXPECT_EQ(m.rendererHost().imageVersion(), 1); // the lights went up, renderer or not

    m.addLight(StudioLight::Kind::spot);
    const QUuid a = m.lights()[0].id, b = m.lights()[1].id;
    m.editLight(a, [](StudioLight& l) { l.size = 0; });
    m.editLight(b, [](StudioLight& l) { l.strength = -3; });
    m.endEdit();
    EXPECT_EQ(m.lights()[0].size, 0.01f);
    EXPECT_EQ(m.lights()[1].strength, 0);
    m.undo(); // both edits were one step
    EXPECT_EQ(m.lights()[0].size, 1);
    EXPECT_EQ(m.lights()[1].strength, 15);
    m.editLight(QUuid::createUuid(), [](StudioLight& l) { l.size = 7; }); // no such light: nothing

    // Without products the light aims at (0, 0.3, 0); with products, at the middle of their bounds.
    m.setSelectedLight(b);
    m.aimSelectedLight();
    StudioLight aimed = m.lights()[1];
    aimed.aimAt({0, 0.3f, 0});
    EXPECT_EQ(m.lights()[1].aimTurn, aimed.aimTurn);
    addAndWait(box("a.glb", {1.5f, 0, -0.5f}, {2.5f, 2, 0.5f}));
    m.setSelectedLight(b);
    m.aimSelectedLight();
    const auto [lo, hi] = m.renderer()->worldBounds(0);
    aimed.aimAt((lo + hi) / 2);
    EXPECT_NEAR(m.lights()[1].aimTilt, aimed.aimTilt, 1e-4f);
    EXPECT_NEAR(m.lights()[1].aimTurn, aimed.aimTurn, 1e-4f);
    const auto* live = static_cast<const GPULight*>(RendererTestAccess::lightBuffer(*m.renderer()).contents());
    EXPECT_EQ(live[1], m.lights()[1].gpu()); // the live light buffer holds the edit
}

TEST_F(LightsTest, ChoosingSkies) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.renderer()->camera().azimuthDeg = 21;

    qint64 generation = m.rendererHost().loadGeneration();
    m.chooseSky(*m.look().sky()); // the current one: no rebuild
    EXPECT_EQ(m.rendererHost().loadGeneration(), generation);
    const Sky studio = m.look().skies()[1];
    m.chooseSky(studio);
    EXPECT_EQ(m.rendererHost().loadGeneration(), generation + 1);
    EXPECT_EQ(m.look().hdrPath(), studio.path);
    waitForRenderer();
    EXPECT_EQ(m.renderer()->camera().azimuthDeg, 21);
    EXPECT_EQ(m.renderer()->settings().hdr, studio.path.toStdString());

    const qsizetype listed = m.look().skies().size();
    m.addSky(m.look().skies()[2]); // already listed: chosen, not listed twice
    EXPECT_EQ(m.look().skies().size(), listed);
    EXPECT_EQ(m.look().sky(), m.look().skies()[2]);
    waitForRenderer();

    const QString file = QString::fromStdString(asset("skies/venice_sunset_1k.hdr"));
    const FileRequest request = FileRequest::sky();
    EXPECT_EQ(request.extensions, QStringList{"hdr"});
    EXPECT_EQ(request.message, "Choose an HDR sky (equirectangular .hdr)");
    m.addSkyFile(QUrl::fromLocalFile(file));
    EXPECT_EQ(m.look().sky(), (Sky{"venice_sunset_1k", file}));
    EXPECT_EQ(m.look().skies().last(), *m.look().sky());
    waitForRenderer();
}

TEST_F(LightsTest, LooksSetTheSunAndReplaceTheLights) {
    StudioModel& m =
        makeModel({QString::fromStdString(asset("skies")), QString::fromStdString(Renderer::defaultShaderSource())});
    addAndWait(box("a.glb"));
    const LightLook& softbox = LightLook::all()[0];
    m.applyLook(softbox);
    EXPECT_EQ(m.look().sky()->name, "Small studio");
    EXPECT_EQ(m.lights().size(), 2);
    EXPECT_EQ(m.look().value().sunIntensity, 0);
    EXPECT_EQ(m.look().value().skyIntensity, 0.6f);
    waitForRenderer();
    EXPECT_EQ(m.renderer()->settings().envIntensity, 0.6f); // the rebuilt renderer has the look
    EXPECT_EQ(m.renderer()->settings().sunIntensity, 0);

    // A look whose sky file is not among the skies keeps the sky and still sets sun and lights.
    LightLook elsewhere = LightLook::all()[1];
    elsewhere.sky = "nowhere.hdr";
    const Sky before = *m.look().sky();
    m.applyLook(elsewhere);
    EXPECT_EQ(*m.look().sky(), before);
    EXPECT_EQ(m.look().value().sunIntensity, 3);
    EXPECT_TRUE(m.lights().isEmpty());
}
