// The shots' thumbnails beside a scene file: "thumbnails/<shot ID>.png" in the package, or in the
// folder of the recovery file.
#pragma once

#include "documents/SceneFile.h"
#include "studio/Shot.h"

#include <QImage>
#include <QList>
#include <QString>

namespace kestrava {

// Writes the PNG of each shot's thumbnail into `folder`'s "thumbnails" and names it in the shot's
// record (`records` are the shots' records in the same order). A picture that does not encode
// leaves its shot without one; a file that already holds the same picture is left as it is.
// Throws FileError; the records written so far keep their names.
void writeThumbnails(const QList<Shot>& shots, QList<ShotRecord>& records, const QString& folder);

// Removes the files of `folder`'s "thumbnails" that no record names. Errors are ignored.
void removeUnnamedThumbnails(const QList<ShotRecord>& records, const QString& folder) noexcept;

// The thumbnail a record names, read from `folder`; a null image when there is none or it cannot
// be read. The name stays inside the folder.
QImage readThumbnail(const std::optional<QString>& name, const QString& folder);

} // namespace kestrava
