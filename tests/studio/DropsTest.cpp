// Files and material links dropped on the viewport: what each kind does and the message the
// viewport shows when the drop cannot be used.
#include "StudioTestSupport.h"

#include <QFile>

#include <algorithm>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Hands lists of URLs to StudioModel and checks the optional message that comes back, where
// std::nullopt means there is nothing to tell the user. Kinds and material links are read by
// static functions and need no model. The other tests build one and follow a drop to its result:
// products load later, so the test waits before it reads the items, while a chosen sky or a
// request signal shows at once. Drops within a test share one model, so their order matters.
class DropsTest : public StudioTest {};

const QString kUnusable = "Kestrava Studio opens GLB, OBJ, USDZ, STL and PLY models, PNG, JPEG, WebP or KTX2 "
                          "textures, HDR skies and .kestrava scenes.";
const QString kTextureBeside = "Drop a texture on a part of a product to put it on that material.";
const QString kNoMaterial = "Drop the material on a part of a product, or pick a material in the inspector first.";

} // namespace

TEST_F(DropsTest, KindsAndLinks) {
    struct Row {
        const char* path;
        StudioModel::DropKind kind;
    };
    // The kind follows from the file extension without regard to case, so Chair.GLB is a product.
    // A name with no extension, or with one that is not supported such as t.tif, gives none.
    for (const Row& r :
         {Row{"/m/Chair.GLB", StudioModel::DropKind::product}, Row{"/m/a.usdz", StudioModel::DropKind::product},
          Row{"/m/sky.HDR", StudioModel::DropKind::sky}, Row{"/m/t.ktx2", StudioModel::DropKind::texture},
          Row{"/m/s.kestrava", StudioModel::DropKind::scene}, Row{"/m/notes.txt", StudioModel::DropKind::none},
          Row{"/m/README", StudioModel::DropKind::none}, Row{"/m/t.tif", StudioModel::DropKind::none}})
        EXPECT_EQ(StudioModel::dropKind(QUrl::fromLocalFile(r.path)), r.kind) << r.path;

    const QUrl steel = StudioModel::materialLinkForPreset("Brushed steel");
    EXPECT_EQ(steel.toString(QUrl::FullyEncoded), "kestrava-material://preset/Brushed%20steel");
    using Shelf = StudioModel::ShelfMaterial;
    struct Link {
        QUrl url;
        std::optional<Shelf> read;
    };
    // The shelf is read from the host of the link and the material's name from its path, decoded,
    // so Brushed%20steel comes back with its space. A missing or malformed name gives an empty
    // string. Without the two slashes preset is no host any more, and the link is refused like one
    // of another scheme.
    const Link links[] = {
        {steel, Shelf{"preset", "Brushed steel"}},
        {StudioModel::materialLinkForPolyHaven("abc"), Shelf{"polyhaven", "abc"}},
        {QUrl("kestrava-material://preset"), Shelf{"preset", ""}},
        {QUrl("kestrava-material://preset/%zz", QUrl::StrictMode), Shelf{"preset", ""}},
        {QUrl("kestrava-material:preset"), std::nullopt},
        {QUrl("https://example.com/preset/Gold"), std::nullopt},
    };
    for (const Link& l : links) EXPECT_EQ(StudioModel::shelfMaterial(l.url), l.read) << l.url.toString().toStdString();
}

TEST_F(DropsTest, MessagesForWhatCannotBeUsed) {
    StudioModel& m = makeModel();
    const QUrl sky = fileURL(asset("skies/studio_small_09.hdr"));
    const QUrl png = fileURL(writeCheckerPNG(dir() / "t.png"));
    const QUrl pdf = QUrl::fromLocalFile("/docs/manual.pdf");
    const QUrl link = StudioModel::materialLinkForPreset("Gold");
    struct Row {
        const char* drop;
        QList<QUrl> urls;
        std::optional<QString> message;
    };
    // One model takes the rows in order. A usable file beside an unusable one is enough to silence
    // the message, as with the PDF and the sky. The last row has no hit, yet drop returns no
    // message for a list led by a material link, while applyShelf does for the same link below.
    const Row rows[] = {
        {"nothing", {}, kUnusable},
        {"a PDF", {pdf}, kUnusable},
        {"a PDF and a sky", {pdf, sky}, std::nullopt},
        {"a texture beside the products", {png}, kTextureBeside},
        {"a material link first", {link, pdf}, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(m.drop(r.urls, float3(0, 0, 0), std::nullopt), r.message) << r.drop;
    EXPECT_EQ(m.look().sky()->name, "studio_small_09"); // the PDF and the sky chose the sky
    EXPECT_EQ(m.applyShelf(link, std::nullopt), kNoMaterial);
    EXPECT_EQ(m.applyShelf(QUrl("https://example.com"), std::nullopt), std::nullopt);
}

TEST_F(DropsTest, ProductsStandOneMetreApartAndTexturesGoOnTheHitMaterial) {
    StudioModel& m = makeModel();
    const QList<QUrl> products{box("a.glb"), box("b.glb"), box("c.glb")};
    // The first product stands at the x and z of the point and the others follow one metre apart
    // along x, giving 2, 3 and 4. The height of 0.7 is dropped, so they stand at y 0.
    EXPECT_FALSE(m.drop(products, float3(2, 0.7f, 5), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return m.items().size() == 3; }));
    waitForRenderer();
    QList<float> xs;
    for (const SceneItem& item : m.items()) {
        xs.append(item.position.x);
        EXPECT_EQ(item.position.y, 0);
        EXPECT_EQ(item.position.z, 5);
    }
    // Sorting keeps the check free of the order in which the products finish loading.
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (QList<float>{2, 3, 4}));
    EXPECT_EQ(m.document().recent().size(), 3);

    // A product with a texture: the product is added and the texture asks for nothing.
    const QUrl png = fileURL(writeCheckerPNG(dir() / "t.png"));
    EXPECT_FALSE(m.drop({box("d.glb"), png}, float3(0, 0, 0), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return m.items().size() == 4; }));
    waitForRenderer();

    // A texture on a product's material: its base colour file, one undo step, a rebuild.
    const QUuid target = m.rendererHost().itemIDs()[1];
    const int material = int(m.renderer()->objects()[1].materialStart);
    // The hit carries a material record counted over the whole renderer, not within the product.
    // Less the object's materialStart it is 0, which is the key the edit is found under below.
    EXPECT_FALSE(m.drop({png}, std::nullopt, StudioModel::Hit{1, material}));
    EXPECT_EQ(m.selection(), target);
    const SceneItem textured = *m.selectedItem();
    EXPECT_EQ(textured.materials.value(0).baseTexture, png.toLocalFile());
    EXPECT_EQ(textured.materials.value(0).useTexture, true);
    waitForRenderer();
    EXPECT_EQ(m.renderer()->settings().objects[1].textureReplacements.size(), 1u);

    // Two skies: only the first is chosen; a scene goes to the documents as a request and nothing else
    // of the drop is handled.
    EXPECT_FALSE(m.drop({fileURL(asset("skies/studio_small_09.hdr")), fileURL(asset("skies/brown_photostudio_02.hdr"))},
                        std::nullopt, std::nullopt));
    EXPECT_EQ(m.look().sky()->name, "studio_small_09");
    waitForRenderer();
    QList<QUrl> opened;
    QObject::connect(&m, &StudioModel::sceneOpenRequested, [&](const QUrl& url) { opened.append(url); });
    const QUrl scene = QUrl::fromLocalFile("/scenes/Chair.kestrava");
    EXPECT_FALSE(m.drop({box("e.glb"), scene}, float3(0, 0, 0), std::nullopt));
    EXPECT_EQ(opened, QList<QUrl>{scene});
    // Gives an import of e.glb time to show up, since products arrive late and a count taken at
    // once would be 4 either way.
    QTest::qWait(100);
    EXPECT_EQ(m.items().size(), 4);
}

TEST_F(DropsTest, PresetsOnTheFloor) {
    StudioModel& m = makeModel();
    addAndWait(box("a.glb"));
    m.look().set(&FloorLook::texture, QString::fromStdString(writeCheckerPNG(dir() / "f.png").string()));
    waitForRenderer();
    QStringList polyHaven;
    QObject::connect(&m, &StudioModel::polyHavenTextureRequested, [&](const QString& id, bool floor) {
        if (floor) polyHaven.append(id);
    });

    m.applyShelfToFloor(StudioModel::materialLinkForPreset("Matte black"));
    EXPECT_FALSE(m.look().floor().texture);
    EXPECT_NEAR(m.look().floor().color.x, 0.06f, 1e-5f);
    EXPECT_EQ(m.look().floor().roughness, 0.8f);
    m.applyShelfToFloor(StudioModel::materialLinkForPolyHaven("rocky_trail"));
    EXPECT_EQ(polyHaven, QStringList{"rocky_trail"});
    // An unknown preset name and a foreign link both leave the floor as it was, so Matte black's
    // roughness of 0.8 still stands.
    m.applyShelfToFloor(StudioModel::materialLinkForPreset("Unobtainium"));
    m.applyShelfToFloor(QUrl("https://example.com/preset/Gold"));
    EXPECT_EQ(m.look().floor().roughness, 0.8f);
    waitForRenderer();
}
