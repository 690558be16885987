/*
 * Builds a QLabel with its object name, font and text colour set, colouring it through the palette
 * instead of a style sheet.
 */
#include "uikit/Label.h"

#include <QLabel>

namespace kestrava {

QLabel* makeLabel(const QString& objectName, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace kestrava
