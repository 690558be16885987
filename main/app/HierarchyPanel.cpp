/*
 * Shows the scene as a flat list made to look like a tree. Rows are computed afresh from the
 * studio model, the current page and the set of toggled keys, then handed to a list model that a
 * delegate paints; indentation is only a number on each row. Clicks are caught before the list
 * view handles them and become either a toggle or writes to the studio model and editor state.
 * Those writes come back as change signals that rebuild the rows, so selection has one source, the
 * model. Rows may therefore be replaced during any such write, and references to them must not
 * outlive it.
 */
#include "app/HierarchyPanel.h"

#include "app/TopBar.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrava {
namespace {

// In points, before scaling by points(). rowHeight leaves out the spacing, which spacingAbove
// adds.
constexpr int rowHeight = 24, rowSpacing = 1, sidePadding = 6, gap = 6, triangleWidth = 12, iconWidth = 16;

// The gap belongs to the item below it, so the first row has none: an ordinary row's item is 24
// points high at index 0 and 24 + 1 after that.
int spacingAbove(const QModelIndex& index) { return index.row() > 0 ? points(rowSpacing) : 0; }

// The index must be valid and come straight from a HierarchyModel: the cast is unchecked, so a
// proxy model between list and rows would break it. The reference holds only until the next
// setRows.
const HierarchyRow& rowAt(const QModelIndex& index) {
    return static_cast<const HierarchyModel*>(index.model())->row(index.row());
}

// The row's content starts at indent × 12 − 6 points within the list's 6 points of padding.
int contentLeft(const QRect& rowRect, int indent) { return rowRect.left() + points(indent * 12); }

} // namespace

// ---- Model ----------------------------------------------------------------------------------

int HierarchyModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

// Serves only the text and the tooltip. The delegate takes everything else (kind, indent, icon,
// detail) from the row itself through rowAt.
QVariant HierarchyModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const HierarchyRow& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return row.text;
    case Qt::ToolTipRole:
        return row.tooltip.isEmpty() ? QVariant() : QVariant(row.tooltip);
    default:
        return {};
    }
}

// Equal rows emit nothing, so refresh can run on every signal without redrawing an unchanged tree.
// With the same number of rows the content is swapped in place; only a different number resets the
// list.
void HierarchyModel::setRows(QList<HierarchyRow> rows) {
    if (rows == m_rows) return;
    if (rows.size() == m_rows.size()) {
        m_rows = std::move(rows);
        // Two empty lists are equal and have returned above, so there is at least one row here and
        // the last index is not negative.
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// ---- Delegate -------------------------------------------------------------------------------

QRect HierarchyDelegate::rowRect(const QRect& itemRect, const QModelIndex& index) {
    // Takes the spacing off the top of the item. Painting and clicks both go through this, so the
    // highlight and the clickable area agree.
    return itemRect.adjusted(0, spacingAbove(index), 0, 0);
}

// Expects the result of rowRect, not the whole item. The area is as high as the row, which makes
// it easier to hit than the small chevron drawn in its middle. At indent 2 it starts 24 points
// from the row's left edge.
QRect HierarchyDelegate::triangleRect(const QRect& rowRect, int indent) {
    return {contentLeft(rowRect, indent), rowRect.top(), points(triangleWidth), rowRect.height()};
}

QSize HierarchyDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The 13 points are the 10 above and 3 below the title that paint leaves free; change them
    // together or the title loses its room.
    if (rowAt(index).kind == HierarchyRow::Kind::header)
        return {points(100), spacingAbove(index) + points(13) + QFontMetrics(systemFont(10, QFont::DemiBold)).height()};
    return {points(100), spacingAbove(index) + points(rowHeight)};
}

// Lays an ordinary row out from left to right, x being the left edge of the next part: triangle,
// icon, name, then the optional detail right behind the name.
void HierarchyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const HierarchyRow& row = rowAt(index);
    const QRect r = rowRect(option.rect, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // A header has its own layout, title at the left and count at the right, and leaves early, so
    // it must restore the painter itself.
    if (row.kind == HierarchyRow::Kind::header) {
        const QRect text = r.adjusted(points(sidePadding), points(10), -points(sidePadding), -points(3));
        QFont title = systemFont(10, QFont::DemiBold);
        title.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        painter->setFont(title);
        painter->setPen(grey(0.5));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, row.text);
        painter->setFont(systemFont(10));
        painter->setPen(grey(0.45));
        painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, QString::number(row.count));
        painter->restore();
        return;
    }

    if (row.selected) {
        QPainterPath background;
        background.addRoundedRect(QRectF(r), points(5), points(5));
        painter->fillPath(background, Theme::selected());
    }
    // Set after the background is filled: a dimmed row that is selected keeps its highlight at
    // full strength, while its triangle, icon and text fade.
    if (row.dimmed) painter->setOpacity(0.45);

    // Its width is reserved even on rows without a disclosure, so names at the same indent line
    // up.
    const QRect triangle = triangleRect(r, row.indent);
    if (row.disclosure) {
        const QPixmap chevron = Icons::tinted(QStringLiteral("chevron.right"), 8, grey(0.6));
        painter->save();
        // With the origin at the triangle's centre, the rotation turns the chevron in place, from
        // pointing right to pointing down.
        painter->translate(QRectF(triangle).center());
        if (*row.disclosure) painter->rotate(90);
        // A pixmap's size is in device pixels: 16 pixels at a ratio of 2 are drawn 8 wide.
        const QSizeF size = QSizeF(chevron.size()) / chevron.devicePixelRatio();
        painter->drawPixmap(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), chevron,
                            QRectF(chevron.rect()));
        painter->restore();
    }

    // QRect::right() is the last column inside the rectangle, hence the 1. At indent 0 the icon
    // column starts 12 + 6 = 18 points in, and the name 18 + 16 + 6 = 40 points in.
    int x = triangle.right() + 1 + points(gap);
    const int iconSide = points(11);
    const QPixmap symbol = Icons::tinted(row.icon, 11, row.selected ? grey(1) : grey(0.7));
    if (!symbol.isNull())
        painter->drawPixmap(
            QRectF(x + (points(iconWidth) - iconSide) / 2.0, r.center().y() - iconSide / 2.0 + 0.5, iconSide, iconSide),
            symbol, QRectF(symbol.rect()));
    // Moves on even when there was no symbol to draw, so the name keeps its place.
    x += points(iconWidth) + points(gap);

    const int right = r.right() - points(sidePadding);
    int detailWidth = 0;
    if (row.detail) detailWidth = QFontMetrics(InspectorStyle::small()).horizontalAdvance(*row.detail);
    // The detail gets its full width first and the name takes what is left: of 150 units, a detail
    // of 40 and a gap of 6 leave 104. In a very narrow row the name's space stops at 0 instead of
    // going negative.
    const int textSpace = std::max(0, right - x - (row.detail ? detailWidth + points(gap) : 0));
    painter->setFont(InspectorStyle::font());
    painter->setPen(grey(0.91));
    const QString text = QFontMetrics(InspectorStyle::font()).elidedText(row.text, Qt::ElideMiddle, textSpace);
    painter->drawText(QRect(x, r.top(), textSpace, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    if (row.detail) {
        // Measured after eliding, so the detail follows the name as drawn, not as stored.
        const int textWidth = QFontMetrics(InspectorStyle::font()).horizontalAdvance(text);
        const int detailX = x + textWidth + points(gap);
        painter->setFont(InspectorStyle::small());
        painter->setPen(grey(0.5));
        painter->drawText(QRect(detailX, r.top(), std::max(0, right - detailX), r.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, *row.detail);
    }
    painter->restore();
}

// ---- Panel ----------------------------------------------------------------------------------

HierarchyPanel::HierarchyPanel(StudioModel& model, EditorState& editor, bool testExpand, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_editor(editor),
      m_testExpand(testExpand),
      m_rows(new HierarchyModel(this)),
      m_view(new QListView(this)) {
    setObjectName(QStringLiteral("hierarchyPanel"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panel());
    setPalette(palette);

    auto* header = new QWidget(this);
    header->setFixedHeight(points(30));
    auto* title = new QLabel(QStringLiteral("Scene"), header);
    title->setFont(systemFont(11.5, QFont::DemiBold));
    // The Add menu as a borderless button at the small control size: its symbol and its text.
    auto* add = new QToolButton(header);
    add->setObjectName(QStringLiteral("hierarchyAddButton"));
    add->setIcon(Icons::icon(QStringLiteral("plus")));
    add->setText(QStringLiteral("Add"));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setFont(systemFont(11));
    add->setAutoRaise(true);
    add->setPopupMode(QToolButton::InstantPopup);
    // The callback only passes the request on as the panel's signal; the panel adds no products
    // itself.
    add->setMenu(makeAddMenu(model, [this] { Q_EMIT addProductsRequested(); }, add));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(points(10), 0, points(10), 0);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);
    headerLayout->addWidget(add);

    m_view->setObjectName(QStringLiteral("sceneTree"));
    m_view->setModel(m_rows);
    m_view->setItemDelegate(new HierarchyDelegate(m_view));
    // The highlight comes from each row's selected flag. A selection kept by the view would be a
    // second one, free to disagree with the model's.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSpacing(0);
    // Headers differ in height from rows, and the first item has no gap, so no single item's size
    // fits them all.
    m_view->setUniformItemSizes(false);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 0px %1px %2px %1px; }")
                              .arg(points(sidePadding))
                              .arg(points(8)));
    // Lets the panel's own background show through the list.
    m_view->viewport()->setAutoFillBackground(false);
    // An item view receives its mouse events on the viewport, so a filter on the view itself would
    // miss the clicks.
    m_view->viewport()->installEventFilter(this);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position is already in the viewport's coordinates, which is what indexAt and the
    // viewport's mapToGlobal both expect.
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_view->indexAt(at);
        if (!index.isValid()) return;
        if (std::unique_ptr<QMenu> menu = contextMenu(index.row())) menu->exec(m_view->viewport()->mapToGlobal(at));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(m_view, 1);

    // Every change the rows show redraws the tree from the model.
    for (auto signal : {&StudioModel::itemsChanged, &StudioModel::lightsChanged, &StudioModel::selectionChanged,
                        &StudioModel::selectedIDsChanged, &StudioModel::selectedNodeChanged,
                        &StudioModel::selectedLightChanged, &StudioModel::focalChanged, &StudioModel::rendererChanged})
        connect(&model, signal, this, &HierarchyPanel::refresh);
    // The page is an input of hierarchyRows, so the tree changes with it even when the model does
    // not.
    connect(&editor, &EditorState::pageChanged, this, &HierarchyPanel::refresh);
    for (auto signal : {&StudioLook::changed, &StudioLook::skyChanged})
        connect(&model.look(), signal, this, &HierarchyPanel::refresh);
    refresh();
}

HierarchyPanel::~HierarchyPanel() = default;

void HierarchyPanel::refresh() {
    // A reset can lose the scroll position, so it is read before the rows are replaced and set
    // again afterwards.
    const int scrolled = m_view->verticalScrollBar()->value();
    m_rows->setRows(hierarchyRows(m_model, m_editor.page(), m_expanded, m_testExpand));
    m_view->verticalScrollBar()->setValue(scrolled);
    // A row that has just become the selected one comes into view: in a low window the tree is
    // short, and a light added on the environment page lands below its fold.
    const QList<HierarchyRow>& rows = m_rows->rows();
    // With several products selected, only the first selected row counts for scrolling.
    const auto selected =
        std::find_if(rows.cbegin(), rows.cend(), [](const HierarchyRow& row) { return row.selected; });
    // Identifies the selected row by what it stands for, not by its index, so rows added above it
    // do not count as a new selection. It stays empty when nothing is selected, so choosing the
    // same row again later scrolls to it again.
    QString shown;
    if (selected != rows.cend())
        shown = QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(int(selected->kind))
                    .arg(int(selected->page))
                    .arg(selected->product.toString(), QString::number(selected->node), selected->light.toString());
    // Scrolls only when the selection has changed; otherwise each refresh would pull the list back
    // from wherever the user had scrolled.
    if (shown != m_selectedRow && selected != rows.cend())
        m_view->scrollTo(m_rows->index(int(selected - rows.cbegin())), QAbstractItemView::EnsureVisible);
    m_selectedRow = shown;
}

// Does nothing for an index out of range or a row without a disclosure.
void HierarchyPanel::toggle(int index) {
    if (index < 0 || index >= m_rows->rowCount()) return;
    const HierarchyRow& row = m_rows->row(index);
    if (!row.disclosure) return;
    // remove reports whether the key was in the set, so a second toggle undoes the first. Keys
    // outlast the rows, and refresh comes last because it may replace the row referred to here.
    if (!m_expanded.remove(row.key)) m_expanded.insert(row.key);
    refresh();
}

// Turns a click on a row into writes to the model or the editor state. Only product rows heed
// adding; for the other kinds it makes no difference.
void HierarchyPanel::activate(int index, bool adding) {
    if (index < 0 || index >= m_rows->rowCount()) return;
    const HierarchyRow row = m_rows->row(index); // a copy: the writes below rebuild the rows
    switch (row.kind) {
    case HierarchyRow::Kind::page:
    case HierarchyRow::Kind::sun:
        // Product and light are both deselected before the page changes. The sun has no selection
        // of its own here: its row leads to the environment page.
        m_model.setSelection(std::nullopt);
        m_model.setSelectedLight(std::nullopt);
        m_editor.setPage(row.kind == HierarchyRow::Kind::sun ? ScenePage::environment : row.page);
        break;
    case HierarchyRow::Kind::product:
        if (adding)
            m_model.toggleSelection(row.product);
        else
            m_model.setSelection(row.product);
        // Clicking the product's own row means the whole product, so a node chosen earlier is
        // dropped.
        m_model.setSelectedNode(std::nullopt);
        break;
    case HierarchyRow::Kind::node:
        m_model.setSelection(row.product);
        m_model.setSelectedNode(row.node);
        break;
    case HierarchyRow::Kind::light:
        m_model.setSelectedLight(row.light);
        break;
    case HierarchyRow::Kind::header:
        break;
    }
}

// Gives a menu for products and lights only; for other rows or an index out of range the result is
// null and the caller opens nothing. The caller owns the menu.
std::unique_ptr<QMenu> HierarchyPanel::contextMenu(int index) {
    if (index < 0 || index >= m_rows->rowCount()) return nullptr;
    const HierarchyRow row = m_rows->row(index);
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("sceneTreeMenu"));
    StudioModel& model = m_model;
    if (row.kind == HierarchyRow::Kind::product) {
        const QUuid id = row.product;
        // Settled when the menu is built, so the labels and what the actions do agree. With three
        // products selected, a member's menu says "Delete 3 Products"; a product outside the group
        // gets plain "Delete".
        const bool inGroup = model.isGroupSelection() && model.selectedIDs().contains(id);
        const QString suffix = inGroup ? QStringLiteral(" %1 Products").arg(model.selectedIDs().size()) : QString();
        // A product outside the group is selected alone first; a group member acts on the group.
        const auto act = [&model, id, inGroup](void (StudioModel::*operation)()) {
            return [&model, id, inGroup, operation] {
                if (!inGroup) model.setSelection(id);
                (model.*operation)();
            };
        };
        menu->addAction(QStringLiteral("Frame") + suffix, this, act(&StudioModel::frameProduct));
        menu->addAction(QStringLiteral("Duplicate") + suffix, this, act(&StudioModel::duplicateSelected));
        menu->addAction(QStringLiteral("Delete") + suffix, this, act(&StudioModel::removeSelected));
    } else if (row.kind == HierarchyRow::Kind::light) {
        const QUuid id = row.light;
        // The model's operations take no argument and work on its selection, so the light is
        // selected first. The id is captured, not the row, which may be replaced meanwhile.
        const auto act = [&model, id](void (StudioModel::*operation)()) {
            return [&model, id, operation] {
                model.setSelectedLight(id);
                (model.*operation)();
            };
        };
        menu->addAction(QStringLiteral("Duplicate"), this, act(&StudioModel::duplicateSelected));
        menu->addAction(QStringLiteral("Delete"), this, act(&StudioModel::removeSelected));
    } else {
        return nullptr;
    }
    return menu;
}

// Acts on the release of the left button. Returning true keeps the event from the view; other
// buttons and clicks below the last row go on to it.
bool HierarchyPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
        if (!index.isValid()) return false;
        const HierarchyRow& row = m_rows->row(index.row());
        const QRect rect = HierarchyDelegate::rowRect(m_view->visualRect(index), index);
        if (!rect.contains(mouse->position().toPoint())) return true; // the spacing between rows
        // On a row without a disclosure the same area counts as part of the row and activates it.
        if (row.disclosure && HierarchyDelegate::triangleRect(rect, row.indent).contains(mouse->position().toPoint()))
            toggle(index.row());
        else
            activate(index.row(), mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrava
