#include "kestrava/core/ReadFile.h"

#include "kestrava/core/FileError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrava {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

} // namespace

std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes) {
    // O_NONBLOCK: opening a FIFO with no writer must not block before fstat can refuse it.
    const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) throw FileError::fromErrno("could not read", path, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) throw FileError::fromErrno("could not read", path, errno);
    if (!S_ISREG(info.st_mode)) throw FileError(path.string() + " is not a regular file", 0);
    if (uint64_t(info.st_size) > maxBytes)
        throw FileError(path.string() + " is larger than " + megabytes(maxBytes), EFBIG);

    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t done = 0;
    while (true) {
        if (done == bytes.size()) {
            // The file may have grown since fstat; read on, within the budget.
            if (bytes.size() >= maxBytes) {
                uint8_t probe;
                const ssize_t extra = ::read(file.fd, &probe, 1);
                if (extra > 0) throw FileError(path.string() + " is larger than " + megabytes(maxBytes), EFBIG);
                if (extra < 0 && errno == EINTR) continue;
                break;
            }
            bytes.resize(size_t(std::min<uint64_t>(maxBytes, std::max<uint64_t>(bytes.size() * 2, 1 << 16))));
        }
        const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError::fromErrno("could not read", path, errno);
        }
        if (got == 0) break;
        done += size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace kestrava
