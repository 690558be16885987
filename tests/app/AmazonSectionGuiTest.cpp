// The library panel's Amazon source against stand-ins of the catalogue's download host and the
// dataset's files: the category and the search text narrow the cards, a click downloads the model
// and adds it with its catalogue reference, and a picture that cannot be loaded leaves the card's
// placeholder.
#include "OnlineLibrariesSupport.h"

#include "app/AmazonSection.h"
#include "app/LibraryPanel.h"
#include "libraries/LibraryLists.h"
#include "uikit/ProductCard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

using namespace kestrava;
using namespace kestrava::test;

namespace {

QJsonObject entry(const QString& id, const QString& name, const QString& category, std::optional<QString> title = {}) {
    QJsonObject item{{"id", id},
                     {"name", name},
                     {"brand", "Rivet"},
                     {"category", category},
                     {"glb", "3dmodels/original/" + id + ".glb"},
                     {"size", QJsonArray{2.1, 0.85, 0.95}},
                     {"faces", 1200},
                     {"image", "images/small/" + id + ".jpg"}};
    if (title) item.insert("title", *title);
    return item;
}

class AmazonSectionTest : public OnlineLibrariesTest {
protected:
    AmazonSectionTest() {
        const QJsonArray items{entry("B01", "Oak dining table", "Tables"),
                               entry("B02", "Velvet three-seat sofa in green", "Sofas", QStringLiteral("Velvet sofa")),
                               entry("B03", "Oak side table", "Tables")};
        libraryServices().setRoutes(
            {QJsonObject{{"host", "download"},
                         {"path", "/abo/catalog-v1.json"},
                         {"json", QJsonObject{{"version", 1},
                                              {"base", "https://example.invalid/"},
                                              {"credit", "ABO"},
                                              {"items", items}}}},
             QJsonObject{{"host", "abo"},
                         {"path", "/3dmodels/original/B02.glb"},
                         {"file", sampleModel("Box.glb").toLocalFile()}},
             // Not a picture at all.
             QJsonObject{{"host", "abo"}, {"path", "/images/small/B02.jpg"}, {"body", "not a picture"}}});
    }
};

} // namespace

TEST_F(AmazonSectionTest, CategoryAndSearchNarrowTheCardsAndAClickAddsTheModel) {
    QSettings().setValue(QStringLiteral("librarySource"), QStringLiteral("amazon"));
    LibraryPanel panel(*model, *library, *amazon);
    panel.resize(260, 640);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* grid = panel.findChild<ProductGrid*>(QStringLiteral("amazonGrid"));
    const QAbstractItemModel* cards = grid->model();
    auto* count = panel.findChild<QLabel*>(QStringLiteral("amazonCount"));

    // First use: the sofas, once the catalogue has loaded on showing the page.
    ASSERT_TRUE(waitUntil([&] { return !amazon->items().isEmpty(); }, 30000));
    EXPECT_EQ(panel.findChild<QComboBox*>(QStringLiteral("amazonCategory"))->currentText(), QStringLiteral("Sofas"));
    ASSERT_EQ(cards->rowCount(), 1);
    EXPECT_EQ(count->text(), QStringLiteral("1 model · click to add"));
    const QModelIndex sofa = cards->index(0, 0);
    EXPECT_EQ(sofa.data().toString(), QStringLiteral("Velvet sofa"));
    EXPECT_EQ(sofa.data(Qt::ToolTipRole).toString(),
              QStringLiteral("Velvet three-seat sofa in green\n2.10 × 0.85 × 0.95 m · Rivet"));

    // Its picture cannot be read: the card keeps the placeholder.
    EXPECT_FALSE(sofa.data(ProductCard::ThumbImageRole).isValid()); // asks for it
    ASSERT_TRUE(waitUntil([&] { return sofa.data(ProductCard::ThumbFailedRole).toBool(); }, 30000));

    // A click downloads the model and adds it with its catalogue reference.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(sofa).center());
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 1; }));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->items()[0].amazon, (AmazonRef{"B02", "3dmodels/original/B02.glb", "Velvet sofa"}));
    EXPECT_FALSE(cards->index(0, 0).data(ProductCard::ProgressRole).isValid());

    // "All" is kept; both words of the search must occur.
    auto* category = panel.findChild<QComboBox*>(QStringLiteral("amazonCategory"));
    category->setCurrentIndex(0);
    Q_EMIT category->activated(0);
    EXPECT_EQ(QSettings().value(QStringLiteral("amazonCategory")).toString(), QStringLiteral("All"));
    EXPECT_EQ(cards->rowCount(), 3);
    panel.findChild<QLineEdit*>(QStringLiteral("librarySearch"))->setText(QStringLiteral("OAK table"));
    EXPECT_EQ(cards->rowCount(), 2);
    EXPECT_EQ(count->text(), QStringLiteral("2 models · click to add"));
    panel.findChild<QLineEdit*>(QStringLiteral("librarySearch"))->setText(QStringLiteral("oak sofa"));
    EXPECT_EQ(cards->rowCount(), 0);
    EXPECT_EQ(count->text(), QStringLiteral("Nothing matches."));
}

TEST_F(AmazonSectionTest, AFailedDownloadShowsOnTheCardUntilTriedAgain) {
    QSettings().setValue(QStringLiteral("amazonCategory"), QStringLiteral("Tables"));
    AmazonSection section(*model, *amazon);
    section.resize(260, 500);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    ASSERT_TRUE(waitUntil([&] { return section.results().rowCount() == 2; }, 30000));
    const QAbstractItemModel* cards = section.grid()->model();

    // B01's file is not on the host.
    section.open(section.results().model(0));
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }, 30000));
    const QString message = cards->index(0, 0).data(ProductCard::ErrorRole).toString();
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(model->error(), QStringLiteral("Could not download Oak dining table: ") + message);
    EXPECT_TRUE(model->items().isEmpty());

    libraryServices().setRoutes({QJsonObject{
        {"host", "abo"}, {"path", "/3dmodels/original/B01.glb"}, {"file", sampleModel("Box.glb").toLocalFile()}}});
    model->setError(std::nullopt);
    QTest::mouseClick(section.grid()->viewport(), Qt::LeftButton, {},
                      section.grid()->visualRect(cards->index(0, 0)).center());
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 1; }));
    EXPECT_FALSE(cards->index(0, 0).data(ProductCard::ErrorRole).isValid());
    EXPECT_EQ(model->error(), std::nullopt);
}
