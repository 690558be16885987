// Where the studio does the sound thing: products matched to renderer objects by id, every
// configured product's picks restored, every floor map rebuilt, unreadable skies refused, no NaN
// centres, overlapping work kept visible, a shot that matches itself when gone to, and every
// angle held within its turn.
#include "RendererTestAccess.h"
#include "StudioTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class SoundFormsTest : public StudioTest {};

class Document : public ConfiguratorDocument {
public:
    QString title() const override { return QStringLiteral("Sofa"); }
};

bool finite(float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

TEST_F(SoundFormsTest, EditsReachTheRendererObjectOfTheirProduct) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"));
    const QUuid a = m.items()[0].id, b = m.items()[1].id;
    const auto [aMin, aMax] = m.renderer()->worldBounds(0);

    // Removing the first product asks for a new renderer; until it is there the live one still
    // holds both, and the remaining product is its second object, not its first.
    m.setSelection(a);
    m.removeSelected();
    ASSERT_EQ(m.items().size(), 1);
    ASSERT_EQ(m.rendererHost().itemIDs(), (QList<QUuid>{a, b}));
    EXPECT_EQ(m.rendererHost().indexOf(b), 1);
    EXPECT_EQ(m.rendererHost().indexOf(a), 0);
    m.edit(b, [](SceneItem& i) { i.position.z = 3; });
    m.endEdit();
    EXPECT_EQ(m.renderer()->worldBounds(0).first.z, aMin.z); // the removed product did not move
    EXPECT_NEAR(m.renderer()->worldBounds(1).first.z, 2.5f, 1e-5f);

    m.setSelection(b);
    m.setSelectedMaterial(0);
    m.editMaterial([](MaterialEdit& e) { e.color = float3(0, 1, 0); });
    m.endEdit();
    const auto* live = static_cast<const GPUMaterial*>(RendererTestAccess::materialBuffer(*m.renderer()).contents());
    EXPECT_EQ(live[m.renderer()->objects()[1].materialStart].baseColor.y, 1);
    EXPECT_EQ(live[m.renderer()->objects()[0].materialStart].baseColor.y, 0.5f);
    EXPECT_EQ(m.selectedMaterials().size(), 1);
    waitForRenderer();
    EXPECT_EQ(m.rendererHost().itemIDs(), QList<QUuid>{b});
    EXPECT_FALSE(m.rendererHost().indexOf(a));
    // The new renderer was asked for before the move; it still shows the product where it is now.
    EXPECT_NEAR(m.renderer()->worldBounds(0).first.z, 2.5f, 1e-5f);

    // A product the renderer does not have yet is skipped, not mistaken for another.
    m.duplicateSelected();
    const QUuid copy = *m.selection();
    EXPECT_FALSE(m.rendererHost().indexOf(copy));
    m.edit(copy, [](SceneItem& i) { i.position.x = 9; });
    m.endEdit();
    EXPECT_NEAR(m.renderer()->worldBounds(0).first.z, 2.5f, 1e-5f);
    EXPECT_NEAR(m.renderer()->worldBounds(0).first.x, 0.7f, 1e-5f);
    waitForRenderer();
}

TEST_F(SoundFormsTest, NoNaNCentreOrPivotForProductsTheRendererLacks) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"));
    m.setSelection(m.items()[0].id);
    m.duplicateSelected(); // the copy is selected before the renderer has it
    const QUuid copy = *m.selection();
    const StudioModel::SceneCentre centre = m.sceneCentre();
    EXPECT_TRUE(finite(centre.centre));
    EXPECT_TRUE(std::isfinite(centre.radius));
    m.select({copy, m.items()[2].id}, false);
    EXPECT_TRUE(finite(m.selectionPivot()));
    EXPECT_TRUE(std::isfinite(m.selectionRingRadius()));
    const OrbitCamera before = m.renderer()->camera();
    m.select({copy}, false);
    m.frameProduct();
    EXPECT_EQ(m.renderer()->camera(), before);
    m.addLight(StudioLight::Kind::spot);
    EXPECT_TRUE(finite(m.lights().first().position));
    waitForRenderer();
}

TEST_F(SoundFormsTest, AShotLookRestoresEveryConfiguredProductsPicks) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"));
    const auto document = std::make_shared<Document>();
    QList<SceneItem> items = m.items();
    for (SceneItem& item : items) item.configured = ConfiguredState{document, {{"fabric", {"velvet"}}}, {}};
    m.setItems(items);
    // Effective picks: the colour defaults to "grey" when nothing is picked.
    ChoicesAnswers configurator;
    configurator.effective = [](const ConfiguredState& s) {
        Picks p = s.selections;
        if (!p.contains("colour")) p["colour"] = {"grey"};
        return p;
    };
    QList<QList<ConfiguredUpdate>> calls;
    configurator.update = [&](QList<ConfiguredUpdate> updates, bool undoable) {
        EXPECT_FALSE(undoable);
        calls.append(updates);
    };
    m.setConfiguredChoices(&configurator);

    m.addShot();
    Shot shot = m.shotList().shots().first();
    EXPECT_EQ(shot.look.selections.value(items[0].id).value("colour"), QStringList{"grey"});
    EXPECT_FALSE(m.currentShotModified());
    // Picks that resolve to the same effective picks are the same look.
    shot.look.selections[items[0].id] = {{"fabric", {"velvet"}}};
    for (SceneItem& item : items) item.configured->selections = {{"fabric", {"linen"}}};
    m.setItems(items);
    EXPECT_TRUE(m.currentShotModified());

    m.goTo(shot);
    ASSERT_EQ(calls.size(), 1);
    ASSERT_EQ(calls[0].size(), 2);
    for (const ConfiguredUpdate& update : calls[0]) {
        EXPECT_EQ(update.state.selections.value("fabric"), QStringList{"velvet"});
        EXPECT_EQ(update.state.config, document);
    }
}

TEST_F(SoundFormsTest, EveryFloorMapRebuilds) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    const QString rough = QString::fromStdString(writeCheckerPNG(dir() / "rough.png").string());
    m.look().set(&FloorLook::roughTexture, rough);
    EXPECT_TRUE(m.rendererHost().loading());
    waitForRenderer();
    EXPECT_EQ(m.renderer()->settings().floorRoughTexture, rough.toStdString());
    m.look().set(&FloorLook::roughTexture, std::nullopt);
    waitForRenderer();
    EXPECT_FALSE(m.renderer()->settings().floorRoughTexture);
}

TEST_F(SoundFormsTest, AnUnreadableSkyIsRefusedAndTheSceneGoesOn) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    const Sky before = *m.look().sky();
    const QString damaged = QString::fromStdString((dir() / "damaged.hdr").string());
    QFile source(QString::fromStdString(asset("skies/venice_sunset_1k.hdr")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    QFile cut(damaged);
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(source.read(source.size() / 2)); // the scanlines stop halfway
    cut.close();

    // What the header shows is refused at once; the rest shows when the sky is decoded, off the
    // main thread, and that sky is taken back.
    const QString notHDR = QString::fromStdString((dir() / "notes.hdr").string());
    QFile notes(notHDR);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("shopping list\n");
    notes.close();
    const qint64 generation = m.rendererHost().loadGeneration();
    for (const Sky& refused : {Sky{"missing", "/nowhere/sky.hdr"}, Sky{"notes", notHDR}}) {
        m.chooseSky(refused);
        ASSERT_TRUE(m.error());
        EXPECT_TRUE(m.error()->startsWith("Could not open " + QFileInfo(refused.path).fileName() + ": "))
            << m.error()->toStdString();
        EXPECT_EQ(*m.look().sky(), before);
        EXPECT_EQ(m.rendererHost().loadGeneration(), generation);
    }
    m.addSky(Sky{"damaged", damaged});
    ASSERT_TRUE(waitUntil([&] { return m.error() && m.error()->startsWith("Could not open damaged.hdr: "); }))
        << m.error().value_or("no error").toStdString();
    EXPECT_EQ(*m.look().sky(), before);
    EXPECT_EQ(m.look().hdrPath(), before.path);
    EXPECT_FALSE(m.look().skies().contains(Sky{"damaged", damaged}));
    m.chooseSky(Sky{"damaged", damaged}); // chosen again, say from a shot
    ASSERT_TRUE(waitUntil([&] { return *m.look().sky() == before; }));
    EXPECT_TRUE(m.error()->startsWith("Could not open damaged.hdr: ")) << m.error()->toStdString();

    // The scene still rebuilds with the sky it has.
    m.setError(std::nullopt);
    addAndWait(box("b.glb"));
    EXPECT_EQ(m.renderer()->settings().hdr, before.path.toStdString());
}

TEST_F(SoundFormsTest, LoadingStaysOnWhileAnyWorkRuns) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.rendererHost().beginLoading(); // a configurator update, say
    m.reload(true);
    const qint64 versions = m.rendererHost().rendererVersion();
    ASSERT_TRUE(waitUntil([&] { return m.rendererHost().rendererVersion() == versions + 1; }));
    EXPECT_TRUE(m.rendererHost().loading()); // the rebuild ended, the other work did not
    m.rendererHost().endLoading();
    EXPECT_FALSE(m.rendererHost().loading());

    // Two products read at once: the first read to end leaves the flag to the other.
    int falls = 0;
    QObject::connect(&m.rendererHost(), &RendererHost::loadingChanged, &m,
                     [&] { falls += m.rendererHost().loading() ? 0 : 1; });
    m.add(box("b.glb"), false);
    m.add(box("c.glb"), false);
    ASSERT_TRUE(waitUntil([&] { return m.items().size() == 3 && !m.rendererHost().loading(); }));
    waitForRenderer();
    EXPECT_EQ(falls, 1);
}

TEST_F(SoundFormsTest, AShotMatchesItselfWhenGoneTo) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.renderer()->camera().fovDeg = 28.8f; // a field of view whose lens round trip is not exact
    m.addShot();
    const Shot shot = m.shotList().shots().first();
    m.renderer()->camera().azimuthDeg += 10;
    m.setFocal(80);
    m.refreshShotStatus();
    EXPECT_TRUE(m.shotStatus()->modified());
    m.goTo(shot);
    EXPECT_EQ(m.renderer()->camera(), shot.camera);
    EXPECT_NEAR(m.focal(), 46.74f, 0.01f);
    m.refreshShotStatus();
    EXPECT_FALSE(m.shotStatus()->modified());
}

// Every angle the model is given, by whatever operation, is held within the turn its field shows
// before anything is computed from it: the look's sky turn and sun direction from 0 to 360, every
// other angle from −360 to 360, each the same direction. 3e38 degrees would be infinite radians.
TEST_F(SoundFormsTest, EveryAngleTheModelIsGivenIsHeldWithinItsTurn) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.addLight(StudioLight::Kind::spot);
    m.endEdit();
    const QUuid product = m.items().first().id, light = m.lights().first().id;
    const auto lookWith = [&](float ShotLook::*field, float degrees) {
        ShotLook look = m.currentLook();
        look.*field = degrees;
        return look;
    };
    struct Entry {
        const char* what;
        bool fromZero;
        std::function<void(float)> give;
        std::function<float()> held;
    };
    const Entry entries[] = {
        {"the sky's turn, set", true, [&](float v) { m.look().set(&ShotLook::skyRotation, v); },
         [&] { return m.look().value().skyRotation; }},
        {"the sun's direction, set", true, [&](float v) { m.look().set(&ShotLook::sunAzimuth, v); },
         [&] { return m.look().value().sunAzimuth; }},
        {"the sun's height, set", false, [&](float v) { m.look().set(&ShotLook::sunElevation, v); },
         [&] { return m.look().value().sunElevation; }},
        {"the sky's turn of a whole look", true, [&](float v) { m.setLook(lookWith(&ShotLook::skyRotation, v)); },
         [&] { return m.look().value().skyRotation; }},
        {"a product's turn, edited", false,
         [&](float v) {
             m.edit(product, [v](SceneItem& item) { item.rotation = v; });
             m.endEdit();
         },
         [&] { return m.items().first().rotation; }},
        {"the group's turn", false,
         [&](float v) {
             m.edit(product, [](SceneItem& item) { item.rotation = 0; });
             m.selectAll();
             m.setGroupTurn(v);
         },
         [&] {
             EXPECT_EQ(m.items().first().rotation, m.groupTurn());
             m.endGroupField();
             return m.items().first().rotation;
         }},
        {"a light's aim turn, edited", false,
         [&](float v) {
             m.editLight(light, [v](StudioLight& l) { l.aimTurn = v; });
             m.endEdit();
         },
         [&] { return m.lights().first().aimTurn; }},
        {"a light's aim tilt, edited", false,
         [&](float v) {
             m.editLight(light, [v](StudioLight& l) { l.aimTilt = v; });
             m.endEdit();
         },
         [&] { return m.lights().first().aimTilt; }},
        {"a shot's look, stored", true,
         [&](float v) {
             Shot shot;
             shot.look = lookWith(&ShotLook::skyRotation, v);
             m.shotList().setShots({shot});
         },
         [&] { return m.shotList().shots().first().look.skyRotation; }},
        {"a shot's camera, stored", false,
         [&](float v) {
             Shot shot;
             shot.camera = m.renderer()->camera();
             shot.camera.azimuthDeg = v;
             m.shotList().setShots({shot});
         },
         [&] { return m.shotList().shots().first().camera.azimuthDeg; }},
    };
    const struct {
        float given, fromZero, eitherWay;
    } values[] = {{3e38f, 152, 152}, {-3e38f, 208, -152}, {1e30f, 120, 120}, {-30, 330, -30}};
    for (const Entry& entry : entries)
        for (const auto& value : values) {
            SCOPED_TRACE(std::string(entry.what) + " " + std::to_string(value.given));
            entry.give(value.given);
            EXPECT_EQ(entry.held(), entry.fromZero ? value.fromZero : value.eitherWay);
            // The live renderer takes the held look: its sky's turn and sun are numbers.
            EXPECT_TRUE(std::isfinite(radians(m.renderer()->settings().envRotationDeg)));
            EXPECT_TRUE(finite(*m.renderer()->settings().sunDirection));
        }
}
