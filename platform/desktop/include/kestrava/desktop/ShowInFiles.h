// Shows files in the desktop's file manager, selected, through org.freedesktop.FileManager1 on
// the session bus (Files, Dolphin, Nemo, Thunar and others answer it).
#pragma once

#include <QList>
#include <QUrl>

#include <functional>

namespace kestrava::desktop {

// Asks the file manager to show `files` (local files, all selected) and returns at once. When no
// file manager answers the request, `openFolder` is called with the folder of the first file.
void showInFiles(const QList<QUrl>& files, std::function<void(const QUrl& folder)> openFolder);

} // namespace kestrava::desktop
