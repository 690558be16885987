#include "kestrava/core/AtomicFile.h"

#include "kestrava/core/FileError.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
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
// Set by the handler before it looks at the slots: a thread that reserves one afterwards, while the
// handler runs on another thread, must not create a file the handler no longer sees.
std::atomic<bool> g_ending{false};

// Takes a free slot and marks it as being filled. Signals must be held on this thread until the
// slot is filled or freed: its own handler would wait for it for ever.
int reserveSlot() {
    for (size_t i = 0; i < g_pending.size(); ++i) {
        int expected = 0;
        if (g_pending[i].state.compare_exchange_strong(expected, 1)) return int(i);
    }
    return -1; // more temporaries at once than slots: that one is not cleaned on a signal
}

void fillSlot(int slot, const std::string& path) {
    if (slot < 0) return;
    std::memcpy(g_pending[size_t(slot)].path, path.c_str(), path.size() + 1);
    g_pending[size_t(slot)].state.store(2);
}

void unregisterPending(int slot) {
    if (slot >= 0) g_pending[size_t(slot)].state.store(0);
}

void removePendingAndReraise(int signal) {
    g_ending.store(true);
    for (PendingFile& file : g_pending) {
        // Another thread may be between creating its temporary and filling in the name; it waits
        // on nothing, so neither does this for long.
        int state = file.state.load();
        while (state == 1) state = file.state.load();
        if (state == 2) ::unlink(file.path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Holds SIGINT and SIGTERM back from this thread while it lives; they arrive when it ends.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t m_previous;
};

// mkostemp with the mode every other new file gets: 0666 less the user's umask (mkostemp's own
// 0600 would hide the file from the people the user shares it with). Replaces the trailing
// "XXXXXX" of `pattern` with the name it made; -1 with errno set on failure.
int createTemporary(std::string& pattern) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6];
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
        for (size_t i = 0; i < 6; ++i) pattern[pattern.size() - 6 + i] = letters[random[i] % (sizeof letters - 1)];
        const int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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
    {
        // A signal between creating the file and registering it would leave the file behind: this
        // thread's handler cannot run in between, and another thread's waits for the registration.
        const SignalsHeld held;
        const int slot = pattern.size() < PATH_MAX ? reserveSlot() : -1;
        if (g_ending.load()) {
            // The process is ending on a signal another thread is handling: wait for the end.
            unregisterPending(slot);
            for (;;) ::pause();
        }
        m_fd = createTemporary(pattern);
        if (m_fd < 0) {
            const int error = errno;
            unregisterPending(slot);
            throw FileError::fromErrno("could not write", m_target, error);
        }
        fillSlot(slot, pattern);
        m_slot = slot;
    }
    m_temporary = pattern;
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
