#include "uikit/Points.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtMath>

namespace kestrava {

int points(qreal designPoints) { return qRound(designPoints); }

QFont systemFont(qreal designPoints, QFont::Weight weight) {
    // Qt turns point sizes into pixels at the screen's logical DPI; undo that so a design size of
    // 11.5 is 11.5 device-independent pixels tall on every screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont font(QStringLiteral("Inter"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(designPoints * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

} // namespace kestrava
