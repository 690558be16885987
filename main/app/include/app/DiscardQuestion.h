// The question asked before unsaved changes would be lost: Save, Cancel or Don't Save.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kestrava {

enum class DiscardAnswer { save, cancel, dontSave };

// Asks about the scene with the given title. Tests install their own answer.
using DiscardAsker = std::function<DiscardAnswer(const QString& sceneTitle)>;

// The modal alert over `parent`.
DiscardAnswer askToDiscard(QWidget* parent, const QString& sceneTitle);

} // namespace kestrava
