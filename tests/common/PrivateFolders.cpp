#include "PrivateFolders.h"

#include "TestFolder.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace kestrava {

namespace {

namespace fs = std::filesystem;

// Names the folder of the test program that made them; its child runs find it set.
constexpr const char* kMarker = "KESTRAVA_TEST_FOLDERS";

fs::path made(const fs::path& folder) {
    fs::create_directories(folder);
    return folder;
}

void point(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

// Where scripts/install-python-tools keeps the Python tools: the user's cache, as it is before the
// program's own home replaces it.
fs::path usersTools() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const fs::path base = cache && *cache ? fs::path(cache) : fs::path(home ? home : "") / ".cache";
    return base / "kestrava-studio/tools";
}

} // namespace

PrivateFolders::PrivateFolders() {
    if (std::getenv(kMarker)) return;
    if (!std::getenv("KESTRAVA_TOOLS")) point("KESTRAVA_TOOLS", usersTools());
    // A short name: sockets in these folders must fit the system's limit on their paths.
    m_made = makeTestFolder("test");
    const fs::path home = made(m_made / "home");
    point("HOME", home);
    point("XDG_DATA_HOME", made(home / ".local/share"));
    point("XDG_CONFIG_HOME", made(home / ".config"));
    point("XDG_CACHE_HOME", made(home / ".cache"));
    // Only its owner may use the runtime folder, or Qt refuses it.
    const fs::path runtime = made(m_made / "runtime");
    fs::permissions(runtime, fs::perms::owner_all);
    point("XDG_RUNTIME_DIR", runtime);
    point("TMPDIR", made(m_made / "tmp"));
    point(kMarker, m_made);
}

PrivateFolders::~PrivateFolders() {
    if (m_made.empty()) return;
    std::error_code ignored;
    fs::remove_all(m_made, ignored);
}

} // namespace kestrava
