// Icons by the design's symbol names. Each name maps to an icon of the Breeze Dark freedesktop
// theme, or to one of our own drawings where the theme has nothing that fits.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace kestrava::Icons {

// Points Qt's icon theme at Breeze Dark (with the theme folders as a fallback search path). Called
// once at start-up by applyDarkTheme; safe to call again.
void install();

// The icon for a design symbol name; a null icon for a name the registry does not know.
QIcon icon(const QString& symbol);

// The icon drawn at `size` points in one colour: for symbols that the design tints.
QPixmap tinted(const QString& symbol, int size, const QColor& color);

// Every symbol name the registry knows.
QStringList names();

} // namespace kestrava::Icons
