// Qt's own file dialog for scene packages, so that it wears the editor's dark look. A package is a
// folder, but to the user it is one document: the dialog shows it as a file and never goes into
// one. Double-clicking a package, pressing Enter on it or naming it chooses it; a save dialog asks
// first whether to replace it. A save dialog refuses a place inside a package.
#pragma once

#include <QFileDialog>
#include <QFileIconProvider>
#include <QUrl>

#include <optional>

namespace kestrava {

// Shows packages as the files they are to the user: a document's icon, the scene's type.
class PackageIcons : public QFileIconProvider {
public:
    PackageIcons();
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QIcon m_scene; // looked up once, not for every row
};

class SceneFileDialog : public QFileDialog {
    Q_OBJECT

public:
    enum class Purpose { open, save };

    // `message` stands under the file list.
    SceneFileDialog(QWidget* parent, Purpose purpose, const QString& message);

    // Runs the dialog: the chosen place, none when cancelled.
    std::optional<QUrl> choose();

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The place the dialog's name field and selection give.
    QString target() const;
    // Takes the package at `path` as the choice, after asking in a save dialog.
    void choosePackage(const QString& path);
    // A package the dialog went into anyway (by a path typed into its folder field): back to the
    // folder that holds it, with the package selected.
    void leavePackage(const QString& folder);
    // Qt names the button Open while the name is a folder's; a package is saved over, not opened.
    void nameButton();

    const Purpose m_purpose;
    PackageIcons m_icons;
    std::optional<QUrl> m_chosen;
};

} // namespace kestrava
