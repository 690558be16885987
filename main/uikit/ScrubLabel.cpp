/*
 * Draws an elided label that can be dragged sideways to change a number. A ScrubGesture takes the
 * mouse events and reads value, step and range from m_params when it needs them. The drag does not
 * write m_params itself; it only reports through set and onCommit.
 */
#include "uikit/ScrubLabel.h"

#include "ScrubGesture.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QPainter>

namespace kestrava {

ScrubLabel::ScrubLabel(Params params, QWidget* parent) : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("scrubLabel"));
    setFont(InspectorStyle::font());
    setFixedWidth(points(InspectorStyle::labelWidth));
    // Measured after setFont, because the height has to fit the inspector font.
    setMinimumHeight(fontMetrics().height());
    new ScrubGesture(this, {[this] { return m_params.value; }, [this] { return m_params.step; },
                            [this] { return m_params.range; },
                            [this](float v) {
                                // ScrubGesture calls set without a check, so an absent callback
                                // has to be caught here.
                                if (m_params.set) m_params.set(v);
                            },
                            [this] {
                                if (m_params.onCommit) m_params.onCommit();
                            }});
}

void ScrubLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(grey(0.78));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_params.label, Qt::ElideRight, width()));
}

} // namespace kestrava
