// A small number field: typed into, or scrubbed by dragging sideways on its axis badge or its
// unit. It shows the value it is given (setValue) and reports through `set` (every new value) and
// `onCommit` (once when a drag or a typed entry ends); the owner applies the value.
#pragma once

#include "uikit/ValueRange.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace kestrava {

class ScrubNumber : public QWidget {
    Q_OBJECT
public:
    struct Params {
        float value = 0;
        float step = 0.01f;
        std::optional<ValueRange> range;
        int digits = 2;
        QString unit;
        std::optional<QColor> tint;
        std::optional<QString> tintLabel;
        std::function<void(float)> set;
        std::function<void()> onCommit;
    };

    explicit ScrubNumber(Params params, QWidget* parent = nullptr);

    float value() const { return m_params.value; }
    // Shows a new value; text being typed is left alone until the field loses focus.
    void setValue(float value);
    void setStep(float step) { m_params.step = step; }

    // "%.<digits>f": fixed decimals, a point as separator, no grouping.
    static QString format(float value, int digits);
    // Reads typed text: a decimal comma counts as a point, spaces and tabs at the ends are
    // dropped, and the rest must be one finite decimal number.
    static std::optional<float> parse(const QString& text);

    QLineEdit* field() const { return m_field; }
    QLabel* badge() const { return m_badge; }
    QLabel* unitLabel() const { return m_unit; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitText();
    void showValue();

    Params m_params;
    QLabel* const m_badge;
    QLineEdit* const m_field;
    QLabel* const m_unit;
};

} // namespace kestrava
