/*
 * Places three ScrubNumber fields side by side in one PropertyRow and turns an edit of a single
 * component into a whole vector for the owner. The row keeps the vector it was last given and does
 * not store edits itself. The owner therefore has to pass the applied value back through setValue,
 * or the next edit starts from the old components.
 */
#include "uikit/VectorRow.h"

#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/ScrubNumber.h"
#include "uikit/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>

namespace kestrava {

// `params` is moved from in the initialiser list, so the body reads m_params only.
VectorRow::VectorRow(Params params, QWidget* parent) : QWidget(parent), m_params(std::move(params)) {
    setObjectName(QStringLiteral("vectorRow"));
    auto* fields = new QWidget;
    auto* fieldLayout = new QHBoxLayout(fields);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->setSpacing(points(4));
    static const char* const letters[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) {
        auto* field = new ScrubNumber({.value = m_params.value[i],
                                       .step = m_params.step,
                                       .range = m_params.ranges[i],
                                       .digits = m_params.digits,
                                       .tint = InspectorStyle::axis()[i],
                                       .tintLabel = QString::fromLatin1(letters[i]),
                                       // The other two components as the row shows them now.
                                       .set =
                                           [this, i](float v) {
                                               // Edits a copy: with (1, 2, 3) stored, entering 5
                                               // for Y sends (1, 5, 3) while m_params.value stays
                                               // (1, 2, 3) until setValue.
                                               Vector changed = m_params.value;
                                               changed[i] = v;
                                               if (m_params.set) m_params.set(changed);
                                           },
                                       .onCommit =
                                           [this] {
                                               if (m_params.onCommit) m_params.onCommit();
                                           }},
                                      fields);
        field->setObjectName(QStringLiteral("axis") + letters[i]);
        if (!m_params.enabled[i]) {
            field->setEnabled(false);
            auto* dimmed = new QGraphicsOpacityEffect(field);
            dimmed->setOpacity(0.4);
            field->setGraphicsEffect(dimmed);
        }
        // Equal stretch factors share the width evenly between the axes.
        fieldLayout->addWidget(field, 1);
        m_fields[i] = field;
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PropertyRow(m_params.label, fields, {}, this));
}

void VectorRow::setValue(const Vector& value) {
    // Stored as well as shown, because an edit of one axis takes the other two from here.
    m_params.value = value;
    for (int i = 0; i < 3; ++i) m_fields[i]->setValue(value[i]);
}

} // namespace kestrava
