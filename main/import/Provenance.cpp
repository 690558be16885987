#include "ModelReaders.h"
#include "import/CacheFolder.h"

#include <sys/xattr.h>

namespace kestrava::importing {

namespace fs = std::filesystem;

bool isDownloaded(const fs::path& path) {
    // Browsers on Linux record where a download came from in this attribute.
    if (::getxattr(path.c_str(), "user.xdg.origin.url", nullptr, 0) >= 0) return true;
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(path, ec);
    if (ec) return false;
    try {
        const fs::path cache = fs::weakly_canonical(cachesFolder(), ec);
        if (ec) return false;
        const fs::path relative = file.lexically_relative(cache);
        return !relative.empty() && *relative.begin() != "..";
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kestrava::importing
