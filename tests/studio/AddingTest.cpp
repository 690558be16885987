// Products entering the studio: where they stand, converted files, primitives and stages, files
// that cannot be read, and the material variant.
#include "StudioTestSupport.h"

#include "renderer/RenderError.h"

#include <QFile>
#include <QThreadPool>

#include <fstream>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Adding is asynchronous: add() returns while the file is still being read, so the tests wait for
// the item count or the error to change before they check the outcome. A new item can be in the
// model before the renderer has finished loading it, which is why checks on the renderer need a
// further wait.
class AddingTest : public StudioTest {};

} // namespace

TEST_F(AddingTest, EachNewProductStandsBesideTheOthers) {
    StudioModel& m = makeModel();
    struct Row {
        const char* what;
        QList<std::pair<float3, float>> existing; // (position, width) of the products already there
        bool stageOnly;
        float width;
        std::optional<float3> at;
        float3 expected;
    };
    // A product goes 0.2 m to the right of the rightmost edge, measured from its own left side. In
    // the second row the edge is 0.5 and half the new width 0.3, so x = 0.5 + 0.2 + 0.3 = 1.0. In
    // the third the edge at -4.5 counts as 0, giving 0 + 0.2 + 0.5 = 0.7. Stages are left out of
    // the edge, and a drop point keeps its x and z while the product still stands at height 0.
    const Row rows[] = {
        {"an empty scene", {}, false, 1, std::nullopt, {0, 0, 0}},
        {"beside a 1 m product", {{{0, 0, 0}, 1}}, false, 0.6f, std::nullopt, {1.0f, 0, 0}},
        {"the right edge never counts below 0", {{{-5, 0, 0}, 1}}, false, 1, std::nullopt, {0.7f, 0, 0}},
        {"a scene holding only a stage", {{{0, 0, 0}, 10}}, true, 1, std::nullopt, {0, 0, 0}},
        {"a drop point", {{{0, 0, 0}, 1}}, false, 1, float3(2, 0.7f, -3), {2, 0, -3}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QList<SceneItem> existing;
        for (const auto& [position, width] : r.existing) {
            SceneItem item;
            // The path is all that makes this item a stage; its other fields are filled as for a
            // product.
            item.url = QUrl::fromLocalFile(r.stageOnly ? "/cache/primitives-v1/Cyclorama.glb" : "/p/x.glb");
            item.info = {{}, {-width / 2, 0, -0.2f}, {width / 2, 1, 0.2f}};
            item.position = position;
            existing.append(item);
        }
        m.setItems(existing);
        // The row's index in the name gives each row a file of its own.
        const std::string name = "new" + std::to_string(&r - rows) + ".glb";
        const QUrl file = box(name, {-r.width / 2, 0, -0.1f}, {r.width / 2, 0.5f, 0.1f});
        // Placement needs no renderer, so building one fails at once. The item must be added and
        // the loading must end all the same.
        m.rendererHost().setRendererBuilder([](const Settings&, const std::string&) -> std::shared_ptr<Renderer> {
            throw RenderError("not needed here");
        });
        m.add(file, false, std::nullopt, std::nullopt, r.at);
        ASSERT_TRUE(waitUntil([&] { return m.items().size() == existing.size() + 1; }));
        EXPECT_NEAR(m.items().last().position.x, r.expected.x, 1e-5f);
        EXPECT_EQ(m.items().last().position.y, r.expected.y);
        EXPECT_EQ(m.items().last().position.z, r.expected.z);
        EXPECT_EQ(m.selection(), m.items().last().id);
        // The load has to end before the next row replaces the items, or it would run on into that
        // row.
        ASSERT_TRUE(waitUntil([&] { return !m.rendererHost().loading(); }));
    }
}

TEST_F(AddingTest, TheFirstProductFramesTheCameraAndLaterOnesKeepIt) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    EXPECT_EQ(m.renderer()->camera(), OrbitCamera::fitting({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}));
    // A distance set by hand marks the camera: if the second add framed the scene again, the 9
    // would be overwritten.
    m.renderer()->camera().distance = 9;
    addAndWait(box("b.glb"));
    EXPECT_EQ(m.renderer()->camera().distance, 9);
    EXPECT_TRUE(m.undoHistory().canUndo());
}

TEST_F(AddingTest, AFileThatCannotBeReadAddsNothing) {
    StudioModel& m = makeModel();
    const QString path = QString::fromStdString((dir() / "broken.glb").string());
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a GLB at all");
    // Closing flushes the text to disk, so the add reads the whole broken file rather than an
    // empty one.
    broken.close();
    m.add(QUrl::fromLocalFile(path), true);
    ASSERT_TRUE(waitUntil([&] { return m.error().has_value(); }));
    EXPECT_TRUE(m.error()->startsWith("Could not open broken.glb: ")) << m.error()->toStdString();
    EXPECT_TRUE(m.items().isEmpty());
    EXPECT_FALSE(m.undoHistory().canUndo());
    EXPECT_FALSE(m.rendererHost().loading());
    EXPECT_EQ(m.document().recent(), QList<QUrl>{QUrl::fromLocalFile(path)}); // remembered before reading

    // Not cached: once the file is fixed, it is read again.
    writeBoxGLB(path.toStdString(), {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    m.setError(std::nullopt);
    addAndWait(QUrl::fromLocalFile(path));
    EXPECT_EQ(m.items().size(), 1);
}

// A model far larger than any product is refused with its size in words, however it is added; one
// that is merely large is added, and so is one lying far from its own origin, whole: a product
// stands by its bounds, wherever they lie.
TEST_F(AddingTest, AModelTheStudioCannotFrameAndLightIsRefusedWithItsSize) {
    StudioModel& m = makeModel();
    const QString tooLarge = QStringLiteral(", and the studio frames and lights models up to 100 km across");
    struct Row {
        const char* name;
        float3 lo, hi;
        QString refused; // none: added
        bool fromLibrary = false;
    };
    // Units are metres. The stadium's 90 km is under the limit, the ridge's 250 km over it. 1.3e10
    // m is 13 million km, and 1e20 m is past the largest size put in figures. The widest box has
    // finite corners, but their difference, 6e38, overflows a float to infinity and must still get
    // a message. The library model is too large in height alone, 2e12 m. The remote one is 1 m
    // wide, and 2e6 + 1 is exact in a float, so its size can be compared exactly.
    const Row rows[] = {
        {"stadium.glb", {-45'000, 0, -1}, {45'000, 50, 1}, {}},
        {"ridge.glb", {-125'000, 0, -1}, {125'000, 1, 1}, "it is 250 km across" + tooLarge},
        {"planet.glb", {0, 0, 0}, {1.3e10f, 1, 1}, "it is 13 million km across" + tooLarge},
        {"vast.glb", {0, 0, 0}, {1e20f, 1, 1}, "it is more than a thousand trillion km across" + tooLarge},
        {"widest.glb", {-3e38f, 0, 0}, {3e38f, 1, 1}, "it is more than a thousand trillion km across" + tooLarge},
        {"library.glb", {0, -1e12f, 0}, {1, 1e12f, 1}, "it is 2 billion km across" + tooLarge, true},
        {"remote.glb", {2e6f, 0, 0}, {2e6f + 1, 1, 1}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this the wait for an error below would be met at once by the previous row's
        // message.
        m.setError(std::nullopt);
        // Accepted rows leave their product in the scene, so the count is compared with the one
        // before this add.
        const qsizetype before = m.items().size();
        // A library model is named "Vast" here, yet the expected message names the file, as for
        // any other add.
        const std::optional<LibraryModel> library =
            r.fromLibrary ? std::optional(LibraryModel{QStringLiteral("m1"), QStringLiteral("Vast"), std::nullopt,
                                                       std::nullopt, std::nullopt})
                          : std::nullopt;
        m.add(box(r.name, r.lo, r.hi), false, library);
        if (r.refused.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return m.items().size() == before + 1; }));
            const ProductInfo& info = m.items().last().info;
            EXPECT_EQ(info.boundsMax - info.boundsMin, r.hi - r.lo);
            // The next row may be a refusal that expects no loading at its end, so this row's load
            // must be over first.
            waitForRenderer();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return m.error().has_value(); }));
        EXPECT_EQ(m.error(),
                  QStringLiteral("Could not open ") + QString::fromLatin1(r.name) + QStringLiteral(": ") + r.refused);
        EXPECT_EQ(m.items().size(), before);
        EXPECT_FALSE(m.rendererHost().loading());
    }
}

// Closing the scene stops what it was still loading: a product still being read stops, is not
// added to the next scene, and nothing is said about it.
TEST_F(AddingTest, ClosingTheSceneStopsTheProductsStillBeingRead) {
    StudioModel& m = makeModel();
    const QUrl large = fileURL(writeGridCopies(dir() / "large.glb", 1000, 100)); // seconds to read
    m.add(large, false);
    // Makes sure the reading is still under way; had it finished already, newScene() would have
    // nothing to stop.
    ASSERT_TRUE(m.rendererHost().loading());
    m.newScene();
    ASSERT_TRUE(waitUntil([&] { return !m.rendererHost().loading(); }));
    // What the reading would have added, had it gone on, would have come by now.
    QThreadPool::globalInstance()->waitForDone();
    // The order matters: the pool is drained first, then the events its tasks queued for this
    // thread are delivered. The other way round, a late result could arrive after the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.items().isEmpty());
    EXPECT_FALSE(m.error()) << m.error()->toStdString();
}

TEST_F(AddingTest, OtherFormatsAreConvertedAndRememberedUnderTheirOwnPath) {
    StudioModel& m = makeModel();
    const std::filesystem::path obj = dir() / "Tetra.obj";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is added. OBJ counts vertices from 1.
    std::ofstream(obj) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    m.add(fileURL(obj), true);
    ASSERT_TRUE(waitUntil([&] { return m.items().size() == 1; }));
    waitForRenderer();
    EXPECT_EQ(m.document().recent().first(), fileURL(obj));
    // The item refers to the converted GLB, while the recent list keeps the file the user chose.
    EXPECT_TRUE(m.items().first().url.toLocalFile().endsWith(".glb"));
    EXPECT_NE(m.items().first().url, fileURL(obj));

    const std::filesystem::path empty = dir() / "Empty.stl";
    // Well-formed STL without a single triangle: it gives an error instead of an empty product,
    // and the tetrahedron added before stays.
    std::ofstream(empty) << "solid nothing\nendsolid nothing\n";
    m.add(fileURL(empty), false);
    ASSERT_TRUE(waitUntil([&] { return m.error().has_value(); }));
    EXPECT_TRUE(m.error()->startsWith("Could not open Empty.stl: ")) << m.error()->toStdString();
    EXPECT_EQ(m.items().size(), 1);
}

TEST_F(AddingTest, ANoteOrAFailureOutlivesTheReloadsOfOtherAdds) {
    StudioModel& m = makeModel();
    // A tetrahedron 25 units across: converted with the unit guess's note, which the reload that
    // the add starts leaves in place.
    const std::filesystem::path obj = dir() / "Big.obj";
    std::ofstream(obj) << "v 0 0 0\nv 25 0 0\nv 0 25 0\nv 0 0 25\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    // All three are needed: the item appears in the model first, and only once the host has
    // stopped loading and holds as many items is the reload over. Checking the message any earlier
    // would not show that it outlives the reload.
    const auto built = [&](qsizetype items) {
        return m.items().size() == items && !m.rendererHost().loading() && m.rendererHost().itemIDs().size() == items;
    };
    m.add(fileURL(obj), true);
    ASSERT_TRUE(waitUntil([&] { return built(1); }));
    // The add succeeded, so this is a note and not a failure; both are kept in error().
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->startsWith("Big.obj has no units, and it is 25 units across")) << m.error()->toStdString();

    // Two files dropped together: the one that fails is still named once the other is in.
    const QString broken = QString::fromStdString((dir() / "broken.glb").string());
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a GLB at all");
    file.close();
    m.add(QUrl::fromLocalFile(broken), false);
    m.add(box("good.glb"), false);
    // Two items, the tetrahedron and the good box: the broken file never adds one. Its failure has
    // by now taken the place of the units note.
    ASSERT_TRUE(waitUntil([&] { return built(2); }));
    ASSERT_TRUE(m.error());
    EXPECT_TRUE(m.error()->startsWith("Could not open broken.glb: ")) << m.error()->toStdString();
}

TEST_F(AddingTest, PrimitivesAndStages) {
    StudioModel& m = makeModel();
    m.addPrimitive(Primitive::box);
    ASSERT_TRUE(waitUntil([&] { return m.items().size() == 1; }));
    waitForRenderer();
    EXPECT_EQ(m.items().first().primitive(), Primitive::box);
    // The renderer's floor is on under a plain product and goes off once a stage is in the scene.
    EXPECT_TRUE(m.renderer()->settings().floor);
    m.addPrimitive(Primitive::cyclorama);
    ASSERT_TRUE(waitUntil([&] { return m.items().size() == 2; }));
    waitForRenderer();
    EXPECT_TRUE(m.items().last().isStage());
    EXPECT_EQ(m.items().last().position, float3(0, 0, 0)); // never moved aside
    EXPECT_TRUE(m.hasStage());
    EXPECT_FALSE(m.renderer()->settings().floor);
}

TEST_F(AddingTest, ChoosingAVariant) {
    StudioModel& m = makeModel();
    addAndWait(fileURL(writeVariantsGLB(dir() / "variants.glb")));
    EXPECT_EQ(m.items().first().info.variants, (QStringList{"Red", "Blue"}));
    m.setSelection(m.items().first().id);
    // An unchanged generation shows that no reload was started, which the item's variant alone
    // could not tell.
    const qint64 generation = m.rendererHost().loadGeneration();
    m.chooseVariant(std::nullopt); // the current one: nothing happens
    EXPECT_EQ(m.rendererHost().loadGeneration(), generation);
    m.chooseVariant("Blue");
    // The model takes the new variant at once, but the renderer's settings are checked only after
    // the wait for its reload.
    EXPECT_EQ(m.items().first().variant, "Blue");
    waitForRenderer();
    EXPECT_EQ(m.renderer()->settings().objects[0].variant, "Blue");
    m.undo();
    // Undo goes back to no variant chosen, not to "Red" by name.
    EXPECT_FALSE(m.items().first().variant);
    waitForRenderer();
}
