#include "kestrava/core/ReadFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrava {

namespace {

std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

} // namespace

NotRegularFileError::NotRegularFileError(const std::filesystem::path& path)
    : FileError(path.string() + " is not a regular file", 0) {}

// Delegating to the constructor that only takes the descriptor: once that one has run, a throw
// below runs the destructor, which closes the descriptor.
RegularFile::RegularFile(const std::filesystem::path& path, uint64_t maxBytes)
    : RegularFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (m_fd < 0) throw FileError::fromErrno("could not read", path, errno);
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) throw FileError::fromErrno("could not read", path, errno);
    if (!S_ISREG(info.st_mode)) throw NotRegularFileError(path);
    if (uint64_t(info.st_size) > maxBytes)
        throw FileError(path.string() + " is larger than " + megabytes(maxBytes), EFBIG);
    // Only the open had to be kept from waiting; readers of the file expect the usual reads.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    m_size = uint64_t(info.st_size);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

int RegularFile::release() { return std::exchange(m_fd, -1); }

std::unique_ptr<std::FILE, CloseStream> openRegularStream(const std::filesystem::path& path, uint64_t maxBytes) {
    RegularFile file(path, maxBytes);
    std::FILE* stream = ::fdopen(file.descriptor(), "rb");
    if (!stream) throw FileError::fromErrno("could not read", path, errno);
    file.release();
    return std::unique_ptr<std::FILE, CloseStream>(stream);
}

FileStart readRegularFileStart(const std::filesystem::path& path, uint64_t maxBytes, size_t count) {
    FileStart start;
    const RegularFile file(path, maxBytes);
    start.size = file.size();
    start.bytes.resize(size_t(std::min<uint64_t>(count, start.size)));
    size_t done = 0;
    while (done < start.bytes.size()) {
        const ssize_t got = ::read(file.descriptor(), start.bytes.data() + done, start.bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError::fromErrno("could not read", path, errno);
        if (got == 0) break;
        done += size_t(got);
    }
    start.bytes.resize(done);
    return start;
}

std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes) {
    const RegularFile file(path, maxBytes);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.size()));
    size_t done = 0;
    while (true) {
        if (done == bytes.size()) {
            // The file may have grown since fstat; read on, within the budget. One byte tells
            // first, so that a file read whole is not held twice over while more room is made.
            uint8_t probe;
            const ssize_t extra = ::read(file.descriptor(), &probe, 1);
            if (extra < 0 && errno == EINTR) continue;
            if (extra < 0) throw FileError::fromErrno("could not read", path, errno);
            if (extra == 0) break;
            if (bytes.size() >= maxBytes)
                throw FileError(path.string() + " is larger than " + megabytes(maxBytes), EFBIG);
            bytes.resize(size_t(std::min<uint64_t>(maxBytes, std::max<uint64_t>(bytes.size() * 2, 1 << 16))));
            bytes[done++] = probe;
            continue;
        }
        const ssize_t got = ::read(file.descriptor(), bytes.data() + done, bytes.size() - done);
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
