// A developer aid behind scripts/shot: once the editor window is drawn and the model has
// settled, saves a PNG of the window (with any menu open over it) and quits.
#pragma once

#include <QString>

namespace kestrava {

class StudioAppDelegate;

// `menu` names a top-bar or menu-bar menu to open first ("Add", "File", …); empty for none.
void takeScreenshotWhenReady(StudioAppDelegate& delegate, const QString& path, const QString& menu);

} // namespace kestrava
