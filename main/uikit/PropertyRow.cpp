/*
 * Puts a fixed-width, elided label to the left of any control, so that the controls of stacked
 * rows start at the same x.
 */
#include "uikit/PropertyRow.h"

#include "uikit/ElidedLabel.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>

namespace kestrava {

PropertyRow::PropertyRow(const QString& label, QWidget* control, const QString& help, QWidget* parent)
    : QWidget(parent), m_label(new ElidedLabel(label, Qt::ElideRight, this)), m_control(control) {
    setObjectName(QStringLiteral("propertyRow"));
    m_label->setObjectName(QStringLiteral("rowLabel"));
    m_label->setFont(InspectorStyle::font());
    m_label->setColor(grey(0.78));
    m_label->setFixedWidth(points(InspectorStyle::labelWidth));
    // Without help text the tooltip repeats the label, so a name cut short by the elision can
    // still be read.
    m_label->setToolTip(help.isEmpty() ? label : help);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(6));
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    // Adding the control to the layout makes it a child of this row, which then owns it.
    layout->addWidget(control, 1, Qt::AlignVCenter);
    setMinimumHeight(points(InspectorStyle::rowHeight));
}

} // namespace kestrava
