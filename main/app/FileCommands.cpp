#include "app/FileCommands.h"

#include "SceneFileDialog.h"
#include "app/DiscardQuestion.h"
#include "documents/RecentScenes.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>

namespace kestrava {

namespace {

// The user's Documents folder, made when the home folder has none yet: a dialog given a folder
// that does not exist starts in the process's working folder instead.
QString documentsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

std::optional<QUrl> chooseSaveLocation(QWidget* parent, const SavePanel& panel) {
    SceneFileDialog dialog(parent, SceneFileDialog::Purpose::save, panel.message);
    dialog.setDirectory(panel.folder ? *panel.folder : documentsFolder());
    dialog.selectFile(panel.proposedName);
    return dialog.choose();
}

std::optional<QUrl> chooseScene(QWidget* parent, const OpenScenePanel& panel) {
    SceneFileDialog dialog(parent, SceneFileDialog::Purpose::open, panel.message);
    dialog.setDirectory(panel.folder ? *panel.folder : documentsFolder());
    return dialog.choose();
}

void installDocumentPrompts(SceneDocuments& documents, std::function<QWidget*()> window) {
    documents.prompts.ask = [window](const Alert& alert) { return askQuestion(window(), alert); };
    documents.prompts.chooseSaveLocation = [window](const SavePanel& panel) {
        return chooseSaveLocation(window(), panel);
    };
    documents.prompts.chooseScene = [window](const OpenScenePanel& panel) { return chooseScene(window(), panel); };
}

void showDocumentState(SceneDocuments& documents, QWidget& window) {
    const auto show = [&documents, &window] {
        // The placeholder carries the edited mark in the title bar.
        window.setWindowTitle(documents.title() + QStringLiteral("[*]"));
        window.setWindowModified(documents.edited());
        const std::optional<QUrl> file = documents.representedFile();
        window.setWindowFilePath(file ? file->toLocalFile() : QString());
    };
    for (auto changed :
         {&SceneDocuments::titleChanged, &SceneDocuments::editedChanged, &SceneDocuments::representedFileChanged})
        QObject::connect(&documents, changed, &window, show);
    show();
}

void fillRecentScenesMenu(QMenu& menu, SceneDocuments& documents, QAction* clear) {
    const auto rebuild = [&menu, &documents, clear] {
        // An item may be rebuilding the menu from its own triggered signal: deleted later.
        for (QAction* action : menu.actions()) {
            menu.removeAction(action);
            if (action->parent() == &menu) action->deleteLater();
        }
        const QList<QUrl> scenes = RecentScenes::all();
        for (const QUrl& url : scenes) {
            QAction* item = menu.addAction(QFileInfo(url.toLocalFile()).completeBaseName());
            item->setObjectName(QStringLiteral("recentScene"));
            item->setData(url);
            QObject::connect(item, &QAction::triggered, &documents, [&documents, url] { documents.open(url, false); });
        }
        if (!scenes.isEmpty()) menu.addSeparator();
        menu.addAction(clear);
        clear->setEnabled(!scenes.isEmpty());
    };
    QObject::connect(&documents, &SceneDocuments::recentVersionChanged, &menu, rebuild);
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, rebuild);
    // After the command has cleared the list. Not with the menu as receiver: a menu drops every
    // connection of an action taken out of it, as a rebuild does with this one.
    QObject::connect(clear, &QAction::triggered, new QObject(&menu), rebuild);
    rebuild();
}

} // namespace kestrava
