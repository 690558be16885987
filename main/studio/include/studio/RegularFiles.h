// Files that views and services read through Qt on behalf of a scene or a model (floor textures,
// lifestyle pictures, thumbnails): opened as RegularFile opens them, so that a FIFO never holds
// the caller and a folder or a device is never read. Paths are text as FilePaths keeps them.
#pragma once

#include "modelreading/Budgets.h"

#include <QFile>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

namespace kestrava {

// The regular file at `path`, open for reading; none when it is anything else, larger than
// `maxBytes` or cannot be opened.
std::unique_ptr<QFile> openRegularFile(const QString& path, uint64_t maxBytes = Budgets{}.fileBytes);

// The picture in the regular file at `path`, no larger than `maxSide` pixels on its longer side
// when that is given (a large picture is decoded at a smaller size where its format allows); a
// null image when the file cannot be opened or holds no picture.
QImage readPicture(const QString& path, int maxSide = 0);

} // namespace kestrava
