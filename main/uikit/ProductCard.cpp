#include "uikit/ProductCard.h"

#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolTip>
#include <QUrl>

namespace kestrava {
namespace {

constexpr int inset = 8, thumbHeight = 70, gap = 6, cellSpacing = 8;
const QColor errorColor = QColor::fromRgbF(1, 0.55, 0.5);

int titleHeight() { return QFontMetrics(systemFont(11.5)).height(); }

void drawProgressRing(QPainter& painter, const QPointF& centre, double fraction) {
    // Never an empty ring: at least 2 % of the circle shows.
    const double shown = std::max(fraction, 0.02);
    const qreal radius = points(8);
    const QRectF ring(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(grey(1.0).darker(300), points(3)));
    painter.drawEllipse(ring);
    painter.setPen(QPen(Theme::accent(), points(3), Qt::SolidLine, Qt::FlatCap));
    painter.drawArc(ring, 90 * 16, -int(std::min(shown, 1.0) * 360 * 16));
}

} // namespace

QSize ProductCard::size(int width) {
    return {width, points(inset) * 2 + points(thumbHeight) + points(gap) + titleHeight()};
}

void ProductCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = QRectF(option.rect).adjusted(1, 1, -1, -1);
    QPainterPath cardShape;
    cardShape.addRoundedRect(card, points(8), points(8));
    painter->fillPath(cardShape, Theme::field());

    // Thumbnail area: a gradient, then the picture or the cube symbol, then the download ring.
    const QRectF thumb(card.left() + points(inset), card.top() + points(inset), card.width() - 2 * points(inset),
                       points(thumbHeight));
    QPainterPath thumbShape;
    thumbShape.addRoundedRect(thumb, points(5), points(5));
    painter->setClipPath(thumbShape);
    QLinearGradient gradient(thumb.topLeft(), thumb.bottomRight());
    gradient.setColorAt(0, grey(0.24));
    gradient.setColorAt(1, grey(0.18));
    painter->fillRect(thumb, gradient);
    const QImage image = index.data(ProductCard::ThumbImageRole).value<QImage>();
    if (!index.data(ProductCard::ThumbURLRole).toUrl().isValid() || index.data(ProductCard::ThumbFailedRole).toBool()) {
        const int side = points(22);
        const QPixmap cube = Icons::tinted(QStringLiteral("cube.transparent"), side, Theme::dim());
        painter->drawPixmap(QRectF(thumb.center() - QPointF(side / 2.0, side / 2.0), QSizeF(side, side)), cube,
                            cube.rect());
    } else if (!image.isNull()) {
        const QRectF area = thumb.adjusted(points(4), points(4), -points(4), -points(4));
        const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        painter->drawImage(QRectF(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image);
    }
    const QVariant progress = index.data(ProductCard::ProgressRole);
    const QString failure = index.data(ProductCard::ErrorRole).toString();
    if (progress.isValid()) {
        painter->fillRect(thumb, QColor(0, 0, 0, qRound(0.45 * 255)));
        drawProgressRing(*painter, thumb.center(), progress.toDouble());
    } else if (!failure.isEmpty()) {
        // The failure's message over the picture (as much as fits), and how to try again.
        painter->fillRect(thumb, QColor(0, 0, 0, qRound(0.6 * 255)));
        painter->setFont(systemFont(9.5));
        const qreal hint = QFontMetricsF(painter->font()).height();
        const QRectF area = thumb.adjusted(points(4), points(3), -points(4), -points(3));
        const QRectF message = area.adjusted(0, 0, 0, -hint);
        painter->setPen(errorColor);
        painter->save();
        painter->setClipRect(message, Qt::IntersectClip);
        painter->drawText(message, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, failure);
        painter->restore();
        painter->setPen(grey(0.91));
        painter->drawText(QRectF(area.left(), area.bottom() - hint, area.width(), hint), Qt::AlignCenter,
                          QStringLiteral("Click to try again"));
    }
    painter->setClipping(false);

    // Title: one line, cut off at the end.
    painter->setFont(systemFont(11.5));
    painter->setPen(grey(0.91));
    const QRectF title(thumb.left(), thumb.bottom() + points(gap), thumb.width(), titleHeight());
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(painter->font()).elidedText(text, Qt::ElideRight, int(title.width())));

    // The border sits on the card's edge, so a selected card keeps its size.
    if (index.data(ProductCard::SelectedRole).toBool()) {
        painter->setPen(QPen(Theme::accent(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(cardShape);
    }
    painter->restore();
}

QSize ProductCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The grid sets the card's size as its icon size.
    return option.decorationSize.width() > points(40) ? option.decorationSize : ProductCard::size(points(116));
}

bool ProductCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem&,
                                    const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid()) return false;
    const QVariant tooltip = index.data(Qt::ToolTipRole);
    QToolTip::showText(event->globalPos(), (tooltip.isValid() ? tooltip : index.data(Qt::DisplayRole)).toString(),
                       view);
    return true;
}

ProductGrid::ProductGrid(int columns, QWidget* parent) : QListView(parent), m_columns(std::max(columns, 1)) {
    setObjectName(QStringLiteral("productGrid"));
    setItemDelegate(new ProductCardDelegate(this));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    setSpacing(0);
    // A whole row of cards at the least: a sliver of one shows nothing to pick.
    setMinimumHeight(ProductCard::size(points(60)).height());
    connect(this, &QListView::clicked, this, &ProductGrid::cardClicked);
    layoutCells();
}

void ProductGrid::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    layoutCells();
}

void ProductGrid::layoutCells() {
    // The list reserves room for its vertical scroll bar whether or not it shows: the width inside
    // the frame, which the scroll bar takes its part of when shown, less the bar.
    const int available = contentsRect().width() - points(cellSpacing) -
                          style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int cell = std::max(points(60), available / m_columns);
    const QSize card = ProductCard::size(cell - points(cellSpacing));
    // The grid cell holds the card plus the space between cards; the item rect is the card.
    setGridSize(QSize(cell, card.height() + points(cellSpacing)));
    setIconSize(card);
}

} // namespace kestrava
