// The materials page of the library panel: the studio's built-in presets as lit-sphere tiles and
// the texture service's textures of a picked category as cards, filtered by the panel's search
// text. A click applies a tile to the material picked in the inspector; a drag carries it as a
// material link.
#pragma once

#include "libraries/LibraryLists.h"
#include "uikit/ProductCard.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;

namespace kestrava {

class PolyHaven;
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

// Starts dragging the row's data from `view`, showing `image` under the pointer.
void dragTile(QAbstractItemView& view, const QModelIndex& index, const QPixmap& image);

// The texture service's textures that match the query and the category; a drag carries the
// texture's material link.
class ShelfTextures : public PolyHavenResults {
    Q_OBJECT
public:
    explicit ShelfTextures(PolyHaven& haven, QObject* parent = nullptr);
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
};

// The texture cards in two columns, grown to their full height; a drag shows the card's thumbnail.
class TextureGrid : public ProductGrid {
    Q_OBJECT
public:
    explicit TextureGrid(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

class MaterialShelf : public QWidget {
    Q_OBJECT
public:
    // Without a texture service the shelf offers the presets only.
    explicit MaterialShelf(StudioModel& model, PolyHaven* haven = nullptr, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    TileGrid* presetGrid() const { return m_presetGrid; }
    const PresetList& presets() const { return *m_presets; }
    // The texture cards; null without a texture service.
    TextureGrid* textureGrid() const { return m_textureGrid; }

    // A click on a tile: applies its link to the picked material; a refusal becomes the model's
    // error text.
    void apply(const QUrl& link);

protected:
    // Asks for the texture list, which the service fetches unless it has it or is fetching it.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* texturePart();
    void setCategory(const QString& category);
    void refreshStatus();

    StudioModel& m_model;
    PolyHaven* const m_haven;
    PresetList* const m_presets;
    TileGrid* const m_presetGrid;
    ShelfTextures* m_textures = nullptr;
    TextureGrid* m_textureGrid = nullptr;
    QWidget* m_loadingRow = nullptr;
    QLabel* m_errorText = nullptr;
};

// The drag image of a preset: a circle of its display colour, 36 points across.
QPixmap presetDragImage(const QColor& color);
// The drag image of a texture: its thumbnail filling 48 points square with rounded corners; grey
// while the thumbnail has not loaded.
QPixmap textureDragImage(const QImage& thumbnail);

} // namespace kestrava
