#include "kestrava/core/SafePath.h"

namespace fs = std::filesystem;

namespace kestrava {

std::optional<fs::path> resolveInside(const fs::path& root, const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
    for (const fs::path& part : relative)
        if (part == "..") return std::nullopt;

    // A root given as a bare name or none at all ("" for a file named without a folder) is the
    // working folder: made absolute first, so that the check below always has a place to compare.
    std::error_code ec;
    const fs::path absoluteRoot = root.empty() ? fs::current_path(ec) : fs::absolute(root, ec);
    if (ec || absoluteRoot.empty()) return std::nullopt;
    const fs::path joined = absoluteRoot / relative;

    // Follow links for whatever part of the path exists; it must land inside root's real place.
    const fs::path realRoot = fs::weakly_canonical(absoluteRoot, ec);
    if (ec || realRoot.empty()) return std::nullopt;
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
