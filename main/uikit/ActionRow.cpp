/*
 * Lines up the given buttons from the left in the small control size, the spare width going to a
 * stretch after the last one.
 */
#include "uikit/ActionRow.h"

#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>

namespace kestrava {

ActionRow::ActionRow(const QList<QAbstractButton*>& buttons, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("actionRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, points(4), 0, 0);
    layout->setSpacing(points(6));
    for (QAbstractButton* button : buttons) {
        // The dark theme's style sheet selects push buttons by this property.
        button->setProperty("controlSize", QStringLiteral("small"));
        button->setFont(InspectorStyle::font());
        layout->addWidget(button);
    }
    layout->addStretch(1);
}

} // namespace kestrava
