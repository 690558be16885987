#include "kestrava/core/ResourceFolders.h"

#include <system_error>

namespace kestrava::resources {

namespace fs = std::filesystem;

const fs::path& prefix() {
    static const fs::path folder = [] {
        std::error_code error;
        const fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (error || !executable.has_parent_path()) return fs::path(".");
        return executable.parent_path().parent_path();
    }();
    return folder;
}

fs::path libraryFolder() { return prefix() / "lib" / "kestrava-studio"; }

fs::path dataFolder() { return prefix() / "share" / "kestrava-studio"; }

} // namespace kestrava::resources
