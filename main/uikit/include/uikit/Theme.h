// The editor's one dark palette, fixed in code: surface colours (Theme) and the metrics, fonts and
// colours of the property rows and sections (InspectorStyle). Every colour is sRGB, opacity 1.
#pragma once

#include <QColor>
#include <QFont>

#include <array>

namespace kestrava {

namespace Theme {
QColor window();   // background of the editor window's content
QColor panel();    // side panels, top bar and inspector
QColor field();    // fields, cards and buttons drawn by the panels
QColor raised();   // raised surfaces such as the assistant's message box
QColor line();     // separator lines
QColor accent();   // focus borders, slider tint, highlights
QColor selected(); // background of a selected row
QColor dim();      // secondary, dimmed text
QColor destructive(); // text of buttons with the destructive role (Delete): the system's red
} // namespace Theme

namespace InspectorStyle {
inline constexpr int labelWidth = 104; // points: the label column of every property row
inline constexpr int rowHeight = 22;   // points: minimum height of a property row
const QFont& font();                   // labels and values of the rows
const QFont& small();                  // units, notes, hex codes, file names, small panel texts
QColor header();                       // background of a section header
QColor fieldBG();                      // background of number fields and texture thumbnails
const std::array<QColor, 3>& axis();   // tints of the X, Y and Z fields of a vector row
} // namespace InspectorStyle

// An opaque sRGB grey with all three components at `level` (0 to 1).
QColor grey(qreal level);

} // namespace kestrava
