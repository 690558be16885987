// The materials page of the library panel: the studio's built-in presets as lit-sphere tiles
// (and the texture service's textures as cards), filtered by the panel's search text. A click
// applies a tile to the material picked in the inspector; a drag carries it as a material link.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

namespace kestrava {

class StudioModel;

// The presets whose name contains the query (case-insensitive), in the presets' order. Each row's
// DecorationRole is its display colour (sRGB); a drag carries its material link.
class PresetList : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    void setQuery(const QString& query);
    QString name(int row) const { return m_names[row]; }

private:
    QStringList m_names = allNames();
    static QStringList allNames();
};

class PresetTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A grid of tiles in equal columns that fill its width and grow to their full height (the shelf
// scrolls as one page). A drag shows `dragImage` of the dragged row.
class TileGrid : public QListView {
    Q_OBJECT
public:
    TileGrid(int columns, int rowHeight, QWidget* parent = nullptr);
    std::function<QPixmap(const QModelIndex&)> dragImage;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void layoutCells();
    const int m_columns;
    const int m_rowHeight;
};

class MaterialShelf : public QWidget {
    Q_OBJECT
public:
    explicit MaterialShelf(StudioModel& model, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    TileGrid* presetGrid() const { return m_presetGrid; }
    const PresetList& presets() const { return *m_presets; }

    // A click on a tile: applies its link to the picked material; a refusal becomes the model's
    // error text.
    void apply(const QUrl& link);

private:
    StudioModel& m_model;
    PresetList* const m_presets;
    TileGrid* const m_presetGrid;
};

// The drag image of a preset: a circle of its display colour, 36 points across.
QPixmap presetDragImage(const QColor& color);

} // namespace kestrava
