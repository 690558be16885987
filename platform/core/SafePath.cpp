#include "kestrava/core/SafePath.h"

namespace fs = std::filesystem;

namespace kestrava {

std::optional<fs::path> resolveInside(const fs::path& root, const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    for (const fs::path& part : relative)
        if (part == "..") return std::nullopt;
    const fs::path joined = root / relative;

    // Follow links for whatever part of the path exists; it must land inside root's real place.
    std::error_code ec;
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path realJoined = fs::weakly_canonical(joined, ec);
    if (ec) return std::nullopt;
    auto r = realRoot.begin(), j = realJoined.begin();
    for (; r != realRoot.end(); ++r, ++j) {
        if (r->empty()) continue; // a trailing separator on root
        if (j == realJoined.end() || *r != *j) return std::nullopt;
    }
    return joined;
}

} // namespace kestrava
