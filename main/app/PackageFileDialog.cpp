#include "PackageFileDialog.h"

#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace kestrava {

namespace {

bool isPackage(const QFileInfo& info) {
    return info.isDir() &&
           info.suffix().compare(QLatin1String(SceneDocuments::packageExtension), Qt::CaseInsensitive) == 0;
}

// The package that `folder` is or lies inside, the outermost one.
std::optional<QString> packageOf(const QString& folder) {
    if (const std::optional<QString> outer = SceneDocument::enclosingPackage(folder)) return outer;
    if (PackageFileDialog::isPackage(folder)) return folder;
    return std::nullopt;
}

} // namespace

PackageIcons::PackageIcons()
    : m_scene(QIcon::fromTheme(QStringLiteral("x-office-document"), QFileIconProvider::icon(File))) {}

QIcon PackageIcons::icon(const QFileInfo& info) const {
    return isPackage(info) ? m_scene : QFileIconProvider::icon(info);
}

QString PackageIcons::type(const QFileInfo& info) const {
    return isPackage(info) ? sceneType() : QFileIconProvider::type(info);
}

QString PackageIcons::sceneType() { return QStringLiteral("Kestrava Studio scene"); }

bool PackageFileDialog::isPackage(const QString& path) {
    return !path.isEmpty() && kestrava::isPackage(QFileInfo(path));
}

PackageFileDialog::PackageFileDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
    setOption(QFileDialog::DontUseNativeDialog);
    setIconProvider(&m_icons);
    // The dialog's own views go into a folder on a double click or Enter: a package is chosen
    // before they see either.
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != QLatin1String("listView") && view->objectName() != QLatin1String("treeView"))
            continue;
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }
    connect(this, &QFileDialog::directoryEntered, this, &PackageFileDialog::leavePackage);
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
        // A package clicked in the list gives the name field its name, as a file would; the
        // dialog does so for files only.
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name && isPackage(path) && !name->hasFocus()) name->setText(QFileInfo(path).fileName());
    });
}

QList<QUrl> PackageFileDialog::chooseFiles() {
    if (exec() != QDialog::Accepted) return {};
    if (m_chosen) return {*m_chosen};
    return selectedUrls();
}

void PackageFileDialog::accept() {
    // A package among the chosen files is the choice; the dialog would go into it.
    for (const QString& file : selectedFiles())
        if (isPackage(file)) return choosePackage(file);
    QFileDialog::accept();
}

void PackageFileDialog::choosePackage(const QString& path) {
    m_chosen = QUrl::fromLocalFile(path);
    done(QDialog::Accepted);
}

bool PackageFileDialog::eventFilter(QObject* watched, QEvent* event) {
    QModelIndex index;
    if (auto* view = qobject_cast<QAbstractItemView*>(watched); view && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) index = view->currentIndex();
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        if (auto* view = qobject_cast<QAbstractItemView*>(watched->parent()))
            index = view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (!isPackage(path)) return QFileDialog::eventFilter(watched, event);
    choosePackage(path);
    return true;
}

void PackageFileDialog::leavePackage(const QString& folder) {
    const std::optional<QString> package = packageOf(folder);
    if (!package) return;
    setDirectory(QFileInfo(*package).path());
    selectFile(QFileInfo(*package).fileName());
}

} // namespace kestrava
