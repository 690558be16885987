#include "SceneFileDialog.h"

#include "app/DiscardQuestion.h"
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QTreeView>

namespace kestrava {

namespace {

bool isPackage(const QFileInfo& info) {
    return info.isDir() &&
           info.suffix().compare(QLatin1String(SceneDocuments::packageExtension), Qt::CaseInsensitive) == 0;
}

bool isPackage(const QString& path) { return !path.isEmpty() && isPackage(QFileInfo(path)); }

// What the dialogs' lists call a package.
QString sceneType() { return QStringLiteral("Kestrava Studio scene"); }

// The package that `folder` is or lies inside, the outermost one.
std::optional<QString> packageOf(const QString& folder) {
    if (const std::optional<QString> outer = SceneDocument::enclosingPackage(folder)) return outer;
    if (isPackage(folder)) return folder;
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

SceneFileDialog::SceneFileDialog(QWidget* parent, Purpose purpose, const QString& message)
    : QFileDialog(parent, purpose == Purpose::save ? QStringLiteral("Save Scene") : QStringLiteral("Open Scene")),
      m_purpose(purpose) {
    setObjectName(purpose == Purpose::save ? QStringLiteral("saveSceneDialog") : QStringLiteral("openSceneDialog"));
    setOption(QFileDialog::DontUseNativeDialog);
    setIconProvider(&m_icons);
    setNameFilter(QStringLiteral("Kestrava scene (*.%1)").arg(QLatin1String(SceneDocuments::packageExtension)));
    if (purpose == Purpose::save) {
        setAcceptMode(QFileDialog::AcceptSave);
        setDefaultSuffix(QLatin1String(SceneDocuments::packageExtension));
    } else {
        // A package is a folder, but it is chosen as a file (accept and the event filter below).
        setFileMode(QFileDialog::ExistingFile);
        setLabelText(QFileDialog::FileName, QStringLiteral("Scene:"));
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        auto* label = new QLabel(message, this);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setWordWrap(true);
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The detailed list shows a scene's type and a date whole, and no sizes: the list holds only
    // folders and packages, which have none. The names take the rest.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->hideColumn(1);
        const QFontMetrics metrics(details->font());
        const int padding = 3 * metrics.averageCharWidth();
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->resizeSection(2, metrics.horizontalAdvance(sceneType()) + padding);
        header->resizeSection(3, metrics.horizontalAdvance(
                                     QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)) +
                                     padding);
    }
    // The dialog's own views go into a folder on a double click or Enter: a package is chosen
    // before they see either.
    for (auto* view : findChildren<QAbstractItemView*>()) {
        if (view->objectName() != QLatin1String("listView") && view->objectName() != QLatin1String("treeView"))
            continue;
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }
    connect(this, &QFileDialog::directoryEntered, this, &SceneFileDialog::leavePackage);
    // After the dialog's own handlers, which name the button and fill the name field.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &SceneFileDialog::nameButton);
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
        // A package clicked in the list gives the name field its name, as a file would; the
        // dialog does so for files only.
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name && isPackage(path) && !name->hasFocus()) name->setText(QFileInfo(path).fileName());
        nameButton();
    });
}

std::optional<QUrl> SceneFileDialog::choose() {
    if (exec() != QDialog::Accepted) return std::nullopt;
    if (m_chosen) return m_chosen;
    if (selectedUrls().isEmpty()) return std::nullopt;
    return selectedUrls().constFirst();
}

QString SceneFileDialog::target() const {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return {};
    return m_purpose == Purpose::save ? SceneDocuments::packagePath(files.constFirst()) : files.constFirst();
}

void SceneFileDialog::accept() {
    const QString place = target();
    if (isPackage(place)) return choosePackage(place);
    if (m_purpose == Purpose::save) {
        if (const std::optional<QString> outer = SceneDocument::enclosingPackage(place)) {
            askQuestion(this, {SceneDocuments::insidePackageMessage(QFileInfo(*outer).fileName()),
                               {},
                               {{QStringLiteral("OK"), {}}}});
            return;
        }
    }
    QFileDialog::accept();
}

void SceneFileDialog::choosePackage(const QString& path) {
    // The answer's index: 1 is Replace.
    if (m_purpose == Purpose::save && askQuestion(this, SceneDocuments::replaceQuestion(QFileInfo(path).fileName())) != 1)
        return;
    m_chosen = QUrl::fromLocalFile(path);
    done(QDialog::Accepted);
}

bool SceneFileDialog::eventFilter(QObject* watched, QEvent* event) {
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

void SceneFileDialog::leavePackage(const QString& folder) {
    const std::optional<QString> package = packageOf(folder);
    if (!package) return;
    setDirectory(QFileInfo(*package).path());
    selectFile(QFileInfo(*package).fileName());
}

void SceneFileDialog::nameButton() {
    if (m_purpose == Purpose::save && isPackage(target())) setLabelText(QFileDialog::Accept, QStringLiteral("&Save"));
}

} // namespace kestrava
