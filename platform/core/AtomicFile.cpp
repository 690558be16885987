#include "kestrava/core/AtomicFile.h"

#include "kestrava/core/FileError.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrava {

namespace {

// Temporary files a signal handler may have to remove. Plain arrays and atomics only: the handler
// may run at any moment and can do nothing that allocates or locks.
struct PendingFile {
    std::atomic<int> state{0}; // 0 free, 1 being filled, 2 registered
    char path[PATH_MAX];
};
std::array<PendingFile, 64> g_pending;

int registerPending(const fs::path& path) {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < g_pending.size(); ++i) {
        int expected = 0;
        if (g_pending[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_pending[i].path, text.c_str(), text.size() + 1);
            g_pending[i].state.store(2);
            return int(i);
        }
    }
    return -1; // more temporaries at once than slots: that one is not cleaned on a signal
}

void unregisterPending(int slot) {
    if (slot >= 0) g_pending[size_t(slot)].state.store(0);
}

void removePendingAndReraise(int signal) {
    for (PendingFile& file : g_pending)
        if (file.state.load() == 2) ::unlink(file.path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

AtomicFile::AtomicFile(fs::path target) : m_target(std::move(target)) {
    const fs::path folder = m_target.has_parent_path() ? m_target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw FileError::fromErrno("could not create folder", folder, ec.value());

    std::string name = m_target.filename().string();
    name.insert(name.begin(), '.'); // hidden while it is being written
    name += ".tmp-XXXXXX";
    std::string pattern = (folder / name).native();
    m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (m_fd < 0) throw FileError::fromErrno("could not write", m_target, errno);
    m_temporary = pattern;
    ::fchmod(m_fd, 0644);
    m_slot = registerPending(m_temporary);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileError::fromErrno("could not write", m_target, errno);
        }
        bytes += written;
        size -= size_t(written);
    }
}

void AtomicFile::commit() {
    if (m_fd < 0) throw FileError("could not write " + m_target.string() + ": already committed", 0);
    if (::fsync(m_fd) != 0) throw FileError::fromErrno("could not write", m_target, errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) throw FileError::fromErrno("could not write", m_target, errno);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw FileError::fromErrno("could not write", m_target, errno);
    unregisterPending(m_slot);
    m_slot = -1;
    m_temporary.clear();
    syncFolder(m_target.has_parent_path() ? m_target.parent_path() : fs::path("."));
}

void AtomicFile::discard() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    unregisterPending(m_slot);
    m_slot = -1;
}

void writeFileAtomically(const fs::path& target, std::span<const uint8_t> bytes) {
    AtomicFile file(target);
    file.write(bytes);
    file.commit();
}

void writeFileAtomically(const fs::path& target, std::string_view text) {
    AtomicFile file(target);
    file.write(text);
    file.commit();
}

void removeTemporaryFilesOnSignal() {
    struct sigaction action {};
    action.sa_handler = removePendingAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return; // the rename has happened; a folder we cannot open we cannot sync either
    ::fsync(fd);
    ::close(fd);
}

} // namespace kestrava
