// The questions scene documents ask in the editor window: before unsaved changes would be lost
// (Save, Cancel, Don't Save) and, at start, whether to bring back the scene of the recovery file.
#pragma once

#include "documents/SceneDocuments.h"

class QWidget;

namespace kestrava {

// The discard question's answers, in the order of its buttons.
enum class DiscardAnswer { save, cancel, dontSave };

// Shows `alert` as a modal message box over `parent`, its buttons in order, the first one the
// default and one titled "Cancel" pressed by Escape. The index of the chosen button, -1 when the
// box was closed without one.
int askQuestion(QWidget* parent, const Alert& alert);

} // namespace kestrava
