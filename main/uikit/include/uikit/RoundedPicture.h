// A picture filling a square with rounded corners: the shorter side fits, the longer one is cut
// equally at both ends. Thumbnails in lists and drag images use it.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>

namespace kestrava {

// `side` and `radius` in pixels; a null `image` leaves the square filled with `empty`.
QPixmap roundedPicture(const QImage& image, int side, qreal radius, QColor empty = Qt::transparent);

} // namespace kestrava
