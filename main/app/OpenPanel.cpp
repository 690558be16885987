/*
 * Turns a request for files into a modal dialog and returns the chosen addresses, or an empty list
 * when the user cancels. Requests that take scenes go through PackageFileDialog, because a scene
 * package is a folder, which a plain file dialog would enter.
 */
#include "app/OpenPanel.h"

#include "PackageFileDialog.h"

#include <QFileDialog>

namespace kestrava {

OpenPanel::OpenPanel(std::function<QWidget*()> window) : m_window(std::move(window)) {}

QList<QUrl> OpenPanel::chooseFiles(const FileRequest& request) {
    QStringList patterns;
    for (const QString& extension : request.extensions) patterns << QStringLiteral("*.") + extension;
    const QString filter = QStringLiteral("Supported files (%1)").arg(patterns.join(u' '));
    const QString caption = request.message.isEmpty() ? QStringLiteral("Open") : request.message;
    // Asked for at each call, since the delegate makes this panel before its window exists.
    QWidget* const parent = m_window();
    if (request.scenes) {
        PackageFileDialog dialog(parent, caption);
        dialog.setObjectName(QStringLiteral("openPanel"));
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog.setNameFilter(filter);
        return dialog.chooseFiles();
    }
    if (request.multiple)
        return QFileDialog::getOpenFileUrls(parent, caption, {}, filter, nullptr, QFileDialog::DontUseNativeDialog);
    const QUrl one =
        QFileDialog::getOpenFileUrl(parent, caption, {}, filter, nullptr, QFileDialog::DontUseNativeDialog);
    // Cancelling gives an empty address, which must not reach callers as a file.
    return one.isEmpty() ? QList<QUrl>{} : QList<QUrl>{one};
}

} // namespace kestrava
