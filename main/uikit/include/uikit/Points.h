// Design sizes are points: lengths become device-independent pixels and font sizes become the
// pixel height they have in the design, whatever the screen's logical DPI. Every size in the
// views goes through these two helpers.
#pragma once

#include <QFont>

namespace kestrava {

// A length in design points as device-independent pixels.
int points(qreal designPoints);

// The interface font at a design size, with the given weight.
QFont systemFont(qreal designPoints, QFont::Weight weight = QFont::Normal);

} // namespace kestrava
