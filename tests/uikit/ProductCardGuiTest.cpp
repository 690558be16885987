// Product cards in a grid: what they draw and that a click anywhere runs the card's action once.
#include "../support/GuiTestApplication.h"

#include "uikit/ProductCard.h"
#include "uikit/Theme.h"

#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QUrl>

using namespace kestrava;

namespace {

QStandardItem* card(const QString& title) { return new QStandardItem(title); }

// Draws one card of the model at 120 points wide.
QImage draw(QStandardItem* item) {
    QStandardItemModel model;
    model.appendRow(item);
    ProductCardDelegate delegate;
    QStyleOptionViewItem option;
    const QSize size = ProductCard::size(120);
    option.rect = QRect(QPoint(0, 0), size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

int countNear(const QImage& image, const QColor& colour, QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) < 12 && qAbs(c.green() - colour.green()) < 12 &&
                qAbs(c.blue() - colour.blue()) < 12)
                ++count;
        }
    return count;
}

} // namespace

TEST(ProductCard, SelectedBorderSitsOnTheEdge) {
    QStandardItem* plain = card(QStringLiteral("Chair"));
    QStandardItem* selected = card(QStringLiteral("Chair"));
    selected->setData(true, ProductCard::SelectedRole);
    const QImage a = draw(plain), b = draw(selected);
    ASSERT_EQ(a.size(), b.size());
    const QRect leftEdge(0, a.height() / 3, 3, a.height() / 3);
    EXPECT_EQ(countNear(a, Theme::accent(), leftEdge), 0);
    EXPECT_GT(countNear(b, Theme::accent(), leftEdge), 10);
}

TEST(ProductCard, ProgressNeverShowsAnEmptyRing) {
    const double fractions[] = {0.0, 1.0};
    int previous = -1;
    for (double fraction : fractions) {
        QStandardItem* item = card(QStringLiteral("Lamp"));
        item->setData(fraction, ProductCard::ProgressRole);
        const QImage image = draw(item);
        const int accent = countNear(image, Theme::accent(), QRect(0, 0, image.width(), 90));
        EXPECT_GT(accent, 0) << fraction;
        EXPECT_GT(accent, previous) << fraction;
        previous = accent;
    }
}

TEST(ProductCard, ThumbnailOrCubeOrOnlyTheGradient) {
    QStandardItem* none = card(QStringLiteral("No picture"));
    QStandardItem* failed = card(QStringLiteral("Failed"));
    failed->setData(QUrl(QStringLiteral("https://example.invalid/t.png")), ProductCard::ThumbURLRole);
    QStandardItem* loaded = card(QStringLiteral("Loaded"));
    loaded->setData(QUrl(QStringLiteral("file:///t.png")), ProductCard::ThumbURLRole);
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    loaded->setData(picture, ProductCard::ThumbImageRole);

    const QRect thumb(10, 10, 100, 66);
    const QImage withCube = draw(none), gradientOnly = draw(failed), withPicture = draw(loaded);
    EXPECT_GT(countNear(withCube, Theme::dim(), thumb), 10);
    EXPECT_EQ(countNear(gradientOnly, Theme::dim(), thumb), 0);
    EXPECT_GT(countNear(withPicture, QColor(Qt::green), thumb), 100);
}

TEST(ProductGrid, ClickAnywhereOnACardRunsItsActionOnce) {
    QStandardItemModel model;
    for (const char* title : {"Sofa", "A very long title that will never fit on one line of a card", "Table"})
        model.appendRow(card(QString::fromLatin1(title)));
    ProductGrid grid(2);
    grid.setModel(&model);
    grid.resize(260, 400);
    grid.show();
    QSignalSpy clicks(&grid, &ProductGrid::cardClicked);
    const QRect second = grid.visualRect(model.index(1, 0));
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(grid.visualRect(model.index(0, 0)).top(), second.top()); // two columns
    // On the gradient, and in the empty part of the title row.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, second.topLeft() + QPoint(20, 20));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, second.bottomRight() - QPoint(4, 4));
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(clicks[1][0].toModelIndex().row(), 1);
}
