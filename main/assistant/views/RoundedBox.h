// A widget that paints a filled and outlined rounded rectangle behind its children, with its own
// radius for each corner.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace kestrava {

class RoundedBox : public QWidget {
public:
    struct Corners {
        qreal topLeft, topRight, bottomRight, bottomLeft;
    };
    RoundedBox(QColor fill, Corners corners, QWidget* parent = nullptr)
        : QWidget(parent), m_fill(fill), m_corners(corners) {}
    RoundedBox(QColor fill, qreal radius, QWidget* parent = nullptr)
        : RoundedBox(fill, Corners{radius, radius, radius, radius}, parent) {}

    void setFill(QColor fill) {
        m_fill = fill;
        update();
    }
    void setOutline(std::optional<QColor> outline) {
        m_outline = outline;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    Corners m_corners;
    std::optional<QColor> m_outline;
};

} // namespace kestrava
