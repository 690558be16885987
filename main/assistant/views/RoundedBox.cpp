/*
 * Builds one closed path, clockwise from the top left, out of four edges and four quarter arcs,
 * then fills it and strokes the outline over the fill.
 */
#include "RoundedBox.h"

#include "uikit/Points.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrava {

void RoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so that the one-pixel outline lies inside the widget and is
    // not cut off at its edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal tl = points(m_corners.topLeft), tr = points(m_corners.topRight), br = points(m_corners.bottomRight),
                bl = points(m_corners.bottomLeft);
    QPainterPath path;
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    // Qt counts angles anticlockwise from three o'clock, so this arc starts at the top (90) and
    // the negative sweep turns it clockwise to the right edge.
    path.arcTo(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr, 90, -90);
    path.lineTo(r.right(), r.bottom() - br);
    path.arcTo(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br, 0, -90);
    path.lineTo(r.left() + bl, r.bottom());
    path.arcTo(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl, 270, -90);
    path.lineTo(r.left(), r.top() + tl);
    path.arcTo(r.left(), r.top(), 2 * tl, 2 * tl, 180, -90);
    path.closeSubpath();
    painter.fillPath(path, m_fill);
    if (m_outline) painter.strokePath(path, QPen(*m_outline, 1));
}

} // namespace kestrava
