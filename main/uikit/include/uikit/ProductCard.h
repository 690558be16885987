// The tile of every library grid: a thumbnail area (a picture, or a cube symbol when the item
// has none), a download ring over it while downloading, the title under it, and an accent border
// when the item is in the scene. Grids are list models shown by ProductGrid; each row's roles
// (ProductCardRoles.h) describe its card, and a click anywhere on the card emits
// ProductGrid::cardClicked.
#pragma once

#include "uikit/ProductCardRoles.h"

#include <QListView>
#include <QStyledItemDelegate>

namespace kestrava {

namespace ProductCard {
// The card's size in a grid of the given cell width.
QSize size(int width);
} // namespace ProductCard

class ProductCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

// A grid of product cards in `columns` equal columns that fill the view's width.
class ProductGrid : public QListView {
    Q_OBJECT
public:
    explicit ProductGrid(int columns = 2, QWidget* parent = nullptr);

Q_SIGNALS:
    void cardClicked(const QModelIndex& index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCells();
    int m_columns;
};

} // namespace kestrava
