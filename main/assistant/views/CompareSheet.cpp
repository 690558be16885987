/*
 * Draws a finished picture and its render in the same rectangle, divided by a line that a press or
 * drag moves, inside a dialog with export, close and sometimes keep buttons. Mouse positions are
 * stored in m_split as a fraction of the width, and painting turns that fraction back into pixels,
 * so the split holds when the window is resized. The comparison area keeps its own copy of the
 * picture record, while the buttons pass just its id to the model.
 */
#include "CompareSheet.h"

#include "ViewStyle.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace kestrava {

namespace {

// An image fitted inside `area`, centred, keeping its aspect.
QRectF fitted(const QImage& image, const QRectF& area) {
    // The largest size of the same aspect that fits: a 1000 by 500 image in a 400 by 400 area
    // becomes 400 by 200 and starts 100 below the top.
    const QSizeF size = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2, size.width(), size.height()};
}

// The box grows with the measured text, and `trailing` anchors it to the right edge instead of the
// left.
void drawTag(QPainter& painter, const QString& text, const QRectF& area, bool trailing) {
    const QFont font = systemFont(10);
    const QFontMetricsF metrics(font);
    const qreal pad = points(4), inset = points(8);
    const QSizeF size(metrics.horizontalAdvance(text) + 2 * pad, metrics.height() + 2 * pad);
    const QRectF tag(trailing ? area.right() - inset - size.width() : area.left() + inset, area.top() + inset,
                     size.width(), size.height());
    QPainterPath path;
    path.addRoundedRect(tag, points(4), points(4));
    painter.fillPath(path, QColor(0, 0, 0, 153));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(tag, Qt::AlignCenter, text);
}

} // namespace

CompareArea::CompareArea(const AssistantModel::Picture& picture, QWidget* parent)
    : QWidget(parent), m_picture(picture) {
    setObjectName(QStringLiteral("compareArea"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::SizeHorCursor);
}

int CompareArea::heightForWidth(int width) const {
    // A 1200 by 800 picture at width 600 gives 400. Raising both sides to at least 1 avoids a
    // division by zero and makes an invalid size come out square.
    return int(std::round(width * double(std::max(m_picture.size.height(), 1)) / std::max(m_picture.size.width(), 1)));
}

void CompareArea::moveLine(double x) {
    // A drag can leave the widget and still send positions, so the ratio is clamped: at width 400,
    // x = 300 gives 0.75 and x = -20 gives 0. NaN is tested first because clamp would let it
    // through.
    const double ratio = x / std::max(width(), 1);
    m_split = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, 1.0);
    update();
}

void CompareArea::mousePressEvent(QMouseEvent* event) { moveLine(event->position().x()); }
// Mouse tracking is left at its default, off, so moves arrive only while a button is held down.
void CompareArea::mouseMoveEvent(QMouseEvent* event) { moveLine(event->position().x()); }

void CompareArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    // Both files are read on every draw.
    const QImage picture(m_picture.out.toLocalFile());
    const QImage render(m_picture.render.toLocalFile());
    // A file that cannot be read gives a null image and is skipped; the line and the tags are
    // still drawn.
    if (!picture.isNull()) painter.drawImage(fitted(picture, area), picture);
    if (!render.isNull()) {
        // The render is drawn at its full fitted size and merely clipped, so dragging uncovers it
        // without squeezing it. At a split of 0.25 in an 800 wide area its first 200 show. The
        // restore lifts the clip again, which would otherwise cut off the line and the right tag.
        painter.save();
        painter.setClipRect(QRectF(area.left(), area.top(), area.width() * m_split, area.height()));
        painter.drawImage(fitted(render, area), render);
        painter.restore();
    }
    painter.fillRect(QRectF(area.left() + area.width() * m_split - points(1), area.top(), points(2), area.height()),
                     Qt::white);
    drawTag(painter, QStringLiteral("Your render"), area, false);
    drawTag(painter, QStringLiteral("Lifestyle"), area, true);
}

CompareSheet::CompareSheet(const AssistantModel::Picture& picture, AssistantModel* assistant, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("compareSheet"));
    setWindowTitle(picture.shotName + QStringLiteral(" \u00B7 ") + picture.label);
    setMinimumSize(points(760), points(760));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(points(16), points(16), points(16), points(16));
    layout->setSpacing(points(10));

    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(windowTitle(), systemFont(13, QFont::DemiBold), Qt::white, this));
    header->addStretch();
    if (picture.shotID) {
        auto* keep = new QPushButton(QIcon(Icons::tinted(QStringLiteral("star"), 12, Qt::white)),
                                     QStringLiteral("Keep on shot"), this);
        keep->setObjectName(QStringLiteral("compareKeep"));
        // The id is copied into the handler because `picture` is a reference that may be gone by
        // the time of the click.
        connect(keep, &QPushButton::clicked, assistant, [assistant, id = picture.id] { assistant->keep(id); });
        header->addWidget(keep);
    }
    auto* exportButton = new QPushButton(QStringLiteral("Export PNG\u2026"), this);
    exportButton->setObjectName(QStringLiteral("compareExport"));
    connect(exportButton, &QPushButton::clicked, assistant,
            [assistant, id = picture.id] { assistant->exportPicture(id); });
    header->addWidget(exportButton);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("compareClose"));
    // Push buttons in a dialog are auto-default unless told otherwise; this keeps Close from
    // becoming the button that Enter presses.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject); // Escape rejects too
    header->addWidget(close);
    layout->addLayout(header);

    // The stretch of 1 hands the spare height to the comparison, not to the header or the hint.
    layout->addWidget(new CompareArea(picture, this), 1);
    layout->addWidget(paragraph(QStringLiteral("Drag to compare. The render is laid over the picture's frame, so a "
                                               "reframed shot shows as a jump at the line."),
                                systemFont(10), Theme::dim(), this));
}

} // namespace kestrava
