/*
 * Adapts the package dialog to opening or saving one scene. The constructor sets up the name
 * filter, list columns and message for the purpose; choose() then runs the dialog and returns its
 * single result. When saving, accept() sorts the named place into an existing package, a place
 * inside a package or a new name, and choosePackage() asks before replacing.
 */
#include "SceneFileDialog.h"

#include "app/DiscardQuestion.h"
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTreeView>

namespace kestrava {

SceneFileDialog::SceneFileDialog(QWidget* parent, Purpose purpose, const QString& message)
    : PackageFileDialog(parent, purpose == Purpose::save ? QStringLiteral("Save Scene") : QStringLiteral("Open Scene")),
      m_purpose(purpose) {
    setObjectName(purpose == Purpose::save ? QStringLiteral("saveSceneDialog") : QStringLiteral("openSceneDialog"));
    setNameFilter(QStringLiteral("Kestrava scene (*.%1)").arg(QLatin1String(SceneDocuments::packageExtension)));
    if (purpose == Purpose::save) {
        setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an ending gets the package's, so the address returned carries it
        // too.
        setDefaultSuffix(QLatin1String(SceneDocuments::packageExtension));
    } else {
        // A package is a folder, but it is chosen as a file.
        setFileMode(QFileDialog::ExistingFile);
        setLabelText(QFileDialog::FileName, QStringLiteral("Scene:"));
    }
    // Qt's own dialog lays its parts out in a grid; with another layout the message is left out.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        auto* label = new QLabel(message, this);
        label->setObjectName(QStringLiteral("panelMessage"));
        label->setWordWrap(true);
        // The row count is one past the last row, so the message gets a new row below everything,
        // across all columns.
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The detailed list shows a scene's type and a date whole, and no sizes: the list holds only
    // folders and packages, which have none. The names take the rest.
    if (auto* details = findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // The file system model's columns are 0 name, 1 size, 2 type and 3 date.
        details->hideColumn(1);
        const QFontMetrics metrics(details->font());
        const int padding = 3 * metrics.averageCharWidth();
        QHeaderView* header = details->header();
        // Otherwise the date, as the last column, would also take spare width that belongs to the
        // names.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->resizeSection(2, metrics.horizontalAdvance(PackageIcons::sceneType()) + padding);
        // The current time in the system's short format serves as a sample for the width of a
        // date.
        header->resizeSection(3, metrics.horizontalAdvance(
                                     QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)) +
                                     padding);
    }
    // After the dialog's own handlers, which name the button and fill the name field.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(name, &QLineEdit::textChanged, this, &SceneFileDialog::nameButton);
    connect(this, &QFileDialog::currentChanged, this, &SceneFileDialog::nameButton);
}

std::optional<QUrl> SceneFileDialog::choose() {
    const QList<QUrl> chosen = chooseFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.constFirst();
}

QString SceneFileDialog::target() const {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return {};
    return m_purpose == Purpose::save ? SceneDocuments::packagePath(files.constFirst()) : files.constFirst();
}

void SceneFileDialog::accept() {
    // Opening needs no checks of its own; the base class picks out a selected package.
    if (m_purpose == Purpose::open) return PackageFileDialog::accept();
    const QString place = target();
    // Must come before Qt's accept, which would go into an existing folder instead of choosing it.
    if (isPackage(place)) return choosePackage(place);
    if (const std::optional<QString> outer = SceneDocument::enclosingPackage(place)) {
        askQuestion(
            this,
            {SceneDocuments::insidePackageMessage(QFileInfo(*outer).fileName()), {}, {{QStringLiteral("OK"), {}}}});
        // Returning without closing keeps the dialog open, so the user can pick another place.
        return;
    }
    QFileDialog::accept();
}

// The base class also calls this for a double click or Enter in the list, so the question comes up
// on those routes as well as from accept(). Any answer but Replace leaves no choice recorded and
// the dialog open.
void SceneFileDialog::choosePackage(const QString& path) {
    // The answer's index: 1 is Replace.
    if (m_purpose == Purpose::save && askQuestion(this, SceneDocuments::replaceQuestion(QFileInfo(path).fileName())) != 1)
        return;
    PackageFileDialog::choosePackage(path);
}

void SceneFileDialog::nameButton() {
    if (m_purpose == Purpose::save && isPackage(target())) setLabelText(QFileDialog::Accept, QStringLiteral("&Save"));
}

} // namespace kestrava
