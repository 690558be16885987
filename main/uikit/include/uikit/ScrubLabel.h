// The label in front of a number row; dragging sideways anywhere in its box scrubs the number.
#pragma once

#include "uikit/ValueRange.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace kestrava {

class ScrubLabel : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        float value = 0;
        float step = 0.01f;
        std::optional<ValueRange> range;
        std::function<void(float)> set;
        std::function<void()> onCommit;
    };

    explicit ScrubLabel(Params params, QWidget* parent = nullptr);

    QString text() const { return m_params.label; }
    float value() const { return m_params.value; }
    void setValue(float value) { m_params.value = value; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Params m_params;
};

} // namespace kestrava
