// The editor window's side of scene documents: the questions and the save and open panels that
// SceneDocuments asks through, the window's title and edited mark, and the Open Recent menu.
#pragma once

#include "documents/SceneDocuments.h"

#include <QUrl>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace kestrava {

// Qt's own file dialogs over `parent`, so they wear the editor's dark look. A scene package is one
// document there: shown as a file, chosen and never entered; saving over one asks first.
std::optional<QUrl> chooseSaveLocation(QWidget* parent, const SavePanel& panel);
std::optional<QUrl> chooseScene(QWidget* parent, const OpenScenePanel& panel);

// Installs the questions and panels above, shown over the window that `window` gives at the time
// of asking. Tests replace single prompts afterwards.
void installDocumentPrompts(SceneDocuments& documents, std::function<QWidget*()> window);

// Keeps the window's title, edited mark and represented file in step with `documents`.
void showDocumentState(SceneDocuments& documents, QWidget& window);

// Fills the Open Recent menu with the recent scenes, each opening its package after the discard
// question, then `clear` (enabled when there is something to clear). Rebuilt whenever the recent
// list may have changed: after a save or an open, when `clear` is triggered and when the menu
// opens.
void fillRecentScenesMenu(QMenu& menu, SceneDocuments& documents, QAction* clear);

} // namespace kestrava
