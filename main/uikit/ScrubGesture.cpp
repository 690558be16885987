/*
 * Turns mouse events on a watched widget into changes of a number. A left press stores the origin,
 * the first move past the threshold stores the starting value, and each move from there on sends a
 * new value to set. The release clears both and calls onCommit once, but only if a drag had begun.
 */
#include "ScrubGesture.h"

#include "uikit/Points.h"

#include <QMouseEvent>
#include <QWidget>

namespace kestrava {

float scrubbedValue(float start, float step, float dx, Qt::KeyboardModifiers modifiers,
                    const std::optional<ValueRange>& range) {
    // Shift is tested first, so Shift with Alt is the fine speed.
    const float k = (modifiers & Qt::ShiftModifier) ? 0.1f : (modifiers & Qt::AltModifier) ? 10.0f : 1.0f;
    // With start 10, step 0.5 and dx 20 this gives 10 + 5 * 0.5 = 12.5; Shift gives 10.25 and Alt
    // 35.
    const float value = start + k * (step * (dx * 0.25f));
    return range ? range->bound(value) : value;
}

ScrubGesture::ScrubGesture(QWidget* widget, Target target) : QObject(widget), m_target(std::move(target)) {
    widget->setCursor(Qt::SizeHorCursor);
    widget->installEventFilter(this);
}

bool ScrubGesture::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        m_origin = mouse->position();
        m_start.reset();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_origin || !(mouse->buttons() & Qt::LeftButton)) return false;
        const QPointF delta = mouse->position() - *m_origin;
        // The drag begins once the pointer has moved a point; a click alone changes nothing.
        if (!m_start) {
            // Vertical movement also begins the drag, though only the x distance changes the
            // value.
            if (qMax(qAbs(delta.x()), qAbs(delta.y())) < points(1)) return true;
            // Having a start value is also the mark that a drag is under way; the release tests
            // it.
            m_start = m_target.value();
        }
        // Step and range are asked for again on each move. All functions used here must be
        // non-empty; only onCommit may be absent.
        m_target.set(scrubbedValue(*m_start, m_target.step(), float(delta.x()), mouse->modifiers(), m_target.range()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_origin) return false;
        const bool dragged = m_start.has_value();
        // The state is cleared before onCommit runs, so the callback finds the gesture already
        // finished.
        m_origin.reset();
        m_start.reset();
        if (dragged && m_target.onCommit) m_target.onCommit();
        return true;
    }
    default:
        return false;
    }
}

} // namespace kestrava
