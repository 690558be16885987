// The editor window's frame: its first size, the frame saved under KestravaStudioEditor, and the
// rule that brings a saved frame back whole and on the available screen.
#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace kestrava::WindowFrame {

inline const QString settingsKey = QStringLiteral("KestravaStudioEditor");
inline constexpr QSize defaultSize{1440, 900};
inline constexpr QSize minimumSize{920, 640};

// Shrinks `frame` to fit `visible` and moves it inside.
QRect clamped(const QRect& frame, const QRect& visible);

// The saved frame, centred default size when none, clamped to the window's screen.
void restore(QWidget& window);
void save(const QWidget& window);

} // namespace kestrava::WindowFrame
