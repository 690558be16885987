// The file dialog for scene packages: only folders and packages, a package chosen as the file it is
// to the user. A save dialog asks first whether to replace a package and refuses a place inside
// one.
#pragma once

#include "PackageFileDialog.h"

namespace kestrava {

class SceneFileDialog : public PackageFileDialog {
    Q_OBJECT

public:
    enum class Purpose { open, save };

    // `message` stands under the file list.
    SceneFileDialog(QWidget* parent, Purpose purpose, const QString& message);

    // Runs the dialog: the chosen place, none when cancelled.
    std::optional<QUrl> choose();

    void accept() override;

protected:
    void choosePackage(const QString& path) override;

private:
    // The place the dialog's name field and selection give.
    QString target() const;
    // Qt names the button Open while the name is a folder's; a package is saved over, not opened.
    void nameButton();

    const Purpose m_purpose;
};

} // namespace kestrava
