/*
 * Shows an alert as a modal warning box and returns the position of the chosen button in
 * alert.buttons, so callers compare against their own order.
 */
#include "app/DiscardQuestion.h"

#include <QMessageBox>
#include <QPushButton>

namespace kestrava {

int askQuestion(QWidget* parent, const Alert& alert) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("documentQuestion"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Kestrava Studio"));
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    for (const Alert::Button& button : alert.buttons) {
        // One role for all keeps the buttons in the alert's order.
        QPushButton* added = box.addButton(button.title, QMessageBox::ActionRole);
        if (!button.shortcut.isEmpty()) added->setShortcut(QKeySequence(button.shortcut));
        // With several buttons of the same role Qt cannot work out by itself which one Escape
        // means, so it is named here.
        if (button.title == QLatin1String("Cancel")) box.setEscapeButton(added);
        buttons.append(added);
    }
    if (!buttons.isEmpty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.constFirst()));
    box.exec();
    // indexOf gives -1 if the clicked button is not in the list.
    return int(buttons.indexOf(box.clickedButton()));
}

} // namespace kestrava
