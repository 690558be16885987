// GLB file → LoadedScene, with a material variant and the product's load overrides.
#pragma once

#include "modelreading/Budgets.h"
#include "modelreading/GLBOverrides.h"
#include "modelreading/LoadedScene.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrava {

// A load stopped because whoever asked for it no longer waits for it (the scene closed, a newer
// load took its place, the program quits); nobody is shown its message.
class LoadCancelled : public GLBError {
public:
    LoadCancelled() : GLBError("the load was stopped") {}
};

// Throws LoadCancelled once `cancelled` (when given) is set.
void checkCancelled(const std::atomic<bool>* cancelled);

// Keeps all its state inside the call, so several loads may run on different threads.
// Throws GLBError (also for a file past its budgets, and when memory runs out), FileError for
// files that cannot be read, and the JSON parser's errors; warnings land in
// LoadedScene::warnings, each text once, in order of first occurrence. Once `cancelled` (when
// given) is set, the load stops at its next step, a Draco helper included, with LoadCancelled.
//
// Node transforms are composed in double precision. A model whose first part lies kilometres
// from the file's origin is brought back by whole kilometres, before its positions become
// floats, so that it lies within half a kilometre of its own origin: it keeps its millimetres,
// and a model near its origin is placed exactly as the file places it. The studio stands a
// product by its bounds, whatever the origin; a part copy is placed in the product's own space.
LoadedScene loadGLB(const std::filesystem::path& url, const std::optional<std::string>& variant = std::nullopt,
                    const GLBOverrides& overrides = {}, const Budgets& budgets = {},
                    const std::atomic<bool>* cancelled = nullptr);

} // namespace kestrava
