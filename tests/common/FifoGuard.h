// FIFOs made for a test, and a guard against a reader that waits on one for good: a program that
// opened or read a FIFO without looking at what it is would otherwise hang the test, and CI with
// it. Once `patience` has passed, the guard keeps opening each FIFO's writing end and closing it
// again, which ends a waiting open() or read() with nothing read, and remembers that it had to:
// the test then fails on released() instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrava::test {

class FifoGuard {
public:
    explicit FifoGuard(std::chrono::seconds patience = std::chrono::seconds(20))
        : m_watching([this, patience] { watch(patience); }) {}
    ~FifoGuard() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_watching.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    // Makes a FIFO at `path`; false when it cannot be made.
    bool make(const std::filesystem::path& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) return false;
        const std::lock_guard lock(m_mutex);
        m_fifos.push_back(path);
        return true;
    }

    // Whether something was found waiting on one of the FIFOs and had to be let go.
    bool released() const { return m_released; }

private:
    void watch(std::chrono::seconds patience) {
        std::unique_lock lock(m_mutex);
        const auto stopping = [this] { return m_stopping; };
        if (m_wake.wait_for(lock, patience, stopping)) return;
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(50), stopping)) {
            for (const std::filesystem::path& fifo : m_fifos) {
                // Opening the writing end without waiting succeeds only while a reader has the
                // FIFO open, or waits in open() for a writer.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                m_released = true;
                ::close(fd);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<std::filesystem::path> m_fifos;
    std::atomic<bool> m_released{false};
    std::thread m_watching; // last: it starts once everything above is made
};

} // namespace kestrava::test
