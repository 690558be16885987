// Small pieces the assistant's views share: labels in the design's fonts and colours, and the
// platform colours the design names.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QString>

class QLabel;
class QLayout;
class QWidget;

namespace kestrava {

QColor systemPurple();
QColor systemGreen();
QColor systemOrange();

// One line of plain text.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
// Plain text that wraps to as many lines as it needs and can be selected.
QLabel* paragraph(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
// The middle square of an image scaled to fill `side` pixels.
QPixmap squareThumb(const QImage& image, int side);
// Removes and deletes every item of a layout, nested layouts included.
void clearLayout(QLayout* layout);

} // namespace kestrava
