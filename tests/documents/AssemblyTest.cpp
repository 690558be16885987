// The studio model as a scene file: how files are referred to and copied, what an empty scene
// writes, and what the fingerprint follows.
#include "DocumentTestSupport.h"
#include "ReferenceFiles.h"
#include "documents/FileWriter.h"
#include "documents/SceneFileError.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

class AssemblyTest : public DocumentTest {};

} // namespace

TEST_F(AssemblyTest, CopiesGetNamesThatNeverCollide) {
    const auto source = [&](const std::string& relative, const QByteArray& bytes) {
        writeAll(dir() / "outside" / relative, bytes);
        return qpath(dir() / "outside" / relative);
    };
    const std::filesystem::path package = dir() / "Scene.kestrava";
    writeAll(package / "files/stale.png", "left by an earlier save");
    writeAll(package / "files/inside.png", "already in the package");
    FileWriter writer(qpath(package), {{QStringLiteral("/elsewhere/wood.png"), QStringLiteral("files/wood.png")}});

    struct Case {
        QString path;
        QString expected;
    };
    const std::vector<Case> cases = {
        {source("a/oak.png", "a"), "files/oak.png"},
        {source("b/oak.png", "b"), "files/oak 2.png"},
        {source("c/oak.png", "c"), "files/oak 3.png"},
        {qpath(dir() / "outside/a/oak.png"), "files/oak.png"}, // the same file twice: one copy
        {source("LICENSE", "l1"), "files/LICENSE"},
        {source("d/LICENSE", "l2"), "files/LICENSE 2"},  // no extension, no dot
        {source("wood.png", "w"), "files/wood 2.png"},   // the name is another source's copy
        {source("stale.png", "s"), "files/stale 2.png"}, // a file of the package has the name
        {qpath(package / "files/inside.png"), "files/inside.png"},
        {qpath(package / "files/../files/inside.png"), "files/inside.png"},
    };
    for (const Case& c : cases) {
        const FileRef ref = writer.ref(c.path);
        EXPECT_EQ(ref, (FileRef{{}, c.expected, {}})) << c.path.toStdString();
    }
    EXPECT_EQ(readAll(package / "files/oak 2.png"), "b");
    EXPECT_EQ(readAll(package / "files/LICENSE 2"), "l2");
    EXPECT_EQ(readAll(package / "files/stale.png"), "left by an earlier save");
    EXPECT_EQ(entries(package / "files"), QStringList({"LICENSE", "LICENSE 2", "inside.png", "oak 2.png", "oak 3.png",
                                                       "oak.png", "stale 2.png", "stale.png", "wood 2.png"}));
    QStringList used = writer.used.values();
    used.sort();
    EXPECT_EQ(used, QStringList({"files/LICENSE", "files/LICENSE 2", "files/inside.png", "files/oak 2.png",
                                 "files/oak 3.png", "files/oak.png", "files/stale 2.png", "files/wood 2.png"}));
}

TEST_F(AssemblyTest, WithoutAPackageFilesAreNamedWhereTheyAre) {
    FileWriter writer(std::nullopt, {});
    const QString gone = qpath(dir() / "Downloads/../Downloads/gone.png");
    EXPECT_EQ(writer.ref(gone), (FileRef{{}, {}, qpath(dir() / "Downloads/gone.png")}));
    const QString sky = StudioResources::bundled().skyFolder + QStringLiteral("/venice_sunset_1k.hdr");
    EXPECT_EQ(writer.ref(sky), (FileRef{QStringLiteral("skies/venice_sunset_1k.hdr"), {}, {}}));
    FileWriter packaged(qpath(dir() / "Scene.kestrava"), {});
    EXPECT_EQ(packaged.ref(sky), (FileRef{QStringLiteral("skies/venice_sunset_1k.hdr"), {}, {}}));
    EXPECT_TRUE(writer.used.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir() / "Scene.kestrava"));
}

TEST_F(AssemblyTest, AFileThatIsGoneFailsWithItsPath) {
    FileWriter writer(qpath(dir() / "Scene.kestrava"), {});
    try {
        writer.ref(qpath(dir() / "Models/chair.glb"));
        FAIL() << "no error";
    } catch (const SceneFileError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("chair.glb is missing (it was at %1).").arg(qpath(dir() / "Models/chair.glb")));
    }
}

TEST_F(AssemblyTest, AnEmptySceneWritesItsListsLookFocalAndFloor) {
    StudioModel& m = makeSceneModel();
    FileWriter writer(std::nullopt, {});
    const SceneFile scene = SceneDocument::sceneFile(SceneDocument::contents(m), writer, true, false);
    EXPECT_TRUE(matchesReference(scene.encoded(), "empty-scene.json"));
}

TEST_F(AssemblyTest, TheFingerprintFollowsWhatASaveWouldKeep) {
    StudioModel& m = makeSceneModel();
    addAndWait(box("chair.glb"));
    addAndWait(box("sofa.glb"));
    const QUuid sofa = m.items().last().id;
    m.edit(sofa, [](SceneItem& i) { i.configured = ConfiguredState{configurator(sofaConfigurator), {}, {}}; });
    const auto configure = [&](const std::function<void(ConfiguredState&)>& change) {
        m.edit(sofa, [&](SceneItem& i) { change(*i.configured); });
    };
    const std::optional<QByteArray> start = SceneDocument::fingerprint(m);
    ASSERT_TRUE(start);

    struct Case {
        const char* edit;
        std::function<void()> apply;
        bool changes;
    };
    const std::vector<Case> cases = {
        {"the live camera orbits", [&] { m.renderer()->camera().azimuthDeg += 40; }, false},
        {"the program's version", [&] { QCoreApplication::setApplicationVersion("9.9"); }, false},
        {"the selection", [&] { m.setSelection(m.items().first().id); }, false},
        {"a product moves", [&] { m.edit(m.items().first().id, [](SceneItem& i) { i.position.x += 1; }); }, true},
        {"a light", [&] { m.addLight(StudioLight::Kind::spot); }, true},
        {"the sun", [&] { m.look().set(&ShotLook::sunAzimuth, m.look().value().sunAzimuth + 10); }, true},
        {"the floor", [&] { m.look().set(&FloorLook::roughness, 0.3f); }, true},
        {"the lens", [&] { m.setFocal(50); }, true},
        {"a shot", [&] { m.addShot(); }, true},
        {"which shot is current", [&] { m.shotList().setCurrentShot(std::nullopt); }, false},
        {"a material",
         [&] {
             m.setSelection(m.items().first().id);
             m.setSelectedMaterial(0);
             m.editMaterial([](MaterialEdit& e) { e.roughness = 0.2f; });
         },
         true},
        {"a configured product's picks", [&] { configure([](ConfiguredState& c) { c.selections["legs"] = {"oak"}; }); },
         true},
        {"its render picks", [&] { configure([](ConfiguredState& c) { c.bulk["fabric"] = {"linen"}; }); }, true},
        {"its document changes under the same identifier",
         [&] {
             configure([](ConfiguredState& c) {
                 c.config = configurator(QByteArray(sofaConfigurator).replace("Linen", "Hemp"));
             });
         },
         false},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> before = SceneDocument::fingerprint(m);
        c.apply();
        const std::optional<QByteArray> after = SceneDocument::fingerprint(m);
        ASSERT_TRUE(after) << c.edit;
        EXPECT_EQ(*after != *before, c.changes) << c.edit;
    }
    QCoreApplication::setApplicationVersion({});
    // A file the scene uses may disappear: the fingerprint names it all the same.
    EXPECT_TRUE(SceneDocument::fingerprint(m)->contains(qpath(dir() / "chair.glb").toUtf8()));
    std::filesystem::remove(dir() / "chair.glb");
    EXPECT_TRUE(SceneDocument::fingerprint(m));
}
