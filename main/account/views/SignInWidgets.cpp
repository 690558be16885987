/*
 * Draws the small controls of a light form: a turning arc, a filled button that can carry that
 * arc, and a text link. The button takes its busy flag when it is built and makes its spinner
 * then. Painting places the spinner beside the title, so the two stay centred at whatever width
 * the layout gives. Pointer events just set a flag and ask for a repaint; fill() then picks the
 * colour from the flags.
 */
#include "SignInWidgets.h"

#include "uikit/Points.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace kestrava::account {

namespace Web {
QColor indigo600() { return QColor::fromRgbF(0.31f, 0.275f, 0.898f); }
QColor indigo700() { return QColor::fromRgbF(0.263f, 0.22f, 0.792f); }
QColor gray900() { return QColor::fromRgbF(0.067f, 0.094f, 0.153f); }
QColor gray500() { return QColor::fromRgbF(0.42f, 0.447f, 0.502f); }
QColor slate950() { return QColor::fromRgbF(0.008f, 0.024f, 0.09f); }
QColor red700() { return QColor::fromRgbF(0.725f, 0.11f, 0.11f); }
QColor red50() { return QColor::fromRgbF(0.996f, 0.949f, 0.949f); }
} // namespace Web

Spinner::Spinner(QColor color, QWidget* parent) : QWidget(parent), m_color(color), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(points(16), points(16));
    m_timer->setInterval(80);
    // Twelve steps of 30 degrees make a full turn, so at 80 ms a step one turn takes 960 ms.
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
    m_timer->start();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_color, points(2), Qt::SolidLine, Qt::RoundCap));
    // Half of the pen's width falls outside the arc's box, so the box is drawn in to keep the
    // stroke from being cut at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arcs in sixteenths of a degree and counter-clockwise; the minus sign makes the arc
    // turn clockwise. It spans 270 degrees, leaving a quarter open.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

WebButton::WebButton(const QString& title, bool busy, QWidget* parent) : QAbstractButton(parent), m_busy(busy) {
    setText(title);
    setFont(systemFont(13.5, QFont::DemiBold));
    setEnabled(!busy);
    setFixedHeight(points(40));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (busy) {
        m_spinner = new Spinner(Qt::white, this);
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

QSize WebButton::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + points(48), points(40)}; }

QColor WebButton::fill() const { return m_hover && !m_busy ? Web::indigo700() : Web::indigo600(); }

void WebButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WebButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WebButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_busy ? 0.7 : 1.0);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), points(8), points(8));
    painter.fillPath(shape, fill());
    // The spinner and the title, centred together with 8 points between them.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int spinnerWidth = m_spinner ? m_spinner->width() + points(8) : 0;
    const int left = (width() - textWidth - spinnerWidth) / 2;
    // With one pixel to the point, a button 300 wide with a title of 100 gives left = (300 - 100 -
    // 24) / 2 = 88; the spinner goes there and the text starts at 112.
    if (m_spinner) m_spinner->move(left, (height() - m_spinner->height()) / 2);
    painter.setPen(Qt::white);
    painter.drawText(QRect(left + spinnerWidth, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

LinkText::LinkText(const QString& title, QColor color, QWidget* parent, qreal size)
    : QAbstractButton(parent), m_color(color) {
    setText(title);
    setFont(systemFont(size, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size policy is Fixed, so a layout gives the link exactly this size.
QSize LinkText::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 2, fontMetrics().height()}; }

void LinkText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace kestrava::account
