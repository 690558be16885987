// Rows the library panel's sources share: small dimmed captions, the error line and the loading
// row.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kestrava {

// A wrapping caption in the panels' small font, dimmed.
QLabel* smallDimLabel(const QString& text, QWidget* parent = nullptr);
// A wrapping line for a failure, in the panels' small font and the error colour.
QLabel* errorLine(QWidget* parent = nullptr);
// A small spinning indicator and "Loading…".
QWidget* loadingRow(QWidget* parent = nullptr);

} // namespace kestrava
