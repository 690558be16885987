// The sideways drag that scrubs a number, shared by the scrub field's badge and unit and by the
// scrub label: one `step` per 4 points at normal speed, a tenth with Shift, ten times with Alt.
#pragma once

#include "uikit/ValueRange.h"

#include <QObject>
#include <QPointF>

#include <functional>
#include <optional>

namespace kestrava {

// The value a drag of `dx` points gives from `start`. Always from the start and the total
// distance, never accumulated, so dragging back to the origin gives the start again.
float scrubbedValue(float start, float step, float dx, Qt::KeyboardModifiers modifiers,
                    const std::optional<ValueRange>& range);

class ScrubGesture : public QObject {
public:
    struct Target {
        std::function<float()> value;
        std::function<float()> step;
        std::function<std::optional<ValueRange>()> range;
        std::function<void(float)> set;
        std::function<void()> onCommit;
    };

    // Watches `widget`'s mouse events (and shows the resize-left-right cursor over it).
    ScrubGesture(QWidget* widget, Target target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Target m_target;
    std::optional<QPointF> m_origin;
    std::optional<float> m_start;
};

} // namespace kestrava
