// The tile of every library grid: a thumbnail area (a picture, or a cube symbol when the item
// has none), a download ring over it while downloading, the title under it, and an accent border
// when the item is in the scene. Grids are list models shown by ProductGrid; each row's roles
// below describe its card, and a click anywhere on the card emits ProductGrid::cardClicked.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>

namespace kestrava {

namespace ProductCard {
enum Role {
    // Qt::DisplayRole holds the title (also the tooltip).
    ThumbURLRole = Qt::UserRole + 100, // QUrl of the picture, absent when the item has none
    ThumbImageRole,                    // QImage once the grid has loaded the picture
    ProgressRole,                      // double 0…1 while downloading, absent otherwise
    SelectedRole,                      // bool: draw the accent border
};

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
