// Reading a scene file as a whole, for opening it and for the offer to bring the recovery file
// back: the decoded file, or the sentence the user reads when it cannot be used.
#pragma once

#include "documents/SceneFile.h"

#include <QString>

#include <optional>

namespace kestrava::SceneDocument {

struct SceneRead {
    std::optional<SceneFile> scene;
    QString failure;
};

// The scene file at `file`, read and decoded; a sentence that names it `name` when it cannot be
// read, is damaged or comes from a newer format. Slow for a large file: never on the main thread
// where it can wait.
SceneRead readScene(const QString& file, const QString& name);

} // namespace kestrava::SceneDocument
