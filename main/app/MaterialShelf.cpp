/*
 * Shows a shelf of materials as tiles: the presets on top and, when a PolyHaven object is given,
 * its textures below. Both halves work alike: a list model turns a row into a material link, a
 * drag carries that link as URL mime data, and a click hands the same kind of link to apply, which
 * passes it to the studio model. Neither grid scrolls by itself; each reports the height of all
 * its rows, and one outer scroll area moves the whole page. The search text reaches both models
 * through setQuery.
 */
#include "app/MaterialShelf.h"

#include "libraries/PolyHaven.h"
#include "libraries/PolyHavenBrowser.h"
#include "libraries/Thumbnails.h"
#include "studio/Conversions.h"
#include "studio/MaterialEdit.h"
#include "studio/StudioModel.h"
#include "uikit/Points.h"
#include "uikit/RoundedPicture.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRadialGradient>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrava {
namespace {

// In points; points() converts them where they are used. A tile is 40 + 3 + 24 = 67 high, with 8
// more between rows.
constexpr int sphere = 40, nameHeight = 24, tileGap = 3, rowGap = 8;

const QString categoryKey = QStringLiteral("shelfCategory");
const QString allCategories = QStringLiteral("all");

QLabel* smallLabel(const QString& text, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setFont(InspectorStyle::small());
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// The result points into the list behind presets(), so that list has to outlive the call. An
// unknown name gives null, which data() turns into an empty value.
const MaterialPreset* presetNamed(const QString& name) {
    for (const MaterialPreset& preset : MaterialEdit::presets())
        if (preset.name == name) return &preset;
    return nullptr;
}

// The preset's colour as shown: its edit's colour (mid grey without one) in sRGB.
QColor displayColor(const MaterialPreset& preset) {
    // Edit colours are linear, so without the conversion the tiles would look too dark. Linear 0.5
    // comes out near 0.74 in sRGB.
    const float3 c = linearToSrgb(preset.edit.color.value_or(float3(0.5f, 0.5f, 0.5f)));
    return QColor::fromRgbF(c.x, c.y, c.z);
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(10, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.5).name()));
    return label;
}

} // namespace

// ---- Presets --------------------------------------------------------------------------------

QStringList PresetList::allNames() {
    QStringList names;
    for (const MaterialPreset& preset : MaterialEdit::presets()) names.append(preset.name);
    return names;
}

int PresetList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_names.size()); }

QVariant PresetList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_names.size()) return {};
    const MaterialPreset* preset = presetNamed(m_names[index.row()]);
    if (!preset) return {};
    switch (role) {
    case Qt::DisplayRole:
        return preset->name;
    case Qt::ToolTipRole:
        return preset->name + QStringLiteral(": drag onto a part");
    // Not an icon but a plain colour: PresetTileDelegate paints the ball from it, and the drag
    // picture is made from it too.
    case Qt::DecorationRole:
        return displayColor(*preset);
    default:
        return {};
    }
}

Qt::ItemFlags PresetList::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QStringList PresetList::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// Only the first index is used, so a drag carries one material. The caller owns the returned
// object.
QMimeData* PresetList::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || !indexes.first().isValid()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls({StudioModel::materialLinkForPreset(m_names[indexes.first().row()])});
    return data;
}

// Filters allNames() rather than the names now shown, so deleting a letter brings tiles back. The
// reset is skipped when nothing changes; when it does fire, the shelf has the grid report its new
// height.
void PresetList::setQuery(const QString& query) {
    QStringList names;
    for (const QString& name : allNames())
        if (query.isEmpty() || name.contains(query, Qt::CaseInsensitive)) names.append(name);
    if (names == m_names) return;
    beginResetModel();
    m_names = names;
    endResetModel();
}

QSize PresetTileDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {std::max(option.rect.width(), points(sphere)), points(sphere + tileGap + nameHeight)};
}

void PresetTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QColor c = index.data(Qt::DecorationRole).value<QColor>();
    const QRect r = option.rect;
    // The view goes on to use the same painter for other tiles, so pen, brush, font and hints have
    // to be put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A lit sphere: brighter towards the upper left, darker towards the rim.
    const QRectF ball(r.center().x() - points(sphere) / 2.0, r.top(), points(sphere), points(sphere));
    // In points, the light sits at 14, 12 in a ball 40 wide, which is 10 away from the centre at
    // 20, 20. The farthest rim point is thus 10 + 20 = 30 away, so the darkest stop falls right on
    // the lower right edge.
    QRadialGradient light(ball.left() + 0.35 * ball.width(), ball.top() + 0.30 * ball.height(), points(30));
    light.setFocalRadius(points(1));
    // Brightening can overshoot: a channel of 0.8 becomes 1.08 and is capped at 1. The rim colour
    // only shrinks, to 0.36 for the same channel, and needs no cap.
    light.setColorAt(0, QColor::fromRgbF(std::min(1.35f * c.redF(), 1.0f), std::min(1.35f * c.greenF(), 1.0f),
                                         std::min(1.35f * c.blueF(), 1.0f)));
    light.setColorAt(0.5, c);
    light.setColorAt(1, QColor::fromRgbF(0.45f * c.redF(), 0.45f * c.greenF(), 0.45f * c.blueF()));
    painter->setPen(Qt::NoPen);
    painter->setBrush(light);
    painter->drawEllipse(ball);

    painter->setFont(systemFont(9.5));
    painter->setPen(grey(0.91));
    const QRect name(r.left(), int(ball.bottom()) + points(tileGap), r.width(), points(nameHeight));
    painter->drawText(name, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, index.data().toString());
    painter->restore();
}

QPixmap presetDragImage(const QColor& color) {
    const int side = points(36);
    QPixmap pixmap(side, side);
    // A new pixmap has undefined contents, which would show in the corners around the disc.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor opaque = color;
    opaque.setAlpha(255);
    painter.setBrush(opaque);
    painter.drawEllipse(QRectF(0, 0, side, side));
    return pixmap;
}

// ---- Tile grid ------------------------------------------------------------------------------

TileGrid::TileGrid(int columns, int rowHeight, QWidget* parent)
    : QListView(parent), m_columns(std::max(columns, 1)), m_rowHeight(rowHeight) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layoutCells();
}

// Rounds the rows up, so a part-filled row gets its full height: 9 tiles in 4 columns make (9 + 3)
// / 4 = 3 rows of 75 points, 225 in all. The constructor keeps the column count at 1 or more, as
// it is a divisor here and in layoutCells. The row height must match the one set there, or the
// last row is cut off.
int TileGrid::heightForWidth(int width) const {
    const int rows = model() ? (model()->rowCount() + m_columns - 1) / m_columns : 0;
    (void)width;
    return rows * (points(m_rowHeight) + points(rowGap));
}

QSize TileGrid::sizeHint() const { return {points(200), heightForWidth(points(200))}; }

void TileGrid::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    layoutCells();
}

void TileGrid::layoutCells() {
    // Rounding down keeps the columns in one row: a viewport 210 wide gives 52 per cell, and 4
    // times 52 = 208 still fits, while 53 would push the fourth tile down.
    const int cell = std::max(points(20), viewport()->width() / m_columns);
    setGridSize(QSize(cell, points(m_rowHeight) + points(rowGap)));
    setIconSize(QSize(cell - points(6), points(m_rowHeight)));
}

// Replaces Qt's own drag so that the picture under the cursor comes from dragImage. The press has
// already made the tile the current index, even though nothing can be selected.
void TileGrid::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (index.isValid()) dragTile(*this, index, dragImage ? dragImage(index) : QPixmap());
}

// Shared by both grids. The drag object takes over the mime data, and exec returns only once the
// drag has ended. Only copying is offered, as the tile stays on the shelf.
void dragTile(QAbstractItemView& view, const QModelIndex& index, const QPixmap& image) {
    QMimeData* data = view.model()->mimeData({index});
    if (!data) return;
    auto* drag = new QDrag(&view);
    drag->setMimeData(data);
    if (!image.isNull()) {
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    drag->exec(Qt::CopyAction);
}

// ---- Textures -------------------------------------------------------------------------------

ShelfTextures::ShelfTextures(PolyHaven& haven, QObject* parent)
    : PolyHavenResults(haven, PolyHaven::Kind::textures, parent) {}

Qt::ItemFlags ShelfTextures::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

QStringList ShelfTextures::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* ShelfTextures::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || !indexes.first().isValid()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls({StudioModel::materialLinkForPolyHaven(id(indexes.first().row()))});
    return data;
}

TextureGrid::TextureGrid(QWidget* parent) : ProductGrid(2, parent) {
    setObjectName(QStringLiteral("textureGrid"));
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The 2 here has to match the column count given to ProductGrid in the constructor: 5 cards make
// (5 + 1) / 2 = 3 rows.
int TextureGrid::heightForWidth(int) const {
    // A card's height does not depend on the column width.
    const int rows = model() ? (model()->rowCount() + 1) / 2 : 0;
    return rows * gridSize().height();
}

QSize TextureGrid::sizeHint() const { return {points(200), heightForWidth(points(200))}; }

void TextureGrid::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (index.isValid())
        dragTile(*this, index, textureDragImage(index.data(ProductCard::ThumbImageRole).value<QImage>()));
}

QPixmap textureDragImage(const QImage& thumbnail) { return roundedPicture(thumbnail, points(48), points(6), Qt::gray); }

// ---- Shelf ----------------------------------------------------------------------------------

MaterialShelf::MaterialShelf(StudioModel& model, PolyHaven* haven, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_haven(haven),
      m_presets(new PresetList(this)),
      m_presetGrid(new TileGrid(4, sphere + tileGap + nameHeight, this)) {
    setObjectName(QStringLiteral("materialShelf"));
    QLabel* caption = smallLabel(QStringLiteral("Drag onto a part · or click for the material picked in the inspector"),
                                 Theme::dim());

    m_presetGrid->setObjectName(QStringLiteral("presetGrid"));
    m_presetGrid->setModel(m_presets);
    m_presetGrid->setItemDelegate(new PresetTileDelegate(m_presetGrid));
    m_presetGrid->dragImage = [](const QModelIndex& index) {
        return presetDragImage(index.data(Qt::DecorationRole).value<QColor>());
    };
    connect(m_presetGrid, &QListView::clicked, this, [this](const QModelIndex& index) {
        apply(StudioModel::materialLinkForPreset(m_presets->name(index.row())));
    });
    // Filtering changes the number of rows and with it the size hint, which the layout asks for
    // again after updateGeometry.
    connect(m_presets, &QAbstractItemModel::modelReset, m_presetGrid, &QWidget::updateGeometry);

    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(points(10));
    pageLayout->addWidget(heading(QStringLiteral("PRESETS"), page));
    pageLayout->addWidget(m_presetGrid);
    // Without PolyHaven the texture widgets are not made, so setQuery and showEvent check the
    // pointers first.
    if (m_haven) pageLayout->addWidget(texturePart());
    pageLayout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("shelfScroll"));
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget, which turns the page's background fill on.
    page->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(8));
    layout->addWidget(caption);
    layout->addWidget(scroll, 1);
}

// The header with the category picker, the status line, the texture cards and the credit.
QWidget* MaterialShelf::texturePart() {
    PolyHaven& haven = *m_haven;
    auto* part = new QWidget;
    part->setObjectName(QStringLiteral("polyHavenPart"));
    auto* column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(points(10));

    auto* picker = new QComboBox(part);
    picker->setObjectName(QStringLiteral("shelfCategory"));
    picker->setFont(systemFont(10));
    picker->setFixedWidth(points(110));
    picker->addItem(QStringLiteral("All"), allCategories);
    for (const QString& category : PolyHaven::textureCategories())
        picker->addItem(PolyHaven::categoryTitle(category), category);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(heading(QStringLiteral("POLY HAVEN"), part));
    header->addStretch(1);
    header->addWidget(picker);
    column->addLayout(header);

    m_loadingRow = new QWidget(part);
    m_loadingRow->setObjectName(QStringLiteral("shelfLoading"));
    auto* loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_loadingRow);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(points(40), points(6));
    loadingLayout->addWidget(spinner);
    loadingLayout->addWidget(smallLabel(QStringLiteral("Loading…"), Theme::dim()));
    loadingLayout->addStretch(1);
    column->addWidget(m_loadingRow);
    m_errorText = smallLabel(QString(), QColor(255, 149, 0), part);
    m_errorText->setObjectName(QStringLiteral("shelfError"));
    column->addWidget(m_errorText);

    m_textures = new ShelfTextures(haven, this);
    auto* thumbnails = new Thumbnails(haven.endpoints(), {haven.endpoints().polyHavenImages}, this);
    thumbnails->setSourceModel(m_textures);
    m_textureGrid = new TextureGrid(part);
    m_textureGrid->setModel(thumbnails);
    connect(m_textures, &QAbstractItemModel::modelReset, m_textureGrid, &QWidget::updateGeometry);
    connect(m_textureGrid, &ProductGrid::cardClicked, this, [this](const QModelIndex& index) {
        // The index comes from the thumbnails model but its row is used in m_textures, so both
        // have to list the cards in the same order.
        if (index.isValid()) apply(StudioModel::materialLinkForPolyHaven(m_textures->id(index.row())));
    });
    column->addWidget(m_textureGrid);
    column->addWidget(polyHavenCredit(haven, part));

    // With nothing stored the shelf starts on fabric. The picker is set before its signal is
    // connected, so restoring the choice neither writes it back nor sets the category twice.
    const QString stored = QSettings().value(categoryKey, QStringLiteral("fabric")).toString();
    picker->setCurrentIndex(picker->findData(stored));
    setCategory(stored);
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker] {
        const QString category = picker->currentData().toString();
        QSettings().setValue(categoryKey, category);
        setCategory(category);
    });
    // The status depends on loading, on the error and on whether textures have arrived, so each of
    // the three signals refreshes it. The direct call covers the state at construction.
    connect(&haven, &PolyHaven::loadingChanged, this, &MaterialShelf::refreshStatus);
    connect(&haven, &PolyHaven::errorChanged, this, &MaterialShelf::refreshStatus);
    connect(&haven, &PolyHaven::texturesChanged, this, &MaterialShelf::refreshStatus);
    refreshStatus();
    return part;
}

// The all entry belongs to the picker and is not a category, so it is passed on as no value.
void MaterialShelf::setCategory(const QString& category) {
    m_textures->setCategory(category == allCategories ? std::nullopt : std::optional(category));
}

// The loading row shows only while there is no texture to look at; a reload with textures present
// runs without it. During a first load an error left from before stays hidden.
void MaterialShelf::refreshStatus() {
    const bool firstLoad = m_haven->loading().contains(PolyHaven::Kind::textures) && m_haven->textures().isEmpty();
    m_loadingRow->setVisible(firstLoad);
    m_errorText->setVisible(!firstLoad && m_haven->error());
    m_errorText->setText(m_haven->error().value_or(QString()));
}

// The textures are not requested here until the shelf comes on screen, so a panel left on another
// source does not ask for them. Each later show asks again.
void MaterialShelf::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_haven) m_haven->load(PolyHaven::Kind::textures);
}

void MaterialShelf::setQuery(const QString& query) {
    m_presets->setQuery(query);
    if (m_textures) m_textures->setQuery(query);
}

// Clicks in either grid end here. applyShelf returns a message when it refuses the link and
// nothing otherwise; the message becomes the model's error.
void MaterialShelf::apply(const QUrl& link) {
    if (const std::optional<QString> refusal = m_model.applyShelf(link, std::nullopt)) m_model.setError(*refusal);
}

} // namespace kestrava
