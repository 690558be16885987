// GLB file → LoadedScene, with a material variant and the product's load overrides.
#pragma once

#include "modelreading/Budgets.h"
#include "modelreading/GLBOverrides.h"
#include "modelreading/LoadedScene.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrava {

// Keeps all its state inside the call, so several loads may run on different threads.
// Throws GLBError (also for a file past its budgets, and when memory runs out), FileError for
// files that cannot be read, and the JSON parser's errors; warnings land in
// LoadedScene::warnings, each text once, in order of first occurrence.
LoadedScene loadGLB(const std::filesystem::path& url, const std::optional<std::string>& variant = std::nullopt,
                    const GLBOverrides& overrides = {}, const Budgets& budgets = {});

} // namespace kestrava
