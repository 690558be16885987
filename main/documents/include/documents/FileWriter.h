// Decides how a scene file refers to each file the scene uses and, while a package is written,
// copies the user's own files into its "files" folder under names that never collide, so that the
// package opens on any computer. One writer serves one assembly of the scene file.
#pragma once

#include "documents/SceneFile.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace kestrava {

class FileWriter {
public:
    // `package`: the folder being written, or none for the recovery file and the fingerprint
    // (every file is then referred to by its absolute path and nothing is copied or looked at).
    // `copies`: source path → package-relative name of its copy, from an earlier save of the same
    // package. New copies go into `output` (by default the package itself; a save in place writes
    // them into the folder that will replace the package). The resource folder is the program's.
    FileWriter(std::optional<QString> package, QMap<QString, QString> copies,
               std::optional<QString> output = std::nullopt);

    // A reference with exactly one field set. Throws SceneFileError "<name> is missing (it was at
    // <path>)." when a file to copy is gone, FileError when the copy fails.
    FileRef ref(const QString& path);

    std::optional<QString> package;
    std::optional<QString> output;
    QMap<QString, QString> copies;
    QString resources;
    QSet<QString> used; // package-relative names the scene refers to

private:
    // Whether the package or the output already has an entry of this package-relative name.
    bool holds(const QString& name) const;
};

// The one rule by which paths are compared: absolute, with "." and ".." steps removed; symbolic
// links are left as they are.
QString standardizedPath(const QString& path);

} // namespace kestrava
