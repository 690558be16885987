#include "kestrava/core/BoundedChild.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <new>
#include <system_error>

#include <poll.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrava {
namespace {

constexpr int kFailedCode = 1;
constexpr int kOutOfMemoryCode = 2;

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The address space this process has mapped, which a forked child starts with.
uint64_t addressSpaceInUse() {
    uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

double processorSecondsOf(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::vector<uint8_t> readAll(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno("could not read a child's output");
    std::vector<uint8_t> bytes(size_t(st.st_size));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwErrno("could not read a child's output");
        done += size_t(n);
    }
    return bytes;
}

[[noreturn]] void runChild(const ChildWork& work, const ChildLimits& limits, uint64_t inherited, int out) {
    // The kernel's own stop, in whole seconds, holds should the parent stop watching; the
    // parent's finer deadline comes first.
    const rlimit noCore{0, 0};
    const rlim_t seconds = rlim_t(std::ceil(limits.processorSeconds)) + 1;
    const rlimit processor{seconds, seconds + 1};
    const rlimit memory{rlim_t(inherited + limits.memoryBytes), rlim_t(inherited + limits.memoryBytes)};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_CPU, &processor);
    ::setrlimit(RLIMIT_AS, &memory);
    int code = kFailedCode;
    try {
        if (const auto output = work()) code = writeAll(out, *output) ? 0 : kFailedCode;
    } catch (const std::bad_alloc&) {
        code = kOutOfMemoryCode;
    } catch (...) {
    }
    ::_exit(code);
}

} // namespace

ChildOutcome runInBoundedChild(const ChildWork& work, const ChildLimits& limits) {
    const Descriptor out{::memfd_create("kestrava-child-output", MFD_CLOEXEC)};
    if (out.fd < 0) throwErrno("could not make a child's output");
    const uint64_t inherited = addressSpaceInUse();
    const pid_t pid = ::fork();
    if (pid < 0) throwErrno("could not start a child process");
    if (pid == 0) runChild(work, limits, inherited, out.fd);

    // The child's end wakes the wait at once through its pidfd; without one the wait polls.
    const Descriptor exited{int(::pidfd_open(pid, 0))};
    const auto started = std::chrono::steady_clock::now();
    // A child that waits instead of computing (stopped, or blocked on a lock another thread of
    // this process held at the fork) is ended after ten times its processor time and 10 s more.
    const auto stuck = std::chrono::duration<double>(10 * limits.processorSeconds + 10);
    bool killed = false;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return {}; // reaped elsewhere: nothing is known of its work
        if (!killed && (processorSecondsOf(pid) > limits.processorSeconds ||
                        std::chrono::steady_clock::now() - started > stuck)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        pollfd wake{exited.fd, POLLIN, 0};
        ::poll(&wake, 1, 5);
    }

    ChildOutcome outcome;
    if (killed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
        outcome.ended = ChildOutcome::Ended::tooLong;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemoryCode)
        outcome.ended = ChildOutcome::Ended::outOfMemory;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.ended = ChildOutcome::Ended::finished;
        outcome.output = readAll(out.fd);
    }
    return outcome;
}

} // namespace kestrava
