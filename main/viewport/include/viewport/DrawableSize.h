// The live view's drawable: how many pixels the view's picture has for a view of a given size in
// points on a screen of a given scale factor.
#pragma once

#include <QSize>
#include <QSizeF>

#include <optional>

namespace kestrava {

// The drawable's longer side in pixels at most: a large view on a high-density screen traces
// fewer pixels than it shows, and its picture is scaled up to fill the view.
inline constexpr int maxDrawablePixels = 2600;

// The view's size in pixels (points × scale), shrunk evenly so that its longer side is at most
// maxDrawablePixels, each side rounded half away from zero; none when a side comes out below 16
// pixels (too small to draw into: the drawable keeps its last size).
std::optional<QSize> drawableSize(QSizeF points, double scale);

// The picture's size while a drag moves the scene: the drawable shrunk evenly to at most
// maxDraftPixels pixels, so that a draft frame costs about the same on any view; it too is scaled
// up to fill the view. A draft frame's time goes with its pixels (tracing, upscaling, tonemap):
// 0.4 megapixels take two thirds of the time of 0.6, which on an 8-core computer came too slowly
// to follow the hand.
inline constexpr double maxDraftPixels = 400000;
QSize draftSize(QSize drawable);

} // namespace kestrava
