/*
 * Turns a view's size into the pixel size to draw at, then shrinks that to a budget for draft
 * pictures.
 */
#include "viewport/DrawableSize.h"

#include <algorithm>
#include <cmath>

namespace kestrava {

std::optional<QSize> drawableSize(QSizeF points, double scale) {
    const double pw = points.width() * scale, ph = points.height() * scale;
    const double m = std::max(pw, ph);
    const double f = m > 1 ? std::min(maxDrawablePixels / m, 1.0) : 1.0;
    const QSize pixels(int(std::lround(pw * f)), int(std::lround(ph * f)));
    // A view under 16 pixels on either side gets no size, so the caller keeps what it had.
    if (pixels.width() < 16 || pixels.height() < 16) return std::nullopt;
    return pixels;
}

QSize draftSize(QSize drawable) {
    const double pixels = double(drawable.width()) * drawable.height();
    if (pixels <= maxDraftPixels) return drawable;
    // Both sides shrink by f, so the area shrinks by f squared: at four times the budget, f is
    // 0.5.
    const double f = std::sqrt(maxDraftPixels / pixels);
    return {std::max(16, int(std::lround(drawable.width() * f))), std::max(16, int(std::lround(drawable.height() * f)))};
}

} // namespace kestrava
