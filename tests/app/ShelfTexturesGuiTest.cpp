// The material shelf's Poly Haven textures against the service's loopback stand-in: the search
// text and the persisted category filter them, the status line follows the list load, a click
// applies through the studio's hook (refused without a picked material), and a drag carries the
// texture's link with its thumbnail.
#include "LeftColumnTestSupport.h"

#include "app/MaterialShelf.h"
#include "libraries/PolyHaven.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QTemporaryDir>

using namespace kestrava;
using namespace kestrava::test;
using kestrava::testing::runUntil;
using kestrava::testing::StandIn;

namespace {

// Builds one entry of the service's texture list; the download count decides its place among the
// cards.
QJsonObject texture(const char* name, QJsonArray categories, QJsonArray tags, int downloads) {
    return {{"name", name}, {"categories", categories}, {"tags", tags}, {"download_count", downloads}};
}

// Reads the display text of each card in row order, so expected lists also state the sorting.
QStringList titles(const QAbstractItemModel& cards) {
    QStringList shown;
    for (int row = 0; row < cards.rowCount(); ++row) shown.append(cards.index(row, 0).data().toString());
    return shown;
}

QStringList presetNames(const PresetList& list) {
    QStringList names;
    for (int row = 0; row < list.rowCount(); ++row) names.append(list.name(row));
    return names;
}

class ShelfTexturesTest : public LeftColumnTest {
protected:
    static void SetUpTestSuite() {
        standIn = new StandIn({"polyhaven", "polyhavenfiles", "polyhavenimages"}, {StandIn::module("polyhaven.py")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    ShelfTexturesTest() {
        // Drops the routes an earlier test may have set, such as the delayed 503 of the status
        // line test.
        standIn->setRoutes({});
        // "Snake Skin" matches "bra" through its tag "cobra" only.
        standIn->setFixtures(
            {{"polyhaven",
              QJsonObject{
                  {"textures", QJsonObject{{"brass_plate", texture("Brass Plate", {"metal"}, {"shiny"}, 40)},
                                           {"snake", texture("Snake Skin", {"fabric"}, {"cobra", "leather"}, 30)},
                                           {"denim", texture("Blue Denim", {"fabric"}, {"cloth", "blue"}, 20)},
                                           {"oak", texture("Oak Planks", {"wood"}, {"brown"}, 10)}}}}}});
        standIn->clearRequests();
        endpoints = standIn->endpoints();
        // Put in place before PolyHaven is built from these endpoints, so opening a link adds to
        // the list instead of starting a browser.
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        haven = std::make_unique<PolyHaven>(endpoints, cache.path().toStdString());
    }

    // The shelf gets a plain pointer to the fixture's PolyHaven and must be destroyed before it;
    // tests keep the shelf in a local variable, which goes first. The checks here are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<MaterialShelf> shownShelf() {
        auto shelf = std::make_unique<MaterialShelf>(*model, haven.get());
        shelf->resize(300, 900);
        shelf->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shelf.get()));
        return shelf;
    }
    // Showing the shelf starts the list load; this waits until the textures have arrived, so it
    // suits only tests in which the load succeeds.
    std::unique_ptr<MaterialShelf> loadedShelf() {
        auto shelf = shownShelf();
        EXPECT_TRUE(runUntil([&] { return !haven->textures().isEmpty(); }));
        return shelf;
    }
    // Needs a shelf made with the service: without it there is no category box, and this would
    // dereference null.
    static QComboBox& picker(MaterialShelf& shelf) { return *shelf.findChild<QComboBox*>("shelfCategory"); }
    // Selects by the item's data, such as "metal", not by its visible text. An unknown category
    // gives index -1, which leaves the box with no selection.
    static void pick(MaterialShelf& shelf, const QString& category) {
        picker(shelf).setCurrentIndex(picker(shelf).findData(category));
    }
    // The texture grid sits in the shelf's scroll area, so it is brought into view before the
    // click.
    static void clickCard(MaterialShelf& shelf, const QString& title) {
        shelf.findChild<QScrollArea*>("shelfScroll")->ensureWidgetVisible(shelf.textureGrid());
        clickItemTitled(*shelf.textureGrid(), title);
    }

    static inline StandIn* standIn = nullptr;
    net::Endpoints endpoints;
    QList<QUrl> opened;
    QTemporaryDir cache;
    // Declared after the endpoints and the cache folder, so it is destroyed before them.
    std::unique_ptr<PolyHaven> haven;
};

TEST_F(ShelfTexturesTest, SearchAndCategoryFilterTheTextures) {
    auto shelf = loadedShelf();
    // The same model is read after every change below, so filtering has to update it in place.
    const QAbstractItemModel& cards = *shelf->textureGrid()->model();
    // The first launch shows the fabrics, most downloaded first.
    EXPECT_EQ(picker(*shelf).currentData().toString(), "fabric");
    // Both are fabrics: 30 downloads put Snake Skin before Blue Denim with 20.
    EXPECT_EQ(titles(cards), (QStringList{"Snake Skin", "Blue Denim"}));

    struct Case {
        const char* category;
        const char* query;
        QStringList textures;
        QStringList presets;
    };
    const QStringList everyPreset = presetNames(PresetList());
    // Each word must match, in the name or in a tag: "BLUE cloth" finds Blue Denim through its
    // name and its tag, while "blue brown" finds nothing, since no texture has both. The category
    // narrows only the textures: "metal" with no query still shows every preset.
    for (const Case& c : {
             Case{"all", "", {"Brass Plate", "Snake Skin", "Blue Denim", "Oak Planks"}, everyPreset},
             Case{"all", "bra", {"Brass Plate", "Snake Skin"}, {"Brass"}},
             Case{"all", "BLUE cloth", {"Blue Denim"}, {}},
             Case{"all", "blue brown", {}, {}},
             Case{"metal", "", {"Brass Plate"}, everyPreset},
             Case{"fabric", "bra", {"Snake Skin"}, {"Brass"}},
         }) {
        pick(*shelf, QString::fromUtf8(c.category));
        shelf->setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(titles(cards), c.textures) << c.category << " / " << c.query;
        EXPECT_EQ(presetNames(shelf->presets()), c.presets) << c.category << " / " << c.query;
    }
}

TEST_F(ShelfTexturesTest, ThePickedCategoryIsKeptForTheNextLaunch) {
    auto shelf = loadedShelf();
    QComboBox& categories = picker(*shelf);
    // The extra entry is "All", which stands first.
    ASSERT_EQ(categories.count(), 1 + PolyHaven::textureCategories().size());
    EXPECT_EQ(categories.itemText(0), "All");
    EXPECT_EQ(categories.itemData(0).toString(), "all");
    EXPECT_EQ(categories.itemText(categories.findData("plaster-concrete")), "Plaster-Concrete");

    pick(*shelf, "metal");
    // The first shelf is gone before the next is made, so the category can only come from what was
    // stored.
    shelf.reset();
    auto next = shownShelf();
    EXPECT_EQ(picker(*next).currentData().toString(), "metal");
    // No wait is needed: the PolyHaven object outlives the first shelf and still holds the list
    // loaded for it.
    EXPECT_EQ(titles(*next->textureGrid()->model()), QStringList{"Brass Plate"});
}

TEST_F(ShelfTexturesTest, TheStatusLineShowsTheFirstLoadAndThenItsFailure) {
    // The one-second delay keeps the load pending while the loading state is checked; the 503 then
    // turns it into a failure.
    standIn->setRoutes({QJsonObject{
        {"host", "polyhaven"}, {"path", "/assets"}, {"delay", 1.0}, {"status", 503}, {"json", QJsonObject{}}}});
    auto shelf = shownShelf();
    auto* loading = shelf->findChild<QWidget*>("shelfLoading");
    auto* error = shelf->findChild<QLabel*>("shelfError");
    EXPECT_TRUE(loading->isVisible());
    EXPECT_FALSE(error->isVisible());

    ASSERT_TRUE(runUntil([&] { return haven->error().has_value(); }));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), *haven->error());
    EXPECT_EQ(shelf->textureGrid()->model()->rowCount(), 0);

    // Shown again, the shelf asks for the list anew; once it is there the line goes away, even
    // when the search finds nothing.
    standIn->setRoutes({});
    // The route is removed before the shelf is hidden and shown, because showing it sends the new
    // request.
    shelf->hide();
    shelf->setQuery("nothing like this");
    shelf->show();
    ASSERT_TRUE(runUntil([&] { return !haven->textures().isEmpty(); }));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_FALSE(error->isVisible());
}

TEST_F(ShelfTexturesTest, AClickAppliesTheTextureToThePickedMaterialOnly) {
    QStringList applied;
    // Records the id of each request that is not for the floor. The test stops at this signal, so
    // no texture has to be downloaded.
    QObject::connect(model.get(), &StudioModel::polyHavenTextureRequested, [&](const QString& id, bool floor) {
        if (!floor) applied.append(id);
    });
    auto shelf = loadedShelf();

    clickCard(*shelf, "Blue Denim");
    EXPECT_EQ(model->error(), "Drop the material on a part of a product, or pick a material in the inspector first.");
    EXPECT_TRUE(applied.isEmpty());
    // Clears the refusal so that the later check sees only what the second click leaves.
    model->setError(std::nullopt);

    addAndWait("BoxTextured.glb");
    model->setSelectedMaterial(0);
    clickCard(*shelf, "Blue Denim");
    EXPECT_EQ(model->error(), std::nullopt);
    // Exactly one entry: the refused click is not made up for once a material is picked, and the
    // second click asks once, with the id rather than the title.
    EXPECT_EQ(applied, QStringList{"denim"});
}

TEST_F(ShelfTexturesTest, ADragCarriesTheTexturesLinkAndThumbnail) {
    auto shelf = loadedShelf();
    const QAbstractItemModel& cards = *shelf->textureGrid()->model();
    // Relies on the first launch's fabric category, where Blue Denim is second by downloads; the
    // index taken next stands for that row.
    ASSERT_EQ(titles(cards).value(1), "Blue Denim");
    const QModelIndex denim = cards.index(1, 0);
    std::unique_ptr<QMimeData> data(cards.mimeData({denim}));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls().first().toString(), "kestrava-material://polyhaven/denim");
    EXPECT_EQ(StudioModel::shelfMaterial(data->urls().first()), (StudioModel::ShelfMaterial{"polyhaven", "denim"}));

    // Grey until the thumbnail is there, then the thumbnail with rounded corners.
    const QImage waiting = textureDragImage(QImage()).toImage();
    EXPECT_EQ(waiting.pixelColor(waiting.width() / 2, waiting.height() / 2), QColor(Qt::gray));
    // The thumbnail arrives after the list, so the card is asked again until its image is no
    // longer null.
    ASSERT_TRUE(runUntil([&] { return !denim.data(ProductCard::ThumbImageRole).value<QImage>().isNull(); }));
    const QImage thumbnail = denim.data(ProductCard::ThumbImageRole).value<QImage>();
    const QImage image = textureDragImage(thumbnail).toImage();
    EXPECT_EQ(image.width(), image.height());
    // rgb() leaves out the alpha, so only the colour is compared.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(),
              thumbnail.pixelColor(thumbnail.width() / 2, thumbnail.height() / 2).rgb());
    // The corner pixel lies outside the rounded outline.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST_F(ShelfTexturesTest, TheCreditOpensTheServicesSite) {
    auto shelf = shownShelf();
    auto* credit = shelf->findChild<QLabel*>("credit");
    ASSERT_NE(credit, nullptr);
    EXPECT_TRUE(credit->text().contains("Powered by Poly Haven · " + haven->site().host()));
    // Emits the label's signal directly, so the test need not know where in the text the link is
    // drawn.
    Q_EMIT credit->linkActivated(haven->site().toString());
    EXPECT_EQ(opened, QList<QUrl>{haven->site()});
}

TEST_F(ShelfTexturesTest, WithoutTheServiceOnlyThePresetsShow) {
    // Without a PolyHaven the shelf makes neither the grid nor the category box, so textureGrid()
    // must be checked for null before use.
    MaterialShelf shelf(*model);
    EXPECT_EQ(shelf.textureGrid(), nullptr);
    EXPECT_EQ(shelf.findChild<QComboBox*>("shelfCategory"), nullptr);
}

} // namespace
