// A number with a scrubbing label: drag the label or the unit, or type into the field.
#pragma once

#include "uikit/ValueRange.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace kestrava {

class ScrubLabel;
class ScrubNumber;

class NumberRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        float value = 0;
        float step = 0.01f;
        std::optional<ValueRange> range;
        int digits = 2;
        QString unit;
        std::function<void(float)> set;
        std::function<void()> onCommit;
    };

    explicit NumberRow(Params params, QWidget* parent = nullptr);

    void setValue(float value);
    ScrubLabel* label() const { return m_label; }
    ScrubNumber* number() const { return m_number; }

private:
    ScrubLabel* const m_label;
    ScrubNumber* const m_number;
};

} // namespace kestrava
