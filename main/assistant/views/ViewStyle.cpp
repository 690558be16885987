/*
 * Holds the label, colour, thumbnail and layout helpers that the assistant's views build on.
 */
#include "ViewStyle.h"

#include "uikit/Label.h"

#include <QLabel>
#include <QLayout>

namespace kestrava {

QColor systemPurple() { return {191, 90, 242}; }
QColor systemGreen() { return {48, 209, 88}; }
QColor systemOrange() { return {255, 159, 10}; }

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* label = makeLabel(QString(), font, colour, parent);
    // Set before the text goes in, and the label is made empty for the same reason: Qt would
    // otherwise guess the format and could read a message holding tags as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* paragraph(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    QLabel* label = textLabel(text, font, colour, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

QPixmap squareThumb(const QImage& image, int side) {
    // Scales the shorter edge to the side and cuts the excess evenly: a 400 by 200 image with side
    // 22 becomes 44 by 22, then loses 11 pixels left and right.
    const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return QPixmap::fromImage(filled.copy((filled.width() - side) / 2, (filled.height() - side) / 2, side, side));
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Out of sight and out of the tree at once; deleted later, since the rebuild may run inside
        // one of its own signals.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // A nested layout is its own item, so it must be emptied before the delete below destroys
        // it; otherwise its widgets would stay behind.
        if (QLayout* child = item->layout()) clearLayout(child);
        delete item;
    }
}

} // namespace kestrava
