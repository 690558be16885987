/*
 * Shows a labelled value that can be selected and copied but not edited. The full value lives in
 * m_value, while the field holds either all of it or a shortened form; showValue() chooses between
 * them and runs again whenever the value, the field's width or its focus changes.
 */
#include "uikit/InfoRow.h"

#include "uikit/PropertyRow.h"
#include "uikit/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>

namespace kestrava {

// Only the value is moved out of the parameters; the label is still read below.
InfoRow::InfoRow(Params params, QWidget* parent)
    : QWidget(parent), m_value(std::move(params.value)), m_field(new QLineEdit) {
    setObjectName(QStringLiteral("infoRow"));
    m_field->setObjectName(QStringLiteral("infoValue"));
    m_field->setReadOnly(true);
    m_field->setFrame(false);
    m_field->setFont(InspectorStyle::font());
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; color: %1; }")
                               .arg(grey(0.62).name()));
    m_field->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PropertyRow(params.label, m_field, {}, this));
    showValue();
}

void InfoRow::setValue(const QString& value) {
    m_value = value;
    showValue();
}

void InfoRow::showValue() {
    // While focused the whole value is there to select and copy; otherwise start and end show.
    m_field->setText(m_field->hasFocus()
                         ? m_value
                         : m_field->fontMetrics().elidedText(m_value, Qt::ElideMiddle, m_field->width() - 4));
    // Setting text leaves the cursor at the end, which would scroll a long value out of view at
    // its start.
    m_field->setCursorPosition(0);
}

bool InfoRow::eventFilter(QObject* watched, QEvent* event) {
    // Focus and size are already the new ones when these events arrive, so showValue() can read
    // them from the field. The event is passed on, not swallowed.
    if (watched == m_field &&
        (event->type() == QEvent::Resize || event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        showValue();
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrava
