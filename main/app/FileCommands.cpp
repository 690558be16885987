#include "app/FileCommands.h"

#include "app/DiscardQuestion.h"
#include "documents/RecentScenes.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>

namespace kestrava {

namespace {

bool isPackage(const QString& path) {
    return QFileInfo(path).suffix().compare(QLatin1String(SceneDocuments::packageExtension), Qt::CaseInsensitive) == 0;
}

// Runs a dialog for scene packages with `message` under its file list; the chosen place, none
// when cancelled.
std::optional<QUrl> runPackageDialog(QFileDialog& dialog, const QString& message) {
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = new QLabel(message, &dialog);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    std::optional<QUrl> entered;
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&](const QString& folder) {
        if (!isPackage(folder)) return;
        entered = QUrl::fromLocalFile(folder);
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
    });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    if (entered) return entered;
    if (dialog.selectedUrls().isEmpty()) return std::nullopt;
    return dialog.selectedUrls().constFirst();
}

// The user's Documents folder, made when the home folder has none yet: a dialog given a folder
// that does not exist starts in the process's working folder instead.
QString documentsFolder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(folder);
    return folder;
}

void prepare(QFileDialog& dialog, const char* name) {
    dialog.setObjectName(QLatin1String(name));
    // Qt's own dialog, so it wears the editor's dark look.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QStringLiteral("Kestrava scene (*.%1)").arg(QLatin1String(SceneDocuments::packageExtension)));
}

} // namespace

std::optional<QUrl> chooseSaveLocation(QWidget* parent, const SavePanel& panel) {
    QFileDialog dialog(parent, QStringLiteral("Save Scene"));
    prepare(dialog, "saveSceneDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QLatin1String(SceneDocuments::packageExtension));
    dialog.setDirectory(panel.folder ? *panel.folder : documentsFolder());
    dialog.selectFile(panel.proposedName);
    return runPackageDialog(dialog, panel.message);
}

std::optional<QUrl> chooseScene(QWidget* parent, const QString& message) {
    QFileDialog dialog(parent, QStringLiteral("Open Scene"));
    prepare(dialog, "openSceneDialog");
    // Packages are folders; the list shows folders only, and a package is chosen, not browsed.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(documentsFolder());
    return runPackageDialog(dialog, message);
}

void installDocumentPrompts(SceneDocuments& documents, std::function<QWidget*()> window) {
    documents.prompts.ask = [window](const Alert& alert) { return askQuestion(window(), alert); };
    documents.prompts.chooseSaveLocation = [window](const SavePanel& panel) {
        return chooseSaveLocation(window(), panel);
    };
    documents.prompts.chooseScene = [window](const QString& message) { return chooseScene(window(), message); };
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
