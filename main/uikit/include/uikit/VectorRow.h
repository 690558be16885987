// Three numbers X, Y and Z, each with a tinted axis badge to scrub it.
#pragma once

#include "uikit/ValueRange.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace kestrava {

class PropertyRow;
class ScrubNumber;

class VectorRow : public QWidget {
    Q_OBJECT
public:
    using Vector = std::array<float, 3>;
    struct Params {
        QString label;
        Vector value{};
        float step = 0.01f;
        int digits = 2;
        std::array<bool, 3> enabled{true, true, true};
        std::array<std::optional<ValueRange>, 3> ranges{};
        std::function<void(Vector)> set;
        std::function<void()> onCommit;
    };

    explicit VectorRow(Params params, QWidget* parent = nullptr);

    void setValue(const Vector& value);
    ScrubNumber* field(int axis) const { return m_fields[axis]; }

private:
    Params m_params;
    std::array<ScrubNumber*, 3> m_fields{};
};

} // namespace kestrava
