/*
 * Draws the middle of an image into a transparent square with rounded corners, or fills that shape
 * with one colour when the image is null.
 */
#include "uikit/RoundedPicture.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrava {

QPixmap roundedPicture(const QImage& image, int side, qreal radius, QColor empty) {
    QPixmap square(side, side);
    // A new pixmap holds undefined pixels, and the clip below keeps the corners from being
    // painted.
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(corners);
    if (image.isNull()) {
        painter.fillRect(square.rect(), empty);
        return square;
    }
    // A 200 by 100 image with side 40 becomes 80 by 40 and is drawn at x = -20, losing 20 columns
    // at each side.
    const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint((side - filled.width()) / 2, (side - filled.height()) / 2), filled);
    return square;
}

} // namespace kestrava
