// The scene as a whole: its name and centre, removing and duplicating, restoring a document's
// state, and the history's limits and files.
#include "StudioTestSupport.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Drives a StudioModel through whole-scene operations and checks the items, lights, look and
// history they leave behind. Tests that use addAndWait have a real renderer, so they call
// waitForRenderer after a change of products or a restore before going on. The others place items
// through setItems with made-up paths and look only at the model's own state. Undo is checked by
// what comes back and by how many steps it takes.
class SceneContentsTest : public StudioTest {};

} // namespace

TEST_F(SceneContentsTest, NamesOfScenes) {
    StudioModel& m = makeModel();
    EXPECT_EQ(m.sceneName(), "Untitled scene");
    SceneItem chair;
    chair.url = QUrl::fromLocalFile("/p/Chair.glb");
    m.setItems({chair});
    EXPECT_EQ(m.sceneName(), "Chair");
    m.setItems({chair, chair, chair});
    // The first item gives the name and the rest are only counted: three items make "Chair" plus
    // 2.
    EXPECT_EQ(m.sceneName(), "Chair + 2");
    EXPECT_EQ(m.sceneCentre().radius, 0.5f);
}

TEST_F(SceneContentsTest, RemovingAndDuplicatingLightsAndProducts) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}));
    m.setSelection(m.items()[0].id);
    m.duplicateSelected(); // one product: right after its source, 1.2 m along
    ASSERT_EQ(m.items().size(), 3);
    EXPECT_NEAR(m.items()[1].position.x, 1.2f, 1e-6f);
    EXPECT_EQ(m.selectedIDs(), QSet<QUuid>{m.items()[1].id});
    EXPECT_EQ(m.items()[1].name(), m.items()[0].name());
    waitForRenderer();

    m.addLight(StudioLight::Kind::spot);
    // Held by value, because duplicating changes the list it came from.
    const StudioLight light = m.lights().first();
    m.duplicateSelected();
    ASSERT_EQ(m.lights().size(), 2);
    EXPECT_EQ(m.lights()[1].position.x, light.position.x + 0.5f);
    EXPECT_EQ(m.selectedLight(), m.lights()[1].id);
    EXPECT_FALSE(m.selection());

    // Read once the duplicate's reload has finished, so a later difference can only come from the
    // removals below.
    const qint64 generation = m.rendererHost().loadGeneration();
    m.removeSelected(); // a light goes without a rebuild
    EXPECT_EQ(m.lights().size(), 1);
    EXPECT_FALSE(m.selectedLight());
    EXPECT_EQ(m.rendererHost().loadGeneration(), generation);

    m.removeSelected(); // nothing selected: nothing happens, no undo step
    // The copy was inserted at index 1, which pushed b.glb to index 2; these two are the
    // originals, and the copy is what remains.
    m.select({m.items()[0].id, m.items()[2].id}, false);
    m.removeSelected();
    EXPECT_EQ(m.items().size(), 1);
    EXPECT_FALSE(m.selection());
    EXPECT_NE(m.rendererHost().loadGeneration(), generation);
    waitForRenderer();

    m.undo();
    EXPECT_EQ(m.items().size(), 3);
    waitForRenderer();
    // This second undo reaches the light's removal, 1 back to 2. Had the removal with nothing
    // selected recorded a step, it would be used up here and the count would stay 1.
    m.undo();
    EXPECT_EQ(m.lights().size(), 2);
}

TEST_F(SceneContentsTest, RestoreReplacesTheSceneAndAddsItsSky) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    const Sky before = *m.look().sky();
    ShotLook look;
    look.sunAzimuth = 200;
    look.backdrop = Backdrop::white;
    const QList<SceneItem> items = m.items();
    m.restore(items, {StudioLight::make(StudioLight::Kind::point, {0, 0, 0}, 1)}, look, std::nullopt, 50.0f, {},
              std::nullopt);
    EXPECT_EQ(*m.look().sky(), before); // a look without a sky keeps the current one
    EXPECT_EQ(m.look().value().sunAzimuth, 200);
    EXPECT_EQ(m.focal(), 50);
    EXPECT_FALSE(m.undoHistory().canUndo());
    waitForRenderer();
    EXPECT_EQ(m.renderer()->settings().background, 2u);
    EXPECT_EQ(m.renderer()->settings().rig.lights.size(), 1u);

    look.sky = Sky{"Mine", QString::fromStdString(asset("skies/studio_small_09.hdr"))};
    m.restore(items, {}, look, std::nullopt, std::nullopt, {}, std::nullopt);
    EXPECT_EQ(m.look().sky(), look.sky);
    EXPECT_TRUE(m.look().skies().contains(*look.sky));
    EXPECT_EQ(m.look().hdrPath(), look.sky->path);
    waitForRenderer();
}

TEST_F(SceneContentsTest, HistoryLimitAndItsFiles) {
    StudioModel& m = makeModel();
    SceneItem item;
    item.url = QUrl::fromLocalFile("/p/Chair.glb");
    item.materials[0].baseTexture = "/t/base.png";
    m.setItems({item});
    // One checkpoint more than the history holds, so the loop below runs out after 100 undos, not
    // 101.
    for (int i = 0; i < 101; ++i) m.checkpoint();
    int steps = 0;
    while (m.undoHistory().canUndo()) {
        m.undo();
        ++steps;
    }
    EXPECT_EQ(steps, 100);
    EXPECT_TRUE(m.undoHistory().canRedo());
    m.look().set(&FloorLook::texture, "/t/floor.png");
    // Compared as a set, so a path shared by many steps counts once and order does not matter.
    EXPECT_EQ(m.undoFilePaths(), (QSet<QString>{"/t/floor.png", "/p/Chair.glb", "/t/base.png"}));
    m.newScene();
    EXPECT_FALSE(m.undoHistory().canUndo() || m.undoHistory().canRedo());
    EXPECT_FALSE(m.look().floor().texture);
    EXPECT_TRUE(m.undoFilePaths().isEmpty());
}
