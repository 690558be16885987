/*
 * Keeps the window's geometry in the settings between runs and fits it to the current screen's
 * available area when restoring.
 */
#include "app/WindowFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace kestrava::WindowFrame {

// Shrinks first, then moves, so the far edge fits too: on a 1920 wide area from 0, a frame 800
// wide at 1800 moves to 1120.
QRect clamped(const QRect& frame, const QRect& visible) {
    const int w = std::min(frame.width(), visible.width());
    const int h = std::min(frame.height(), visible.height());
    const int x = std::min(std::max(frame.left(), visible.left()), visible.left() + visible.width() - w);
    const int y = std::min(std::max(frame.top(), visible.top()), visible.top() + visible.height() - h);
    return {x, y, w, h};
}

void restore(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const QRect saved = QSettings().value(settingsKey).toRect();
    QRect frame = saved.isValid() ? saved : QRect(QPoint(0, 0), defaultSize);
    if (screen) {
        const QRect visible = screen->availableGeometry();
        // Only the default frame is centred; a saved one keeps its position unless clamping moves
        // it.
        if (!saved.isValid()) frame.moveCenter(visible.center());
        frame = clamped(frame, visible);
    }
    window.setGeometry(frame);
}

void save(const QWidget& window) { QSettings().setValue(settingsKey, window.geometry()); }

} // namespace kestrava::WindowFrame
