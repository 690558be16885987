/*
 * Places a checkbox in a PropertyRow and hands the user's clicks to the `set` callback. State from
 * outside enters through setOn and is not reported back.
 */
#include "uikit/ToggleRow.h"

#include "uikit/PropertyRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

namespace kestrava {

ToggleRow::ToggleRow(Params params, QWidget* parent) : QWidget(parent), m_box(new QCheckBox) {
    setObjectName(QStringLiteral("toggleRow"));
    m_box->setObjectName(QStringLiteral("toggle"));
    m_box->setChecked(params.on);
    // QCheckBox emits clicked for user action but not for setChecked, so programmatic changes
    // never reach `set`.
    connect(m_box, &QCheckBox::clicked, this, [set = std::move(params.set)](bool on) {
        if (set) set(on);
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PropertyRow(params.label, m_box, {}, this));
}

void ToggleRow::setOn(bool on) {
    const QSignalBlocker quiet(m_box);
    m_box->setChecked(on);
}

} // namespace kestrava
