/*
 * Shows a number in a text field, with an optional tinted badge before it and an optional unit
 * after it. Typing is committed on Return or when the field loses focus, while drags on the badge
 * or unit go through ScrubGesture. Both ways report through set and then onCommit, and
 * m_params.value changes only when setValue is called. The text is always rebuilt from that stored
 * value, so a rejected entry disappears when the edit ends.
 */
#include "uikit/ScrubNumber.h"

#include "ScrubGesture.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <charconv>
#include <cmath>

namespace kestrava {

// asprintf ignores the locale, so the decimal sign is a dot, which parse() reads back.
QString ScrubNumber::format(float value, int digits) { return QString::asprintf("%.*f", digits, double(value)); }

// Accepts a comma or a dot as the decimal sign, so "1,5" gives 1.5, but no thousands separators:
// "1,234.5" becomes "1.234.5" and is refused.
std::optional<float> ScrubNumber::parse(const QString& typed) {
    QString text = typed;
    text.replace(u',', u'.');
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    // Characters outside Latin-1 turn into question marks here, which from_chars then refuses.
    const QByteArray bytes = text.mid(begin, end - begin).toLatin1();
    const char* first = bytes.constData();
    const char* last = first + bytes.size();
    // from_chars takes no plus sign; the field does.
    if (first != last && *first == '+' && (last - first == 1 || first[1] != '-')) ++first;
    float value = 0;
    const auto [ptr, error] = std::from_chars(first, last, value, std::chars_format::general);
    // The whole text must be used up, so "12px" fails. from_chars also reads "inf" and "nan",
    // which the finite check turns away.
    if (error != std::errc() || ptr != last || bytes.isEmpty() || !std::isfinite(value)) return std::nullopt;
    return value;
}

ScrubNumber::ScrubNumber(Params params, QWidget* parent)
    : QWidget(parent),
      m_params(std::move(params)),
      m_badge(new QLabel(this)),
      m_field(new QLineEdit(this)),
      m_unit(new QLabel(this)) {
    setObjectName(QStringLiteral("scrubNumber"));
    setFixedHeight(points(20));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_badge->setObjectName(QStringLiteral("scrubBadge"));
    m_badge->setFixedSize(points(14), points(20));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFont(systemFont(10, QFont::Bold));
    m_badge->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_badge->setText(m_params.tintLabel.value_or(QString()));
    m_badge->setVisible(m_params.tintLabel.has_value());

    m_field->setObjectName(QStringLiteral("scrubField"));
    m_field->setFrame(false);
    m_field->setFont(InspectorStyle::font());
    m_field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0 %1px; }").arg(points(5)));
    m_field->setMinimumWidth(points(24));
    // Focus changes of the field arrive in this widget's eventFilter().
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        // Clearing the focus commits a second time through the FocusOut event; by then the text
        // matches the stored value, so nothing is sent twice.
        commitText();
        m_field->clearFocus();
    });

    m_unit->setObjectName(QStringLiteral("scrubUnit"));
    m_unit->setFont(InspectorStyle::small());
    m_unit->setStyleSheet(QStringLiteral("color: %1; background: transparent; padding-right: %2px;")
                              .arg(grey(0.5).name())
                              .arg(points(5)));
    m_unit->setText(m_params.unit);
    m_unit->setVisible(!m_params.unit.isEmpty());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_badge);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_unit);

    // The functions read m_params at the time of the call, so a drag starts from the latest
    // setValue(). The target is copied into each gesture.
    const ScrubGesture::Target target{[this] { return m_params.value; }, [this] { return m_params.step; },
                                      [this] { return m_params.range; },
                                      [this](float v) {
                                          if (m_params.set) m_params.set(v);
                                      },
                                      [this] {
                                          if (m_params.onCommit) m_params.onCommit();
                                      }};
    // The text field gets no gesture, which leaves its mouse events to caret placement and text
    // selection.
    if (m_params.tintLabel) new ScrubGesture(m_badge, target);
    if (!m_params.unit.isEmpty()) new ScrubGesture(m_unit, target);
    showValue();
}

void ScrubNumber::setValue(float value) {
    m_params.value = value;
    // Text being typed is left alone while the field has focus; the stored value still changes.
    if (!m_field->hasFocus()) showValue();
}

void ScrubNumber::showValue() { m_field->setText(format(m_params.value, m_params.digits)); }

void ScrubNumber::commitText() {
    const std::optional<float> typed = parse(m_field->text());
    // Comparing the formatted texts keeps hidden digits: 0.126 with two digits shows as 0.13, and
    // leaving the field untouched must not replace it with 0.13. Text that does not parse commits
    // nothing.
    if (typed && format(*typed, m_params.digits) != format(m_params.value, m_params.digits)) {
        const float value = m_params.range ? m_params.range->bound(*typed) : *typed;
        if (m_params.set) m_params.set(value);
        if (m_params.onCommit) m_params.onCommit();
    }
    // Show what the owner now holds, so the focus loss after Return finds nothing new to commit
    // (also when the typed number was bounded by the range).
    showValue();
}

// Only observes the field's focus; the events still reach the QLineEdit. The repaint is needed
// because paintEvent() picks the border colour by focus.
bool ScrubNumber::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn) {
            showValue();
            update();
        } else if (event->type() == QEvent::FocusOut) {
            commitText();
            update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScrubNumber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, points(4), points(4));
    painter.fillPath(shape, InspectorStyle::fieldBG());
    if (m_badge->isVisible()) {
        painter.save();
        // The badge is a plain rectangle at the left edge, so it is clipped to the rounded shape.
        // Its label has a transparent background and lets this fill show through.
        painter.setClipPath(shape);
        painter.fillRect(m_badge->geometry(), m_params.tint.value_or(grey(0.5)));
        painter.restore();
    }
    painter.setPen(QPen(m_field->hasFocus() ? Theme::accent() : grey(0.22), 1));
    painter.drawPath(shape);
}

} // namespace kestrava
