#include "app/DiscardQuestion.h"

#include <QMessageBox>
#include <QPushButton>

namespace kestrava {

DiscardAnswer askToDiscard(QWidget* parent, const QString& sceneTitle) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("discardQuestion"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Kestrava Studio"));
    box.setText(QStringLiteral("Do you want to save the changes you made to “%1”?").arg(sceneTitle));
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them."));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* dontSave = box.addButton(QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole);
    dontSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return DiscardAnswer::save;
    if (box.clickedButton() == dontSave) return DiscardAnswer::dontSave;
    return DiscardAnswer::cancel;
}

} // namespace kestrava
