// The sign-in screen's own palette and small controls, drawn light on white.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QTimer;

namespace kestrava::account {

namespace Web {
QColor indigo600(); // primary button at rest; "Create an account"
QColor indigo700(); // primary button under the pointer
QColor gray900();   // title; footer links
QColor gray500();   // subtitle, status line, secondary texts
QColor slate950();  // showcase panel
QColor red700();    // message text
QColor red50();     // message background
} // namespace Web

// A small indeterminate spinner.
class Spinner : public QWidget {
public:
    Spinner(QColor color, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
    int m_angle = 0;
    QTimer* const m_timer;
};

// The filled primary button, 40 points high; while busy it shows a spinner, is at 70 % opacity,
// keeps its resting colour under the pointer and takes no clicks.
class WebButton : public QAbstractButton {
public:
    WebButton(const QString& title, bool busy, QWidget* parent);
    QSize sizeHint() const override;
    // The colour it is drawn with now.
    QColor fill() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_busy;
    bool m_hover = false;
    Spinner* m_spinner = nullptr;
};

// A text link that runs an action, with the pointing-hand cursor over it.
class LinkText : public QAbstractButton {
public:
    LinkText(const QString& title, QColor color, QWidget* parent, qreal size = 13.5);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};

} // namespace kestrava::account
