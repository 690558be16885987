/*
 * Builds a row of joined, checkable buttons of which at most one is checked. The button group
 * keeps that rule and holds the selection, with each button's position in the titles as its id. A
 * user's click is passed on as picked, while setCurrent() changes the selection without emitting
 * it.
 */
#include "uikit/SegmentedControl.h"

#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace kestrava {

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("segments"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString radius = QString::number(points(5)) + "px";
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new QToolButton(this);
        segment->setObjectName(QStringLiteral("segment%1").arg(i));
        segment->setText(titles[i]);
        segment->setCheckable(true);
        segment->setFont(InspectorStyle::font());
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setFixedHeight(points(20));
        // Only the outer ends are rounded, and a single title is both first and last, so it gets
        // all four corners. Each segment but the last drops its right border, as the next one's
        // left border already draws the divider.
        const bool first = i == 0, last = i == titles.size() - 1;
        segment->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; %4 %5 padding: 0 %6px; }"
                           "QToolButton:checked { background: %7; color: white; }"
                           "QToolButton:hover:!checked { background: %8; }")
                .arg(Theme::field().name(), grey(0.85).name(), grey(0.26).name(),
                     first ? "border-top-left-radius: " + radius + "; border-bottom-left-radius: " + radius + ";"
                           : QString(),
                     last ? "border-top-right-radius: " + radius + "; border-bottom-right-radius: " + radius + ";"
                          : "border-right: none;")
                .arg(points(8))
                .arg(Theme::accent().name(), Theme::raised().name()));
        m_group->addButton(segment, i);
        layout->addWidget(segment);
    }
    // idClicked comes from clicks, not from setChecked(), so an owner can call setCurrent() in
    // response without a loop. Clicking the segment already checked emits it again.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::picked);
}

// Gives -1 when no segment is checked.
int SegmentedControl::current() const { return m_group->checkedId(); }

void SegmentedControl::setCurrent(int index) {
    if (index < 0) {
        // An exclusive group refuses to uncheck its checked button, so the rule is lifted for that
        // one change.
        m_group->setExclusive(false);
        if (QAbstractButton* checked = m_group->checkedButton()) checked->setChecked(false);
        m_group->setExclusive(true);
        return;
    }
    // An index past the last segment finds no button and leaves the selection as it is.
    if (QAbstractButton* segment = m_group->button(index)) segment->setChecked(true);
}

} // namespace kestrava
