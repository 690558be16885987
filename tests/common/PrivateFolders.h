// The folders a test program keeps its user's files in: a home folder (with the XDG data, config and
// cache folders where they are by default), a runtime folder and a temporary folder, all in one
// folder of the program's own under the system's temporary folder, removed when the program ends.
// So recovery files, caches, settings, keychains and sockets never pass between test programs, two
// checkouts' test runs, or a running editor.
#pragma once

#include <filesystem>

namespace kestrava {

class PrivateFolders {
public:
    // Makes the folders and points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
    // XDG_RUNTIME_DIR and TMPDIR at them. A test program that a test program started (a child run
    // of the same program) keeps the folders of its parent. KESTRAVA_TOOLS, when unset, is pointed
    // at the Python tools in the user's own cache (scripts/install-python-tools). Throws
    // std::runtime_error when a folder cannot be made.
    PrivateFolders();
    ~PrivateFolders(); // removes the folders this object made
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;

private:
    std::filesystem::path m_made; // empty in a child run
};

} // namespace kestrava
