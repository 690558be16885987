// The JSON text of a scene file, parsed. Bytes that are not one whole, well-formed JSON text are
// refused with what is wrong in the user's words and where it lies, and so is an object that gives
// one key twice: the JSON library keeps the last, so such a file would say one thing to this
// program and another to the next reader.
#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace kestrava {

// Throws SceneFileDamagedError, or SceneFileDecodingError for more values than
// SceneFile::maxValues.
nlohmann::json parseSceneJson(const QByteArray& bytes);

} // namespace kestrava
