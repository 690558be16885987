/*
 * Runs a helper program as a child process under limits on processor time and memory, and hands
 * back its standard output. The parent fills a memory file with the input, spawns the helper on it
 * with the limits in an environment variable, then loops: reap, check cancellation, measure, kill
 * if over, wait briefly. Output is read only after the helper has ended with exit code 0. The
 * helper's half is the function that reads that variable and sets kernel limits on its own
 * process, so it has to be called there before the real work. Several runs can draw on one
 * mutex-guarded processor-time budget.
 */
#include "kestrava/core/BoundedChild.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrava {
namespace {

// "<processor seconds> <memory bytes>", read by applyChildLimits.
constexpr const char* kLimitsVariable = "KESTRAVA_CHILD_LIMITS";

// Takes the error as an argument because posix_spawn returns its error, while the other callers
// pass errno.
[[noreturn]] void throwError(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Closes its descriptor at the end of the scope, also when an exception leaves it; a negative one,
// as from a failed pidfd_open, is left alone.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Close-on-exec keeps this descriptor itself out of the helper, which gets only the duplicates
// that dup2 makes on its standard streams.
Descriptor memoryFile(const char* name) {
    Descriptor file{::memfd_create(name, MFD_CLOEXEC)};
    if (file.fd < 0) throwError(errno, "could not make a helper's input or output");
    return file;
}

void writeAll(int fd, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwError(errno, "could not write a helper's input");
        done += size_t(n);
    }
}

// Sized by fstat, so the writer must have ended. pread names its offsets because the helper's
// duplicate shares this file's position, which its writes have moved.
std::vector<uint8_t> readAll(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwError(errno, "could not read a helper's output");
    std::vector<uint8_t> bytes(size_t(st.st_size));
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwError(errno, "could not read a helper's output");
        done += size_t(n);
    }
    return bytes;
}

// The address space this process has mapped (its libraries, and a sanitizer's reservations).
uint64_t mappedBytes() {
    // The first field of statm is the total mapped size in pages: 25000 pages of 4096 bytes give
    // 102400000. An unreadable file counts as 0.
    unsigned long long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return uint64_t(pages) * uint64_t(::sysconf(_SC_PAGESIZE));
}

// User and system time of the process so far; 0 when its clock cannot be read, which the watching
// loop takes as no new time.
double processorSecondsOf(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// This process's environment with the limits added, for the helper.
struct Environment {
    std::vector<std::string> texts;
    std::vector<char*> pointers;

    explicit Environment(const ChildLimits& limits) {
        const std::string name = std::string(kLimitsVariable) + "=";
        // An inherited entry of the same name is dropped, so the helper's getenv can find only the
        // one added below.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, name.size()) != name) texts.emplace_back(*e);
        char text[96];
        std::snprintf(text, sizeof text, "%s=%.3f %llu", kLimitsVariable, limits.processorSeconds,
                      static_cast<unsigned long long>(limits.memoryBytes));
        texts.emplace_back(text);
        // Pointers are taken only once the list is complete: growing it could move the strings
        // they point into.
        for (std::string& t : texts) pointers.push_back(t.data());
        pointers.push_back(nullptr);
    }
};

// The helper reads its input and writes its output through files in memory, which need no
// reader on the other side while it runs.
pid_t start(const std::filesystem::path& program, const std::vector<std::string>& arguments, int in, int out,
            const ChildLimits& limits) {
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    Environment environment(limits);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The helper starts with default signal handling and nothing blocked, whatever this process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags posix_spawn would ignore the mask and the default set given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environment.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throwError(error, ("could not start " + program.filename().string()).c_str());
    return pid;
}

} // namespace

void SharedProcessorTime::allow(double seconds) {
    const std::lock_guard lock(m_mutex);
    m_allowed += seconds;
}

double SharedProcessorTime::left() const {
    const std::lock_guard lock(m_mutex);
    return m_allowed - m_used;
}

// Books the time even when it exceeds the allowance, since it is already spent: with 10 allowed
// and 9 used, drawing 2 leaves -1 and returns false. Reaching the allowance exactly still passes.
bool SharedProcessorTime::draw(double seconds) {
    const std::lock_guard lock(m_mutex);
    m_used += seconds;
    return m_used <= m_allowed;
}

ChildOutcome runBoundedProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               std::span<const uint8_t> input, const ChildLimits& limits,
                               SharedProcessorTime* shared, const std::atomic<bool>* cancelled) {
    const Descriptor in = memoryFile("kestrava-helper-input");
    const Descriptor out = memoryFile("kestrava-helper-output");
    // Writing leaves the position at the end, and the helper's standard input shares it, hence the
    // rewind before the start.
    writeAll(in.fd, input);
    ::lseek(in.fd, 0, SEEK_SET);
    const pid_t pid = start(program, arguments, in.fd, out.fd, limits);

    // The helper's end wakes the wait at once through its pidfd; without one the wait polls.
    const Descriptor exited{int(::pidfd_open(pid, 0))};
    const auto started = std::chrono::steady_clock::now();
    // A helper that waits instead of computing (stopped, say) is ended after ten times its
    // processor time and 10 s more.
    const auto stuck = std::chrono::duration<double>(10 * limits.processorSeconds + 10);
    bool killed = false;  // at its limits
    bool stopped = false; // because `cancelled` was set
    int status = 0;
    rusage usage{};
    double drawn = 0; // from `shared`
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return {}; // reaped elsewhere: nothing is known of its work
        // The loop goes on after a kill until wait4 reaps the helper, so no zombie stays; the two
        // flags keep the signal from being sent twice.
        if (!killed && !stopped && cancelled && cancelled->load()) {
            ::kill(pid, SIGKILL);
            stopped = true;
        }
        const double used = processorSecondsOf(pid);
        // Only the growth since the last pass is drawn: readings of 0.5 and then 0.8 s draw 0.5
        // and 0.3.
        const bool withinShared = !shared || used <= drawn || shared->draw(used - drawn);
        // A failed reading of 0 must not lower the mark, or the same time would be drawn again.
        drawn = std::max(drawn, used);
        if (!killed && !stopped &&
            (used > limits.processorSeconds || !withinShared || std::chrono::steady_clock::now() - started > stuck)) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // poll ignores a negative descriptor, so without a pidfd this is a plain 5 ms sleep; the
        // limits are checked again after each wait.
        pollfd wake{exited.fd, POLLIN, 0};
        ::poll(&wake, 1, 5);
    }

    ChildOutcome outcome;
    outcome.processorSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // Charges what the helper used after the last reading; the answer no longer matters, as it has
    // ended.
    if (shared && outcome.processorSeconds > drawn) shared->draw(outcome.processorSeconds - drawn);
    // The parent's own reasons come first, because a helper it killed also shows up as ended by a
    // signal.
    if (stopped)
        outcome.ended = ChildOutcome::Ended::cancelled;
    else if (killed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
        outcome.ended = ChildOutcome::Ended::tooLong;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == kChildOutOfMemory)
        outcome.ended = ChildOutcome::Ended::outOfMemory;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.ended = ChildOutcome::Ended::finished;
        outcome.output = readAll(out.fd);
    }
    return outcome;
}

void applyChildLimits() {
    const char* text = std::getenv(kLimitsVariable);
    double seconds = 0;
    unsigned long long bytes = 0;
    // Without a well-formed variable, as when started by hand, the process keeps the limits it
    // has.
    if (!text || std::sscanf(text, "%lf %llu", &seconds, &bytes) != 2) return;
    // The kernel's own stop, in whole seconds, holds should the parent stop watching; the
    // parent's finer deadline comes first.
    const rlim_t wholeSeconds = rlim_t(std::ceil(seconds)) + 1;
    // For 2.5 s the soft limit is 4, which raises SIGXCPU, and the hard limit 5, which kills.
    const rlimit processor{wholeSeconds, wholeSeconds + 1};
    // RLIMIT_AS counts everything mapped, so what is there already is added and the allowance
    // covers only new mappings.
    const rlim_t addressSpace = rlim_t(mappedBytes() + bytes);
    const rlimit memory{addressSpace, addressSpace};
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CPU, &processor);
    ::setrlimit(RLIMIT_AS, &memory);
    ::setrlimit(RLIMIT_CORE, &noCore);
}

} // namespace kestrava
