// The Poly Haven sheet offscreen, over a real studio model and the service against HTTPS stand-ins:
// its categories and search, a click that lights the scene with a sky, a texture that fails, and a
// list load that ends with the sheet.
#include "../support/GuiTestApplication.h"

#include "libraries/LibraryLists.h"
#include "libraries/PolyHavenBrowser.h"
#include "studio/StudioModel.h"
#include "uikit/ProductCard.h"

#include "LibraryTestSupport.h"
#include "TestFolder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrava;
using Kind = kestrava::PolyHaven::Kind;
using kestrava::testing::runUntil;
using kestrava::testing::StandIn;

namespace {

// A 4 × 2 Radiance picture, grey.
std::string tinyHDR() {
    // The resolution line "-Y 2 +X 4" declares two rows of four pixels, so exactly eight pixels
    // have to follow the header.
    std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n";
    // Each pixel is three mantissas and a shared exponent: 128 × 2^(129 − 136) = 1.0 in red, green
    // and blue. The pixels are written flat, since the format's run-length scanlines start at a
    // width of 8.
    for (int i = 0; i < 8; ++i) bytes += std::string{char(128), char(128), char(128), char(129)};
    return bytes;
}

QJsonObject sky(const char* name, QJsonArray categories, QJsonArray tags, int count) {
    return {{"name", name}, {"categories", categories}, {"tags", tags}, {"download_count", count}};
}

// The server is shared by the suite, while the model, the service and both folders are new for
// each test, so no list, sky or cached file carries over from one test to the next.
class PolyHavenBrowserGuiTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is constructed, which matters because `haven` is
    // initialised from `standIn->endpoints()`.
    static void SetUpTestSuite() {
        standIn = new StandIn({"polyhaven", "polyhavenfiles", "polyhavenimages"}, {StandIn::module("polyhaven.py")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }
    // Writes the two served files first, because the blobs in the fixtures refer to them by their
    // full paths. The whole fixture set is rebuilt per test.
    void SetUp() override {
        kestrava::test::writeBytes(served / "sky.hdr", tinyHDR());
        const QString hdr = QString::fromStdString((served / "sky.hdr").string());
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(QColor(150, 110, 70));
        const QString png = QString::fromStdString((served / "picture.png").string());
        picture.save(png);
        // Of the skies, just "sunset" has a file entry, so it is the one a test can apply. "bare"
        // offers a colour map at 4k alone, with no file in it, which leads to the missing colour
        // map error; "oak" has both a colour and a normal map at 2k.
        fixtures = QJsonObject{
            {"hdris", QJsonObject{{"sunset", sky("Sunset", {"outdoor", "sunrise-sunset"}, {"orange", "warm"}, 30)},
                                  {"grey_day", sky("Grey Day", {"outdoor", "overcast"}, {"clouds"}, 20)},
                                  {"studio", sky("Studio", {"studio", "indoor"}, {}, 90)}}},
            {"textures",
             QJsonObject{{"bare", QJsonObject{{"name", "Bare Plaster"}}}, {"oak", QJsonObject{{"name", "Oak"}}}}},
            {"files",
             QJsonObject{
                 {"sunset",
                  QJsonObject{
                      {"hdri",
                       QJsonObject{
                           {"2k",
                            QJsonObject{{"hdr", QJsonObject{{"url", "{base:polyhavenfiles}/sunset_2k.hdr"}}}}}}}}},
                 {"bare", QJsonObject{{"Diffuse", QJsonObject{{"4k", QJsonObject{}}}}}},
                 {"oak",
                  QJsonObject{
                      {"Diffuse",
                       QJsonObject{
                           {"2k",
                            QJsonObject{{"png", QJsonObject{{"url", "{base:polyhavenfiles}/oak_diff_2k.png"}}}}}}},
                      {"nor_gl",
                       QJsonObject{
                           {"2k", QJsonObject{{"png",
                                               QJsonObject{{"url", "{base:polyhavenfiles}/oak_nor_gl_2k.png"}}}}}}}}}}},
            {"blobs", QJsonObject{{"sunset_2k.hdr", QJsonObject{{"file", hdr}}},
                                  {"oak_diff_2k.png", QJsonObject{{"file", png}}},
                                  {"oak_nor_gl_2k.png", QJsonObject{{"file", png}}}}},
        };
        // Drops routes left by an earlier test, such as the delayed list, which would otherwise
        // answer here in place of the fixtures.
        standIn->setRoutes({});
        standIn->setFixtures({{"polyhaven", fixtures}});
    }

    // Shows the sheet at once, because the tests read `isVisible()` on its children and Qt reports
    // false for a child of a hidden window. The caller owns the sheet, so it is destroyed before
    // the model and service it was built with.
    std::unique_ptr<PolyHavenBrowser> sheet(Kind kind, bool forFloor = false) {
        auto browser = std::make_unique<PolyHavenBrowser>(model, haven, kind, forFloor);
        browser->show();
        return browser;
    }
    // Finds a descendant by object name and type; if there is none, the failure is recorded with
    // the name that was looked for.
    template <typename T>
    static T* child(QWidget& parent, const char* name) {
        T* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The count label becomes visible once a list is there, so its visibility serves as the signal
    // to wait for. It also needs the sheet itself to be open.
    static bool loaded(QWidget& browser) { return child<QLabel>(browser, "count")->isVisible(); }
    static QString countLine(QWidget& browser) { return child<QLabel>(browser, "count")->text(); }
    // Reads the titles from the grid's model in row order, so a comparison checks the filtering
    // and the sorting together.
    static QStringList titles(QWidget& browser) {
        QStringList shown;
        const QAbstractItemModel* cards = child<ProductGrid>(browser, "productGrid")->model();
        for (int row = 0; row < cards->rowCount(); ++row) shown.append(cards->index(row, 0).data().toString());
        return shown;
    }
    static void clickCard(QWidget& browser, const QString& title) {
        test::clickItemTitled(*child<ProductGrid>(browser, "productGrid"), title);
    }

    static inline StandIn* standIn = nullptr;
    QJsonObject fixtures;
    TestFolder served{"haven-served"};
    TestFolder cache{"haven-cache"};
    StudioModel model;
    // Has to stay below `cache`: members are initialised in declaration order, and this one takes
    // the cache's path.
    PolyHaven haven{standIn->endpoints(), cache.path()};
};

TEST_F(PolyHavenBrowserGuiTest, FiltersSkiesByCategoryAndSearch) {
    auto browser = sheet(Kind::hdris);
    EXPECT_EQ(child<QLabel>(*browser, "title")->text(), "Poly Haven skies");
    // Checked before `runUntil` first waits, while the reply is still outstanding.
    EXPECT_TRUE(child<QWidget>(*browser, "loading")->isVisible()); // the list is on its way
    ASSERT_TRUE(runUntil([&] { return loaded(*browser); }));
    // The download counts are 90, 30 and 20.
    EXPECT_EQ(titles(*browser), (QStringList{"Studio", "Sunset", "Grey Day"})); // most downloaded first
    EXPECT_EQ(countLine(*browser), "3 skies");

    auto* category = child<QComboBox>(*browser, "category");
    // The fixtures name just five categories, so eleven entries show that the choices do not come
    // from the loaded skies. A wrong count stops the test before the entries are read by index.
    ASSERT_EQ(category->count(), 11);
    EXPECT_EQ(category->itemText(0), "All");
    EXPECT_EQ(category->itemText(5), "Sunrise-Sunset");
    // Looks the entry up by its data, the category as the service spells it, not by the label
    // shown.
    category->setCurrentIndex(category->findData("overcast"));
    EXPECT_EQ(titles(*browser), QStringList{"Grey Day"});
    // The wording stays plural even for one sky.
    EXPECT_EQ(countLine(*browser), "1 skies");

    // Back to "All" first, as search and category apply together: "Sunset" is not in "overcast"
    // and would stay hidden. The capitals check that case is ignored, and "warm" is found in a
    // tag, not in the name.
    category->setCurrentIndex(0);
    QTest::keyClicks(child<QLineEdit>(*browser, "search"), "WARM");
    EXPECT_EQ(titles(*browser), QStringList{"Sunset"});

    // Each card's picture comes from the image host.
    const QAbstractItemModel* cards = child<ProductGrid>(*browser, "productGrid")->model();
    // Pictures arrive after the cards, so this waits. Row 0 is "Sunset" here, the one card the
    // search left.
    EXPECT_TRUE(
        runUntil([&] { return !cards->index(0, 0).data(ProductCard::ThumbImageRole).value<QImage>().isNull(); }));
}

TEST_F(PolyHavenBrowserGuiTest, AClickLightsTheSceneWithTheSky) {
    auto browser = sheet(Kind::hdris);
    ASSERT_TRUE(runUntil([&] { return loaded(*browser); }));
    clickCard(*browser, "Sunset");
    // The studio starts with a sky of its own; the picked one replaces it.
    ASSERT_TRUE(runUntil([&] { return model.look().sky() && model.look().sky()->name == "Sunset"; }));
    // The sky is used from the service's cache folder, not from the served file.
    EXPECT_EQ(model.look().sky()->path.toStdString(), (cache / "polyhaven" / "skies" / "sunset_2k.hdr").string());
    EXPECT_TRUE(model.look().skies().contains(*model.look().sky()));
    // A successful pick closes the sheet.
    EXPECT_FALSE(browser->isVisible());

    // The next time the list is there at once, and a cached sky closes the sheet without a request.
    standIn->clearRequests();
    // Uses the same `haven`, which still holds the list, so the next check needs no wait.
    auto again = sheet(Kind::hdris);
    EXPECT_TRUE(loaded(*again));
    clickCard(*again, "Sunset");
    // Checked without `runUntil`: with the file in the cache, the sheet has to close within the
    // click itself.
    EXPECT_FALSE(again->isVisible());
    EXPECT_TRUE(standIn->requests().isEmpty());
}

TEST_F(PolyHavenBrowserGuiTest, TexturesGoToTheFloorOrReportWhyNot) {
    // A texture without a usable colour map leaves the sheet open with the reason.
    auto material = sheet(Kind::textures);
    ASSERT_TRUE(runUntil([&] { return loaded(*material); }));
    clickCard(*material, "Bare Plaster");
    // The failure comes after the asset's file list was fetched, so it has to be waited for.
    ASSERT_TRUE(runUntil([&] { return model.error().has_value(); }));
    EXPECT_EQ(model.error(), "Could not download Bare Plaster: This texture has no colour map.");
    EXPECT_TRUE(material->isVisible());
    // Closes the first sheet, leaving the floor sheet as the one on screen.
    material->reject();

    auto floor = sheet(Kind::textures, true);
    // No wait for the list: the first sheet already loaded the textures into the shared service.
    clickCard(*floor, "Oak");
    // The sheet closes only on success, so its closing means that the maps can be checked.
    ASSERT_TRUE(runUntil([&] { return !floor->isVisible(); }));
    const std::filesystem::path folder = cache / "polyhaven" / "textures" / "oak";
    EXPECT_EQ(model.look().floor().texture, QString::fromStdString((folder / "oak_diff_2k.png").string()));
    EXPECT_EQ(model.look().floor().normalTexture, QString::fromStdString((folder / "oak_nor_gl_2k.png").string()));
}

TEST_F(PolyHavenBrowserGuiTest, TheShelfsHooksLoadTheListFirstAndNameTheTexture) {
    // The hooks start from an empty list: they load it, apply a texture it holds, name a failing
    // one by its name, and leave an identifier it does not hold alone.
    const struct {
        const char* id;
        std::optional<const char*> error;
        bool floorMapped;
    } cases[] = {
        {"gone", std::nullopt, false},
        {"bare", "Could not download Bare Plaster: This texture has no colour map.", false},
        {"oak", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The model is shared by the cases, so the error and floor maps of one must be cleared
        // before the next, or "oak" could pass on old values.
        model.setError(std::nullopt);
        model.look().setFloorMaps(std::nullopt, std::nullopt, std::nullopt);
        standIn->clearRequests();
        bool done = false;
        // The lambda captures nothing and takes parameters instead: a coroutine keeps its
        // parameters in its own frame, whereas captures would go with the temporary lambda at the
        // end of this statement. `done` is a reference, so it has to outlive the coroutine, which
        // the wait below sees to.
        [](bool& done, QPointer<PolyHaven> haven, QPointer<StudioModel> model, QString id) -> QCoro::Task<> {
            // Named, not a temporary of the awaited call: GCC 12 ends such temporaries too early.
            QCoro::Task<> applying = applyPolyHavenTexture(haven, model, id, true);
            co_await applying;
            done = true;
        }(done, &haven, &model, QString::fromLatin1(c.id));
        ASSERT_TRUE(runUntil([&] { return done; })) << c.id;
        // "gone" runs first and loads the list; the later cases find it already there.
        EXPECT_FALSE(haven.textures().isEmpty()) << c.id;
        EXPECT_EQ(model.error(), c.error ? std::optional<QString>(*c.error) : std::nullopt) << c.id;
        EXPECT_EQ(model.look().floor().texture.has_value(), c.floorMapped) << c.id;
        // An identifier the list does not hold asks for nothing beyond the list.
        if (QString::fromLatin1(c.id) == "gone") {
            for (const QJsonObject& request : standIn->requests())
                EXPECT_EQ(request.value("path").toString(), "/assets") << c.id;
        }
    }
}

TEST_F(PolyHavenBrowserGuiTest, ClosingTheSheetEndsItsListLoad) {
    // The two second delay keeps the list load waiting when "done" is clicked.
    standIn->setRoutes(
        {QJsonObject{{"host", "polyhaven"}, {"path", "/assets"}, {"delay", 2.0}, {"json", QJsonObject{}}}});
    auto first = sheet(Kind::hdris);
    child<QPushButton>(*first, "done")->click();
    const QString unreachable = "Could not reach Poly Haven. Check the connection and try again.";
    // The ended load reports the same message as a lost connection, well after the click, hence
    // the wait.
    ASSERT_TRUE(runUntil([&] { return haven.error() == unreachable; }));
    EXPECT_TRUE(haven.skies().isEmpty());

    // The next presentation shows the error with "Try again" while it loads anew, and the count
    // once a load succeeds.
    standIn->setRoutes({});
    auto second = sheet(Kind::hdris);
    // The message is kept by the service, not by the sheet, so a new sheet shows it from the
    // start.
    EXPECT_EQ(child<QLabel>(*second, "errorText")->text(), unreachable);
    EXPECT_TRUE(child<QPushButton>(*second, "tryAgain")->isVisible());
    // While an old error is on show, a running load does not bring up the loading indicator.
    EXPECT_FALSE(child<QWidget>(*second, "loading")->isVisible());
    ASSERT_TRUE(runUntil([&] { return loaded(*second); }));
    // A successful load clears the error, and the count takes its place.
    EXPECT_FALSE(child<QLabel>(*second, "errorText")->isVisible());
    EXPECT_EQ(countLine(*second), "3 skies");
}

} // namespace
