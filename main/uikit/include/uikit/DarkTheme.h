// The application's look: Fusion (with checkboxes of the editor's own, which show on the dark panels)
// with the editor's dark palette and one style sheet, so windows, dialogs, menus and tooltips are all
// dark whatever the desktop's own theme is.
#pragma once

class QApplication;

namespace kestrava {

void applyDarkTheme(QApplication& app);

// Grey of the default text: sRGB white level 0.91.
constexpr double defaultTextLevel = 0.91;

} // namespace kestrava
