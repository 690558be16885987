// Texture slots take image files dropped on them, as they take files chosen through Replace….
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace kestrava {

// The first local file among dropped URLs whose extension is one of `extensions` (lower case).
std::optional<QString> droppedImage(const QList<QUrl>& urls, const QStringList& extensions);

// Lets `slot` accept a dropped image file of these extensions and hands its path to `use`.
void acceptImageDrops(QWidget* slot, const QStringList& extensions, std::function<void(const QString&)> use);

} // namespace kestrava
