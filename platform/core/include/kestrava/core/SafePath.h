// Paths that come from outside (a scene file, a download listing, a model's image URI) must stay
// inside the folder they belong to.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrava {

// `root / relative`, with `root` made absolute (an empty root is the working folder), when
// `relative` names something inside `root`: not empty, not absolute, no ".." step, and, where the
// path exists, no symbolic link on the way that leads out of `root`'s real location. Otherwise
// nothing.
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root,
                                                   const std::filesystem::path& relative);

} // namespace kestrava
