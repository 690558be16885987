/*
 * Holds the palette as fixed component values. The colour functions build a new QColor on each
 * call, while the two fonts and the axis tints are built once and returned by reference. Callers
 * may keep those references, since the statics last until the program exits.
 */
#include "uikit/Theme.h"

#include "uikit/Points.h"

namespace kestrava {

// A level of 0.55, as in dim(), gives about 140 of 255 in each component.
QColor grey(qreal level) { return QColor::fromRgbF(level, level, level); }

namespace Theme {
QColor window() { return QColor::fromRgbF(0.106f, 0.11f, 0.122f); }
QColor panel() { return QColor::fromRgbF(0.125f, 0.129f, 0.145f); }
QColor field() { return QColor::fromRgbF(0.165f, 0.173f, 0.192f); }
QColor raised() { return QColor::fromRgbF(0.204f, 0.212f, 0.235f); }
QColor line() { return QColor::fromRgbF(0.18f, 0.188f, 0.208f); }
QColor accent() { return QColor::fromRgbF(0.231f, 0.51f, 0.965f); }
QColor selected() { return QColor::fromRgbF(0.17f, 0.23f, 0.32f); }
QColor dim() { return grey(0.55); }
// This QColor constructor takes integers from 0 to 255, not the 0 to 1 fractions of fromRgbF.
QColor destructive() { return QColor(255, 69, 58); }
} // namespace Theme

namespace InspectorStyle {
// Function-local statics: built once on first read, from any thread.
const QFont& font() {
    static const QFont f = systemFont(11.5);
    return f;
}
const QFont& small() {
    static const QFont f = systemFont(10.5);
    return f;
}
QColor header() { return QColor::fromRgbF(0.155f, 0.161f, 0.18f); }
QColor fieldBG() { return QColor::fromRgbF(0.098f, 0.102f, 0.114f); }
// Indexed by axis: 0 is X, 1 is Y and 2 is Z, the order VectorRow relies on.
const std::array<QColor, 3>& axis() {
    static const std::array<QColor, 3> tints = {QColor::fromRgbF(0.86f, 0.33f, 0.33f),
                                                QColor::fromRgbF(0.42f, 0.78f, 0.36f),
                                                QColor::fromRgbF(0.36f, 0.56f, 0.95f)};
    return tints;
}
} // namespace InspectorStyle

} // namespace kestrava
