// Rows the library panel's sources share: small dimmed captions, the error line, the loading row
// and the count line's text.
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
// The count over a grid of cards: "1 model · click to add", "40+ models · click to add" (`more`:
// further pages may follow). `one` and `many` name one card and several.
QString countLine(qsizetype count, bool more, const QString& one, const QString& many);

} // namespace kestrava
