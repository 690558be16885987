/*
 * Names the program's folder inside the user's cache location, without creating it.
 */
#include "import/CacheFolder.h"

#include "kestrava/core/FileError.h"

#include <QStandardPaths>

namespace kestrava {

// An empty base throws, since the path would otherwise be relative to the working directory.
std::filesystem::path cachesFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) throw FileError("could not find the cache folder", 0);
    return std::filesystem::path(base.toStdString()) / "app.kestrava.studio";
}

} // namespace kestrava
