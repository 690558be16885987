/*
 * Combines a draggable label, a slider and either a number field or a fixed note for one value in
 * a range. The slider works in integer ticks, which are mapped to the range on the way out and
 * back again in showOnSlider(). Changes from the parts go to the owner's set and onCommit. The
 * owner answers with setValue(), which updates the parts without reporting a new change.
 */
#include "uikit/SliderRow.h"

#include "uikit/Points.h"
#include "uikit/ScrubLabel.h"
#include "uikit/ScrubNumber.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

namespace kestrava {
namespace {
// QSlider counts in integers; this many ticks make it continuous in practice.
constexpr int sliderTicks = 100000;
} // namespace

// The later initialisers read m_params because p has been moved from. The step is a 200th of the
// range: 0 to 10 gives 0.05, so at normal speed a drag of 800 points crosses it all.
SliderRow::SliderRow(Params p, QWidget* parent)
    : QWidget(parent),
      m_params(std::move(p)),
      m_label(new ScrubLabel({m_params.label, m_params.value, (m_params.range.upper - m_params.range.lower) / 200,
                              m_params.range, m_params.set, m_params.onCommit},
                             this)),
      m_slider(new QSlider(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("sliderRow"));
    m_slider->setObjectName(QStringLiteral("slider"));
    // The range must be set before the first value, or the slider's default maximum of 99 would
    // cut the tick off.
    m_slider->setRange(0, sliderTicks);
    m_slider->setFixedHeight(points(16));
    showOnSlider(m_params.value);
    connect(m_slider, &QSlider::valueChanged, this, [this](int tick) {
        // For a range of 2 to 10, tick 25000 gives t = 0.25 and the value 4.
        const double t = double(tick) / sliderTicks;
        const double lower = m_params.range.lower, upper = m_params.range.upper;
        if (m_params.set) m_params.set(float(lower + t * (upper - lower)));
        // A click or key on the slider is a finished change; a drag finishes on release.
        if (!m_slider->isSliderDown() && m_params.onCommit) m_params.onCommit();
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_params.onCommit) m_params.onCommit();
    });

    auto* box = new QWidget(this);
    // The note and the number field share one fixed width, so sliders line up between rows of
    // either kind.
    box->setFixedWidth(points(58));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    if (m_params.note) {
        auto* note = new QLabel(*m_params.note, box);
        note->setObjectName(QStringLiteral("sliderNote"));
        note->setFont(InspectorStyle::small());
        note->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.55).name()));
        note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        boxLayout->addWidget(note);
    } else {
        m_number = new ScrubNumber({.value = m_params.value,
                                    .step = (m_params.range.upper - m_params.range.lower) / 200,
                                    .digits = m_params.digits,
                                    .unit = m_params.unit,
                                    .set = m_params.set,
                                    .onCommit = m_params.onCommit},
                                   box);
        boxLayout->addWidget(m_number);
    }

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(6));
    layout->addWidget(m_label);
    layout->addWidget(m_slider, 1);
    layout->addWidget(box);
    setMinimumHeight(points(InspectorStyle::rowHeight));
}

void SliderRow::setValue(float value) {
    m_params.value = value;
    m_label->setValue(value);
    // A row with a note has no number field.
    if (m_number) m_number->setValue(value);
    // While the handle is held it follows the pointer; moving it to the owner's value would pull
    // it away.
    if (!m_slider->isSliderDown()) showOnSlider(value);
}

void SliderRow::showOnSlider(float value) {
    const double span = double(m_params.range.upper) - m_params.range.lower;
    // An empty range puts the handle at the left end instead of dividing by zero.
    const double t = span > 0 ? (double(value) - m_params.range.lower) / span : 0;
    // Without the blocker, setValue() would emit valueChanged and send the owner's own value back
    // through set and onCommit.
    const QSignalBlocker quiet(m_slider);
    // A value outside the range rests at the nearer end: 12 in a range of 0 to 10 gives t = 1.2
    // and tick 100000.
    m_slider->setValue(qRound(qBound(0.0, t, 1.0) * sliderTicks));
}

} // namespace kestrava
