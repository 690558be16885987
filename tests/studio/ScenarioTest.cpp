// A session as a user has it: two products, a group turn, a duplicate, a lighting look, a shot,
// a material from the shelf, a drop to the floor, then the history walked back and forth.
#include "RendererTestAccess.h"
#include "StudioTestSupport.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

class ScenarioTest : public StudioTest {};

void expectNear(float3 actual, float3 expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
}

GPUMaterial liveMaterial(const Renderer& r, int index) {
    return static_cast<const GPUMaterial*>(RendererTestAccess::materialBuffer(r).contents())[index];
}

} // namespace

TEST_F(ScenarioTest, BuildASceneThenWalkTheHistory) {
    StudioModel& m = makeModel();

    // Two products: the second stands beside the first.
    addAndWait(box("chair.glb"));
    addAndWait(box("stool.glb", {-0.3f, 0, -0.3f}, {0.3f, 0.6f, 0.3f}));
    ASSERT_EQ(m.items().size(), 2);
    expectNear(m.items()[0].position, {0, 0, 0}, "first");
    expectNear(m.items()[1].position, {1.0f, 0, 0}, "second: 0.5 + 0.3 + 0.2");
    EXPECT_EQ(m.selection(), m.items()[1].id);
    const QUuid chair = m.items()[0].id, stool = m.items()[1].id;

    // Turn the group 90° in several field changes: one undo step.
    m.selectAll();
    expectNear(m.selectionPivot(), {0.4f, 0, 0}, "pivot");
    for (float degrees : {30.0f, 60.0f, 90.0f}) m.setGroupTurn(degrees);
    m.endGroupField();
    expectNear(m.items()[0].position, {0.4f, 0, 0.4f}, "chair turned");
    expectNear(m.items()[1].position, {0.4f, 0, -0.6f}, "stool turned");
    EXPECT_EQ(m.items()[0].rotation, 90);
    EXPECT_EQ(m.groupTurn(), 0);
    const auto [turnedMin, turnedMax] = m.renderer()->worldBounds(0);
    EXPECT_NEAR((turnedMin.z + turnedMax.z) / 2, 0.4f, 1e-4f); // the renderer moved with it

    // Duplicate the group: the copies go to the end, 1.2 m along x, and become the selection.
    m.duplicateSelected();
    waitForRenderer();
    ASSERT_EQ(m.items().size(), 4);
    expectNear(m.items()[2].position, {1.6f, 0, 0.4f}, "copy of the chair");
    expectNear(m.items()[3].position, {1.6f, 0, -0.6f}, "copy of the stool");
    EXPECT_EQ(m.selectedIDs(), (QSet<QUuid>{m.items()[2].id, m.items()[3].id}));
    EXPECT_EQ(m.selection(), m.items()[3].id);

    // A light, then "Overcast": its lights change is one undo step.
    m.addLight(StudioLight::Kind::area);
    ASSERT_EQ(m.lights().size(), 1);
    const LightLook& overcast = LightLook::all()[3];
    ASSERT_EQ(overcast.name, "Overcast");
    m.applyLook(overcast);
    EXPECT_TRUE(m.lights().isEmpty());
    EXPECT_FALSE(m.selectedLight());
    EXPECT_EQ(m.look().value().sunIntensity, 0);
    EXPECT_EQ(m.look().value().skyIntensity, 1.6f);
    EXPECT_EQ(m.look().sky()->name, "Partly cloudy sky");
    waitForRenderer();

    // A shot.
    m.addShot();
    ASSERT_EQ(m.shotList().shots().size(), 1);
    EXPECT_EQ(m.shotList().shots()[0].name, QString::fromUtf8("1 \u00B7 Shot"));
    EXPECT_EQ(m.shotList().currentShot(), m.shotList().shots()[0].id);
    EXPECT_FALSE(m.currentShotModified());

    // "Gold" from the shelf, dropped on the chair's material.
    const int chairMaterial = int(m.renderer()->objects()[0].materialStart);
    EXPECT_FALSE(m.applyShelf(StudioModel::materialLinkForPreset("Gold"), StudioModel::Hit{0, chairMaterial}));
    EXPECT_EQ(m.selection(), chair);
    EXPECT_EQ(m.selectedMaterial(), 0);
    EXPECT_EQ(m.items()[0].materials.value(0), MaterialEdit::presets()[3].edit);
    EXPECT_EQ(liveMaterial(*m.renderer(), chairMaterial).p2.y, 0.15f);
    EXPECT_EQ(liveMaterial(*m.renderer(), chairMaterial).baseColor.xyz(), *MaterialEdit::presets()[3].edit.color);

    // Lift both originals, then drop them to the floor: two steps.
    m.select({chair, stool}, false);
    m.edit(chair, [](SceneItem& i) { i.position.y = 0.5f; });
    m.edit(stool, [](SceneItem& i) { i.position.y = 0.8f; });
    m.endEdit();
    m.dropToFloor();
    EXPECT_EQ(m.items()[0].position.y, 0);
    EXPECT_EQ(m.items()[1].position.y, 0);

    // Walk back. Equal keys: in place, the renderer stays; different keys: a reload.
    const auto inPlace = [&](const std::function<void()>& step, const char* what) {
        Renderer* before = m.renderer();
        const qint64 versions = m.rendererHost().rendererVersion(), generation = m.rendererHost().loadGeneration();
        step();
        EXPECT_EQ(m.renderer(), before) << what;
        EXPECT_EQ(m.rendererHost().rendererVersion(), versions) << what;
        EXPECT_EQ(m.rendererHost().loadGeneration(), generation) << what;
    };
    const auto throughReload = [&](const std::function<void()>& step, const char* what) {
        const qint64 versions = m.rendererHost().rendererVersion(), generation = m.rendererHost().loadGeneration();
        step();
        EXPECT_NE(m.rendererHost().loadGeneration(), generation) << what;
        waitForRenderer();
        EXPECT_EQ(m.rendererHost().rendererVersion(), versions + 1) << what;
    };

    inPlace([&] { m.undo(); }, "undo the drop");
    EXPECT_EQ(m.items()[0].position.y, 0.5f);
    const auto [liftedMin, liftedMax] = m.renderer()->worldBounds(0);
    EXPECT_NEAR(liftedMin.y, 0.5f, 1e-5f);
    inPlace([&] { m.undo(); }, "undo the lift");
    EXPECT_EQ(m.items()[1].position.y, 0);

    throughReload([&] { m.undo(); }, "undo the first edit of a material");
    EXPECT_TRUE(m.items()[0].materials.isEmpty());
    EXPECT_NE(liveMaterial(*m.renderer(), chairMaterial).p2.y, 0.15f);
    throughReload([&] { m.redo(); }, "redo it");
    EXPECT_EQ(liveMaterial(*m.renderer(), chairMaterial).p2.y, 0.15f);
    throughReload([&] { m.undo(); }, "and undo it again");

    inPlace([&] { m.undo(); }, "undo the look's lights");
    EXPECT_EQ(m.lights().size(), 1);
    EXPECT_EQ(m.look().value().sunIntensity, 0); // the sun and sky are outside the history
    EXPECT_EQ(m.look().sky()->name, "Partly cloudy sky");
    inPlace([&] { m.undo(); }, "undo the light");
    EXPECT_TRUE(m.lights().isEmpty());

    throughReload([&] { m.undo(); }, "undo the duplicate");
    EXPECT_EQ(m.items().size(), 2);

    inPlace([&] { m.undo(); }, "undo the turn");
    expectNear(m.items()[0].position, {0, 0, 0}, "chair back");
    expectNear(m.items()[1].position, {1, 0, 0}, "stool back");
    EXPECT_EQ(m.items()[1].rotation, 0);
    inPlace([&] { m.redo(); }, "redo the turn");
    expectNear(m.items()[1].position, {0.4f, 0, -0.6f}, "stool turned again");
    const auto [redoneMin, redoneMax] = m.renderer()->worldBounds(1);
    EXPECT_NEAR((redoneMin.z + redoneMax.z) / 2, -0.6f, 1e-4f);
    EXPECT_TRUE(m.undoHistory().canRedo());

    // A new change drops what could have been redone.
    m.setSelection(chair);
    m.edit(chair, [](SceneItem& i) { i.scale = 0; });
    m.endEdit();
    EXPECT_EQ(m.items()[0].scale, 0.01f);
    EXPECT_FALSE(m.undoHistory().canRedo());
}

TEST_F(ScenarioTest, AnUntouchedNewSceneStaysClean) {
    StudioModel& m = makeModel();
    int fingerprints = 0;
    FingerprintAnswers documents;
    documents.bytes = [&](const StudioModel& s) -> std::optional<QByteArray> {
        ++fingerprints;
        // The scene's lights and sun stand in for the document's bytes here.
        return QByteArray::number(s.lights().size()) + ':' + QByteArray::number(s.look().value().sunAzimuth);
    };
    m.setSceneFingerprint(&documents);
    m.newScene();
    EXPECT_FALSE(m.document().isDirty());
    EXPECT_FALSE(m.document().documentURL());
    EXPECT_FALSE(m.undoHistory().canUndo() || m.undoHistory().canRedo());
    EXPECT_TRUE(m.document().savedFingerprint());

    // Only the look changed: an unsaved empty scene never asks to be saved.
    m.look().set(&ShotLook::sunAzimuth, 20);
    m.updateDirty();
    EXPECT_FALSE(m.document().isDirty());

    m.addLight(StudioLight::Kind::spot);
    m.updateDirty();
    EXPECT_TRUE(m.document().isDirty());
    m.markClean();
    EXPECT_FALSE(m.document().isDirty());
    m.updateDirty();
    EXPECT_FALSE(m.document().isDirty());
    EXPECT_GT(fingerprints, 0);

    // Without the documents' fingerprint nothing counts as a change once a document is open.
    m.setSceneFingerprint(nullptr);
    m.document().setDocumentURL(QUrl::fromLocalFile("/scenes/a.kestrava"));
    m.updateDirty();
    EXPECT_TRUE(m.document().isDirty()); // a saved fingerprint and none now differ
}

// Saving or opening makes the package the document and the scene clean; a recovered scene keeps
// its document but counts as unsaved, unless it is an untouched scene that never had one.
TEST_F(ScenarioTest, TheDocumentAndItsSavedStateGoTogether) {
    StudioModel& m = makeModel();
    FingerprintAnswers documents;
    documents.bytes = [](const StudioModel& s) -> std::optional<QByteArray> {
        return QByteArray::number(s.look().value().exposure);
    };
    m.setSceneFingerprint(&documents);
    const QUrl package = QUrl::fromLocalFile("/scenes/a.kestrava");
    struct Row {
        const char* how;
        std::function<void()> act;
        std::optional<QUrl> document;
        bool dirty;
    };
    const Row rows[] = {
        {"saved", [&] { m.setDocument(package); }, package, false},
        {"recovered with its document", [&] { m.recoverDocument(package); }, package, true},
        {"saved again", [&] { m.setDocument(package); }, package, false},
        {"recovered, never saved and untouched", [&] { m.recoverDocument(std::nullopt); }, std::nullopt, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how);
        r.act();
        EXPECT_EQ(m.document().documentURL(), r.document);
        EXPECT_EQ(m.document().isDirty(), r.dirty);
        EXPECT_EQ(m.document().savedFingerprint().has_value(), !r.dirty && r.document);
    }
}
