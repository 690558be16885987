/*
 * Draws the box of a checkbox itself and leaves the rest to Fusion. Fusion paints the other parts
 * of a checkbox and asks its proxy for the box, which is how the call arrives in drawPrimitive().
 * The colours come from the theme functions rather than from the option's palette, so a palette
 * set on a single widget does not change the box.
 */
#include "EditorStyle.h"

#include "uikit/Theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace kestrava {

namespace {

// The box of a checkbox: off, a dark field inside a light grey edge; on (or partly on), filled
// with the accent and a white check (or dash). The edge stands out from the panels at least 3:1
// either way; disabled, the box is drawn faint as every disabled control is.
void drawCheckBox(const QStyleOption& option, QPainter& painter) {
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool on = option.state & QStyle::State_On;
    const bool partly = option.state & QStyle::State_NoChange;
    const bool marked = on || partly;
    // The focus colour shows only when focus came by the keyboard; a mouse click does not leave an
    // accent edge behind.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange);
    const bool hovered = enabled && (option.state & QStyle::State_MouseOver);
    const bool pressed = enabled && (option.state & QStyle::State_Sunken);

    // The later tests override the earlier ones: focus over hover for the edge, pressed over the
    // plain fill, and disabled over everything.
    QColor fill = marked ? Theme::accent() : InspectorStyle::fieldBG();
    QColor edge = marked ? Theme::accent() : grey(hovered || pressed ? 0.7 : 0.55);
    if (focused && !marked) edge = Theme::accent();
    if (pressed) fill = marked ? Theme::accent().lighter(115) : Theme::field();
    if (!enabled) {
        fill = marked ? Theme::line() : Theme::panel();
        edge = grey(0.32);
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // A fifth of the width, but at least 2: a 16-pixel rectangle leaves a box 15 wide and a radius
    // of 3, while a box 7 wide would get 1.4 and is held at 2.
    const qreal radius = std::max<qreal>(2, box.width() / 5);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    if (marked) {
        const qreal w = box.width(), h = box.height();
        painter.setPen(QPen(enabled ? QColor(Qt::white) : grey(0.55), std::max<qreal>(1.5, w / 8), Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // The partly checked state comes without State_On and falls through to the dash.
        if (on) {
            QPainterPath check;
            // The points are fractions of the box, so the check keeps its shape at any size.
            check.moveTo(box.left() + 0.24 * w, box.top() + 0.52 * h);
            check.lineTo(box.left() + 0.43 * w, box.top() + 0.7 * h);
            check.lineTo(box.left() + 0.77 * w, box.top() + 0.31 * h);
            painter.drawPath(check);
        } else {
            painter.drawLine(QPointF(box.left() + 0.27 * w, box.center().y()),
                             QPointF(box.right() - 0.27 * w, box.center().y()));
        }
    }
    painter.restore();
}

} // namespace

// The proxy style takes ownership of the Fusion style created here.
EditorStyle::EditorStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void EditorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
    if (element == PE_IndicatorCheckBox && option && painter) return drawCheckBox(*option, *painter);
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

} // namespace kestrava
