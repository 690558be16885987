// What a write to each look property sets off: a look re-applied to the live renderer, a patch
// of the floor or the lens, a rebuild, or the preview counters, and never an undo step; the look
// on its own, without the model; and the selection rules.
#include "StudioTestSupport.h"

#include <cmath>
#include <limits>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Pins down the cost of a look write by reading the host's counters before and after it:
// imageVersion for a picture started again, previewVersion for the preview, loadGeneration for a
// rebuild. To see whether the live renderer was written to, the tests first put impossible values
// into its settings and look whether they survive. Other tests run the same writes with no
// renderer, or on a StudioLook with just a host, where a rebuild is a signal. After a rebuild a
// test has to wait before it uses the renderer again.
class LookEffectsTest : public StudioTest {};

// NaN is unequal to itself, so a comparison with the stored value sees a change each time. The two
// NaN rows below rely on this: writing it again asks for a second rebuild.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST_F(LookEffectsTest, EachWriteHasItsEffectUnchangedValuesIncludedAndNoUndoStep) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    const QString colourMap = QString::fromStdString(writeCheckerPNG(dir() / "floor.png").string());
    const QString normalMap = QString::fromStdString(writeCheckerPNG(dir() / "floor-normal.png").string());

    struct Row {
        const char* write;
        std::function<void(StudioModel&)> act;
        int image;   // imageVersion advance, at once
        int preview; // previewVersion advance
        bool reload; // a rebuild was asked for
        bool look;   // the look was written into the live renderer's settings
        bool lens;   // the live camera's field of view was written
    };
    // The rows build on each other and cannot be reordered freely. The tile is set to 3 while
    // there is no colour map, which has no effect even though a normal map is present. Once the
    // colour map is in, writing 3 again is no change, and 2 asks for a rebuild. The same-value
    // rows also show that sun, sky and colour writes count without a comparison, while backdrop,
    // skyBehind, the maps and the tile are compared first.
    const Row rows[] = {
        {"sunAzimuth, same value",
         [](StudioModel& s) { s.look().set(&ShotLook::sunAzimuth, s.look().value().sunAzimuth); }, 1, 0, false, true,
         false},
        {"sunAzimuth", [](StudioModel& s) { s.look().set(&ShotLook::sunAzimuth, 90); }, 1, 0, false, true, false},
        {"sunElevation", [](StudioModel& s) { s.look().set(&ShotLook::sunElevation, 10); }, 1, 0, false, true, false},
        {"sunIntensity, same value",
         [](StudioModel& s) { s.look().set(&ShotLook::sunIntensity, s.look().value().sunIntensity); }, 1, 0, false,
         true, false},
        {"sunColor, same value", [](StudioModel& s) { s.look().set(&ShotLook::sunColor, s.look().value().sunColor); },
         1, 0, false, true, false},
        {"sunSoftness", [](StudioModel& s) { s.look().set(&ShotLook::sunSoftness, 3); }, 1, 0, false, true, false},
        {"skyIntensity, same value",
         [](StudioModel& s) { s.look().set(&ShotLook::skyIntensity, s.look().value().skyIntensity); }, 1, 0, false,
         true, false},
        {"skyRotation", [](StudioModel& s) { s.look().set(&ShotLook::skyRotation, 45); }, 1, 0, false, true, false},
        {"exposure, same value", [](StudioModel& s) { s.look().set(&ShotLook::exposure, s.look().value().exposure); },
         1, 0, false, true, false},
        {"backgroundColor, same value",
         [](StudioModel& s) { s.look().set(&ShotLook::backgroundColor, s.look().value().backgroundColor); }, 1, 0,
         false, true, false},
        {"backdrop, same value", [](StudioModel& s) { s.look().set(&ShotLook::backdrop, Backdrop::sky); }, 0, 0, false,
         false, false},
        {"skyBehind, same value", [](StudioModel& s) { s.look().set(&ShotLook::skyBehind, false); }, 0, 0, false, false,
         false},
        {"skyBehind", [](StudioModel& s) { s.look().set(&ShotLook::skyBehind, true); }, 1, 0, false, true, false},
        {"backdrop sky → white", [](StudioModel& s) { s.look().set(&ShotLook::backdrop, Backdrop::white); }, 1, 0,
         false, true, false},
        {"backdrop white → transparent",
         [](StudioModel& s) { s.look().set(&ShotLook::backdrop, Backdrop::transparent); }, 1, 0, false, true, false},
        {"backdrop transparent → sky", [](StudioModel& s) { s.look().set(&ShotLook::backdrop, Backdrop::sky); }, 1, 0,
         false, true, false},
        {"floorColor, same value", [](StudioModel& s) { s.look().set(&FloorLook::color, s.look().floor().color); }, 1,
         0, false, false, false},
        {"floorRoughness", [](StudioModel& s) { s.look().set(&FloorLook::roughness, 0.2f); }, 1, 0, false, false,
         false},
        {"floorTexture, same value", [](StudioModel& s) { s.look().set(&FloorLook::texture, std::nullopt); }, 0, 0,
         false, false, false},
        {"floorNormalTexture", [&](StudioModel& s) { s.look().set(&FloorLook::normalTexture, normalMap); }, 0, 0, true,
         false, false},
        {"floorTile without a colour map", [](StudioModel& s) { s.look().set(&FloorLook::tile, 3); }, 0, 0, false,
         false, false},
        {"floorTexture", [&](StudioModel& s) { s.look().set(&FloorLook::texture, colourMap); }, 0, 0, true, false,
         false},
        {"floorTile, same value", [](StudioModel& s) { s.look().set(&FloorLook::tile, 3); }, 0, 0, false, false, false},
        {"floorTile", [](StudioModel& s) { s.look().set(&FloorLook::tile, 2); }, 0, 0, true, false, false},
        {"floorTile NaN", [](StudioModel& s) { s.look().set(&FloorLook::tile, kNaN); }, 0, 0, true, false, false},
        {"floorTile NaN again", [](StudioModel& s) { s.look().set(&FloorLook::tile, kNaN); }, 0, 0, true, false, false},
        {"floorRoughTexture, same value", [](StudioModel& s) { s.look().set(&FloorLook::roughTexture, std::nullopt); },
         0, 0, false, false, false},
        {"previewQuality, same value", [](StudioModel& s) { s.setPreviewQuality(PreviewQuality::full); }, 1, 1, false,
         false, false},
        {"previewQuality", [](StudioModel& s) { s.setPreviewQuality(PreviewQuality::draft); }, 1, 1, false, false,
         false},
        {"focal, same value", [](StudioModel& s) { s.setFocal(s.focal()); }, 1, 0, false, false, true},
        {"focal", [](StudioModel& s) { s.setFocal(50); }, 1, 0, false, false, true},
        {"paused", [](StudioModel& s) { s.setPaused(true); }, 0, 0, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.write);
        // Looked up again in each row, because a rebuild in an earlier row puts a new renderer in
        // place. Within a row it stays the old one until the wait at the end, so the marks can
        // still be read after the write.
        Renderer& renderer = *m.renderer();
        // Marks in the live renderer that only the effects overwrite.
        renderer.settings().exposure = -1;
        renderer.camera().fovDeg = 1;
        const qint64 image = m.rendererHost().imageVersion(), preview = m.rendererHost().previewVersion(),
                     generation = m.rendererHost().loadGeneration();
        const qsizetype steps = m.undoHistory().undoStack().size();
        r.act(m);
        // The look is written outside the undo history, so the stack must keep its size whatever
        // the row does.
        EXPECT_EQ(m.undoHistory().undoStack().size(), steps);
        EXPECT_EQ(m.rendererHost().imageVersion() - image, r.image);
        EXPECT_EQ(m.rendererHost().previewVersion() - preview, r.preview);
        EXPECT_EQ(m.rendererHost().loadGeneration() != generation, r.reload);
        // A row that asks for a rebuild expects the mark to survive: the new value reaches the
        // picture through the next renderer, not through this one.
        EXPECT_EQ(renderer.settings().exposure != -1, r.look);
        EXPECT_EQ(renderer.camera().fovDeg != 1, r.lens);
        // Has to come after the checks, which read the old renderer, and before the next row,
        // which needs a finished one to mark.
        if (r.reload) waitForRenderer();
        if (r.lens) {
            EXPECT_NEAR(renderer.camera().fovDeg, fovDeg(m.focal()), 1e-5f);
        }
    }
    // The rebuilt renderer carries the floor maps and their tiling.
    EXPECT_EQ(m.renderer()->settings().floorTexture, colourMap.toStdString());
    EXPECT_EQ(m.renderer()->settings().floorNormalTexture, normalMap.toStdString());
    // The last tile written was NaN, and an equality check would fail on it even when it arrived
    // intact.
    EXPECT_TRUE(std::isnan(m.renderer()->settings().floorTile));
}

// Without a renderer a sun write has nothing to re-apply and does not count, and neither does the
// focal length. A floor colour and the preview quality do count, so imageVersion goes 0, 1, 2 and
// then stays. A renderer that is built later reads the values from the model.
TEST_F(LookEffectsTest, NoRendererNoLookWritesButTheCountersStillMove) {
    StudioModel& m = makeModel();
    m.look().set(&ShotLook::sunAzimuth, 10);
    EXPECT_EQ(m.rendererHost().imageVersion(), 0);
    m.look().set(&FloorLook::color, {1, 0, 0});
    EXPECT_EQ(m.rendererHost().imageVersion(), 1);
    m.setPreviewQuality(PreviewQuality::draft);
    EXPECT_EQ(m.rendererHost().imageVersion(), 2);
    EXPECT_EQ(m.rendererHost().previewVersion(), 1);
    m.setFocal(50);
    EXPECT_EQ(m.rendererHost().imageVersion(), 2);
    EXPECT_EQ(m.rendererHost().rendererVersion(), 0);
}

// The look needs only the renderer's host: a write patches what the host holds and asks whoever
// owns the products for a rebuild.
TEST_F(LookEffectsTest, TheLookOnItsOwnCountsPicturesAndAsksForRebuilds) {
    RendererHost host(std::string(), nullptr);
    StudioLook look(StudioResources::bundled().skyFolder, host, nullptr);
    int rebuilds = 0;
    // With no model around, nobody answers the request, so the counter shows how many rebuilds the
    // look asks for by itself.
    QObject::connect(&look, &StudioLook::rebuildRequested, [&] { ++rebuilds; });

    look.set(&ShotLook::exposure, 2); // no renderer: nothing to re-apply
    look.set(&FloorLook::roughness, 0.3f);
    // The exposure added nothing and the floor's roughness added one, yet both values are stored.
    EXPECT_EQ(host.imageVersion(), 1);
    EXPECT_EQ(look.value().exposure, 2);
    EXPECT_EQ(look.floor().roughness, 0.3f);

    // Two requests, not three: the roughness map was unset already and stays so, which is no
    // change. The colour goes to white along with the maps so that it does not tint the picture,
    // and that is the second count of imageVersion.
    look.setFloorMaps(QStringLiteral("/maps/c.png"), QStringLiteral("/maps/n.png"), std::nullopt);
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(host.imageVersion(), 2); // the white tint
    look.set(&FloorLook::tile, 2);
    EXPECT_EQ(rebuilds, 3);
    // Clearing the colour and the normal map makes two more requests, from 3 to 5. The tile goes
    // back from 2 to its default as well, but adds no request of its own.
    look.resetFloor();
    EXPECT_EQ(rebuilds, 5);
    EXPECT_EQ(look.floor(), FloorLook{.color = StudioLook::defaultFloorColor()});
}

TEST_F(LookEffectsTest, FloorMapsAndTheirReset) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    const QString color = QString::fromStdString(writeCheckerPNG(dir() / "c.png").string());
    const QString normal = QString::fromStdString(writeCheckerPNG(dir() / "n.png").string());
    const QString rough = QString::fromStdString(writeCheckerPNG(dir() / "r.png").string());

    const qint64 generation = m.rendererHost().loadGeneration();
    // Each of the three maps asks for its own rebuild, so the generation moves by 3 and not by 1.
    // The reset below clears them one by one too and brings it to 6. A single wait covers the
    // requests made in a row.
    m.look().setFloorMaps(color, normal, rough);
    EXPECT_EQ(m.look().floor().color, float3(1, 1, 1)); // at once
    EXPECT_EQ(m.rendererHost().loadGeneration() - generation, 3);
    waitForRenderer();
    // This refers into the current renderer, so it must not be read after the reset below has
    // rebuilt it. The later check asks the model for the renderer again.
    const Settings& built = m.renderer()->settings();
    EXPECT_EQ(built.floorTexture, color.toStdString());
    EXPECT_EQ(built.floorNormalTexture, normal.toStdString());
    EXPECT_EQ(built.floorRoughTexture, rough.toStdString());

    m.look().resetFloor();
    EXPECT_EQ(m.rendererHost().loadGeneration() - generation, 6);
    waitForRenderer();
    EXPECT_FALSE(m.renderer()->settings().floorTexture);

    // Without maps a reset rebuilds nothing and updates the floor's look twice.
    const qint64 image = m.rendererHost().imageVersion(), again = m.rendererHost().loadGeneration();
    m.look().resetFloor();
    EXPECT_EQ(m.rendererHost().loadGeneration(), again);
    // One count for the colour and one for the roughness, although both already had their default
    // values: these two are written without a comparison.
    EXPECT_EQ(m.rendererHost().imageVersion() - image, 2);
    EXPECT_EQ(m.look().floor().color, StudioLook::defaultFloorColor());
    EXPECT_EQ(m.look().floor().roughness, 0.9f);
}

TEST_F(LookEffectsTest, SelectionRules) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"));
    const QUuid a = m.items()[0].id, b = m.items()[1].id;
    // Adding a light also selects it, and this takes the selection away from the product that was
    // added last.
    m.addLight(StudioLight::Kind::point);
    const QUuid light = m.lights().first().id;
    EXPECT_EQ(m.selectedLight(), light);
    EXPECT_FALSE(m.selection());

    // A product clears the light.
    m.setSelection(a);
    EXPECT_FALSE(m.selectedLight());
    EXPECT_EQ(m.selectedIDs(), QSet<QUuid>{a});

    // The same product again keeps node and material but collapses the group.
    m.setSelectedNode(2);
    m.setSelectedMaterial(1);
    m.select({a, b}, false);
    // The primary product is one of the group, so picking it here leaves both in selectedIDs.
    // setSelection with the same product does not: it reduces the group to that product.
    m.makePrimary(a);
    EXPECT_EQ(m.selectedIDs(), (QSet<QUuid>{a, b}));
    m.setSelection(a);
    EXPECT_EQ(m.selectedIDs(), QSet<QUuid>{a});

    m.setSelectedNode(2);
    m.setSelectedMaterial(1);
    // Node and material are indices within one product and would point at something else in
    // another, so choosing b has to clear them.
    m.setSelection(b);
    EXPECT_FALSE(m.selectedNode() || m.selectedMaterial());

    // A light clears the product, its node, its material and the group.
    m.setSelectedMaterial(0);
    m.select({a, b}, true);
    m.setSelectedLight(light);
    EXPECT_FALSE(m.selection() || m.selectedMaterial());
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    // Letting go of the light does not bring back the product that was selected before it.
    m.setSelectedLight(std::nullopt);
    EXPECT_FALSE(m.selection());

    // The sky image shows when the backdrop is the sky and skyBehind is set as well. With a white
    // backdrop skyBehind stays true but has no say.
    EXPECT_FALSE(m.showsSkyImage());
    m.look().set(&ShotLook::skyBehind, true);
    EXPECT_TRUE(m.showsSkyImage());
    m.look().set(&ShotLook::backdrop, Backdrop::white);
    EXPECT_FALSE(m.showsSkyImage());
}

TEST_F(LookEffectsTest, AWholeLookStartsThePictureOnceAndReadsBackAsItWasSet) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.addShot();
    const Shot shot = m.shotList().shots().first();

    // Taken after the shot was stored, so the shot keeps the look from before these values. The
    // sky is the current one, which is why setting this look needs no rebuild.
    const ShotLook look{.backdrop = Backdrop::white,
                        .skyBehind = true,
                        .backgroundColor = {0.2f, 0.3f, 0.4f},
                        .sky = m.look().sky(),
                        .skyIntensity = 0.7f,
                        .skyRotation = 30,
                        .sunAzimuth = 250,
                        .sunElevation = 12,
                        .sunIntensity = 3,
                        .sunColor = {1, 0.8f, 0.6f},
                        .sunSoftness = 4,
                        .exposure = 1.4f,
                        .lights = {StudioLight::make(StudioLight::Kind::area, {0, 0.5f, 0}, 0.5f)}};
    ShotLook otherSky = look;
    otherSky.sky = m.look().skies()[1];
    LightLook softbox = LightLook::all()[0];
    // Without a sky the preset leaves the current one alone, so this row changes sun and lights
    // and asks for no new renderer.
    softbox.sky.reset();

    struct Row {
        const char* apply;
        std::function<void()> act;
        bool rebuild;                  // a new sky asks for a new renderer
        std::optional<ShotLook> reads; // what currentLook gives back, where the whole look was given
    };
    // The order decides which rows rebuild. The third row moves to another sky, so going to the
    // shot has to change it back and rebuilds again. The second row checks that an unchanged look
    // still starts the picture once.
    const Row rows[] = {
        {"a look", [&] { m.setLook(look); }, false, look},
        {"the same look again", [&] { m.setLook(look); }, false, look},
        {"a look with another sky", [&] { m.setLook(otherSky); }, true, otherSky},
        {"a shot", [&] { m.goTo(shot); }, true, shot.look},
        {"a lighting preset", [&] { m.applyLook(softbox); }, false, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.apply);
        Renderer& live = *m.renderer();
        live.settings().exposure = -1; // a mark only the look's write overwrites
        const qint64 image = m.rendererHost().imageVersion(), generation = m.rendererHost().loadGeneration();
        r.act();
        // A look touches many properties that would count one by one when set singly. Set as a
        // whole they must add up to a single restart, in the rows with a rebuild too.
        EXPECT_EQ(m.rendererHost().imageVersion() - image, 1);
        EXPECT_EQ(m.rendererHost().loadGeneration() != generation, r.rebuild);
        if (r.reads) {
            EXPECT_EQ(m.currentLook(), *r.reads);
        }
        // The live renderer holds the whole look at once.
        Settings wanted;
        // Fills fresh settings from the model, which now holds the new look, and compares them
        // with what the live renderer was given. In the rows with a rebuild this is still the old
        // renderer, so the look has to reach it before the new one is ready.
        m.fill(wanted);
        EXPECT_EQ(live.settings().exposure, wanted.exposure);
        EXPECT_EQ(live.settings().sunDirection, wanted.sunDirection);
        EXPECT_EQ(live.settings().sunColor, wanted.sunColor);
        EXPECT_EQ(live.settings().envIntensity, wanted.envIntensity);
        EXPECT_EQ(live.settings().background, wanted.background);
        EXPECT_EQ(live.settings().floorCatcher, floorIsCatcher(m.look().value().backdrop));
        // The model keeps lights in their editable form and the renderer as GPU records, so they
        // are converted before the comparison, in the same order.
        std::vector<GPULight> lights;
        for (const StudioLight& light : m.lights()) lights.push_back(light.gpu());
        EXPECT_EQ(live.settings().rig.lights, lights);
        if (r.rebuild) waitForRenderer();
    }
    // The preset came last but had no sky, so the sky is still the one the shot brought back.
    EXPECT_EQ(m.look().sky(), shot.look.sky);
    EXPECT_EQ(m.lights().size(), 2); // the preset's softboxes
}
