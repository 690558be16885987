// A number over a fixed range: a scrubbing label, a slider and a number field (or a note in the
// field's place). The number field is unbounded: typed values outside the range pass as typed.
#pragma once

#include "uikit/ValueRange.h"

#include <QWidget>

#include <functional>
#include <optional>

class QSlider;

namespace kestrava {

class ScrubLabel;
class ScrubNumber;

class SliderRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        float value = 0;
        ValueRange range;
        int digits = 2;
        QString unit;
        std::optional<QString> note;
        std::function<void(float)> set;
        std::function<void()> onCommit;
    };

    explicit SliderRow(Params params, QWidget* parent = nullptr);

    void setValue(float value);
    ScrubLabel* label() const { return m_label; }
    QSlider* slider() const { return m_slider; }
    ScrubNumber* number() const { return m_number; } // null when a note stands in its place

private:
    void showOnSlider(float value);

    Params m_params;
    ScrubLabel* const m_label;
    QSlider* const m_slider;
    ScrubNumber* m_number = nullptr;
};

} // namespace kestrava
