#include "app/MaterialShelf.h"

#include "studio/Conversions.h"
#include "studio/MaterialEdit.h"
#include "studio/StudioModel.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrava {
namespace {

constexpr int sphere = 40, nameHeight = 24, tileGap = 3, rowGap = 8;

const MaterialPreset* presetNamed(const QString& name) {
    for (const MaterialPreset& preset : MaterialEdit::presets())
        if (preset.name == name) return &preset;
    return nullptr;
}

// The preset's colour as shown: its edit's colour (mid grey without one) in sRGB.
QColor displayColor(const MaterialPreset& preset) {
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

QMimeData* PresetList::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty() || !indexes.first().isValid()) return nullptr;
    auto* data = new QMimeData;
    data->setUrls({StudioModel::materialLinkForPreset(m_names[indexes.first().row()])});
    return data;
}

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
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A lit sphere: brighter towards the upper left, darker towards the rim.
    const QRectF ball(r.center().x() - points(sphere) / 2.0, r.top(), points(sphere), points(sphere));
    QRadialGradient light(ball.left() + 0.35 * ball.width(), ball.top() + 0.30 * ball.height(), points(30));
    light.setFocalRadius(points(1));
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
    const int cell = std::max(points(20), viewport()->width() / m_columns);
    setGridSize(QSize(cell, points(m_rowHeight) + points(rowGap)));
    setIconSize(QSize(cell - points(6), points(m_rowHeight)));
}

void TileGrid::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    if (!index.isValid()) return;
    QMimeData* data = model()->mimeData({index});
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    if (dragImage) {
        const QPixmap image = dragImage(index);
        drag->setPixmap(image);
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    drag->exec(Qt::CopyAction);
}

// ---- Shelf ----------------------------------------------------------------------------------

MaterialShelf::MaterialShelf(StudioModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_presets(new PresetList(this)),
      m_presetGrid(new TileGrid(4, sphere + tileGap + nameHeight, this)) {
    setObjectName(QStringLiteral("materialShelf"));
    auto* caption = new QLabel(QStringLiteral("Drag onto a part · or click for the material picked in the inspector"));
    caption->setFont(InspectorStyle::small());
    caption->setWordWrap(true);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::dim().name()));

    m_presetGrid->setObjectName(QStringLiteral("presetGrid"));
    m_presetGrid->setModel(m_presets);
    m_presetGrid->setItemDelegate(new PresetTileDelegate(m_presetGrid));
    m_presetGrid->dragImage = [](const QModelIndex& index) {
        return presetDragImage(index.data(Qt::DecorationRole).value<QColor>());
    };
    connect(m_presetGrid, &QListView::clicked, this, [this](const QModelIndex& index) {
        apply(StudioModel::materialLinkForPreset(m_presets->name(index.row())));
    });
    connect(m_presets, &QAbstractItemModel::modelReset, m_presetGrid, &QWidget::updateGeometry);

    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(points(10));
    pageLayout->addWidget(heading(QStringLiteral("PRESETS"), page));
    pageLayout->addWidget(m_presetGrid);
    pageLayout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("shelfScroll"));
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(8));
    layout->addWidget(caption);
    layout->addWidget(scroll, 1);
}

void MaterialShelf::setQuery(const QString& query) { m_presets->setQuery(query); }

void MaterialShelf::apply(const QUrl& link) {
    if (const std::optional<QString> refusal = m_model.applyShelf(link, std::nullopt)) m_model.setError(*refusal);
}

} // namespace kestrava
