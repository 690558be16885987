// Files that users keep are replaced atomically: readers see the old contents or the new, never a
// mixture. An AtomicFile writes a uniquely named temporary file beside the target; commit() syncs
// it, renames it over the target and syncs the folder. A file that is destroyed uncommitted, or
// whose commit fails, removes its temporary and leaves the target untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace kestrava {

class AtomicFile {
public:
    // Creates the target's folder when missing and opens the temporary file. Throws FileError.
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Throws FileError (a full disk reports here or in commit()).
    void write(const void* data, size_t size);
    void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }
    void write(std::string_view text) { write(text.data(), text.size()); }

    // The open descriptor, for encoders that write through their own calls.
    int descriptor() const { return m_fd; }

    // Syncs, renames over the target and syncs the folder. Throws FileError.
    void commit();

    const std::filesystem::path& target() const { return m_target; }
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

private:
    void discard() noexcept;

    std::filesystem::path m_target, m_temporary;
    int m_fd = -1;
    int m_slot = -1; // place in the list that SIGINT/SIGTERM clean up
};

// Writes `bytes` to `target` through an AtomicFile. Throws FileError.
void writeFileAtomically(const std::filesystem::path& target, std::span<const uint8_t> bytes);
void writeFileAtomically(const std::filesystem::path& target, std::string_view text);

// Makes SIGINT and SIGTERM remove every temporary file of an uncommitted AtomicFile before the
// process ends with the signal's default action. Call once, early, in a program's main().
void removeTemporaryFilesOnSignal();

// Syncs a folder's entry list, so that a rename inside it survives a crash.
void syncFolder(const std::filesystem::path& folder);

} // namespace kestrava
