// Qt's own file dialog, so that it wears the editor's dark look, in which a scene package is what
// it is to the user: one document, not a folder. Its list shows a package with a document's icon
// and the scene's type, and the dialog never goes into one: a double click or Enter on a package,
// or choosing it with the dialog's button, chooses it.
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

    // What the dialogs' lists call a package.
    static QString sceneType();

private:
    QIcon m_scene; // looked up once, not for every row
};

class PackageFileDialog : public QFileDialog {
    Q_OBJECT

public:
    PackageFileDialog(QWidget* parent, const QString& caption);

    // Runs the dialog: the chosen package alone, or the files chosen; none when cancelled.
    QList<QUrl> chooseFiles();

    void accept() override;

    // A folder named as a scene package.
    static bool isPackage(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Takes the package at `path` as the choice.
    virtual void choosePackage(const QString& path);

private:
    // A package the dialog went into anyway (by a path typed into its folder field): back to the
    // folder that holds it, with the package selected.
    void leavePackage(const QString& folder);

    PackageIcons m_icons;
    std::optional<QUrl> m_chosen;
};

} // namespace kestrava
