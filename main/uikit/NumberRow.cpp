/*
 * Pairs a draggable label with an editable number field for one value, giving both the same step,
 * range and callbacks. The row itself keeps no value. Drags and edits go out through set and
 * onCommit, and setValue brings the owner's value back in.
 */
#include "uikit/NumberRow.h"

#include "uikit/Points.h"
#include "uikit/ScrubLabel.h"
#include "uikit/ScrubNumber.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>

namespace kestrava {

NumberRow::NumberRow(Params p, QWidget* parent)
    : QWidget(parent),
      m_label(new ScrubLabel({p.label, p.value, p.step, p.range, p.set, p.onCommit}, this)),
      m_number(new ScrubNumber({.value = p.value,
                                .step = p.step,
                                .range = p.range,
                                .digits = p.digits,
                                .unit = p.unit,
                                .set = p.set,
                                .onCommit = p.onCommit},
                               this)) {
    setObjectName(QStringLiteral("numberRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(6));
    layout->addWidget(m_label);
    layout->addWidget(m_number, 1);
    setMinimumHeight(points(InspectorStyle::rowHeight));
}

void NumberRow::setValue(float value) {
    // Each part holds its own copy, so both must be told, or the next drag on one would start from
    // an old value.
    m_label->setValue(value);
    m_number->setValue(value);
}

} // namespace kestrava
