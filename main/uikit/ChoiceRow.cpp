/*
 * Builds the drop-down of a choice row with its titles in the given order; the menu has no parent,
 * so the caller must place or own it.
 */
#include "uikit/ChoiceRow.h"

#include "uikit/Points.h"

namespace kestrava::detail {

QComboBox* makeChoiceMenu(const QStringList& titles) {
    auto* menu = new QComboBox;
    menu->setObjectName(QStringLiteral("choice"));
    menu->setFont(InspectorStyle::font());
    menu->setFixedHeight(points(20));
    menu->addItems(titles);
    return menu;
}

} // namespace kestrava::detail
