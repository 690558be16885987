// A text label in a font and colour of its own, the way every panel sets them.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace kestrava {

// A label named `objectName` (for tests and style), drawn in `font` with its text in `color`.
QLabel* makeLabel(const QString& objectName, const QFont& font, const QColor& color, QWidget* parent = nullptr);

} // namespace kestrava
