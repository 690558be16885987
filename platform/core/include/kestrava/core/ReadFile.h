// Reading files from outside: only regular files (a FIFO, a device or a folder is refused
// instead of hanging or growing without end), and never more than a stated budget.
#pragma once

#include "kestrava/core/FileError.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace kestrava {

// The path names a folder, a FIFO, a device or a socket (or a link to one): "<path> is not a
// regular file". Callers that name the file in their own words catch it apart from other errors.
class NotRegularFileError : public FileError {
public:
    explicit NotRegularFileError(const std::filesystem::path& path);
};

// A regular file open for reading. It is opened without blocking (a FIFO with no writer would
// hold the caller in open() for good) and kept only when the open descriptor is a regular file,
// so that nothing is read from anything else, whatever a link or a swap of the name leads to.
// Throws FileError with the system's reason when it cannot be opened, NotRegularFileError, or
// FileError "<path> is larger than <N> MB" past `maxBytes`.
class RegularFile {
public:
    RegularFile(const std::filesystem::path& path, uint64_t maxBytes);
    RegularFile(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile();

    int descriptor() const { return m_fd; }
    // The size when it was opened.
    uint64_t size() const { return m_size; }
    // The descriptor, for a stream that closes it; this object then closes nothing.
    int release();

private:
    explicit RegularFile(int fd) : m_fd(fd) {}

    int m_fd;
    uint64_t m_size = 0;
};

// A regular file as a C stream (closed with it), for readers that read one line by line or take
// a FILE*. Throws as RegularFile does.
struct CloseStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
std::unique_ptr<std::FILE, CloseStream> openRegularStream(const std::filesystem::path& path, uint64_t maxBytes);

// The file's bytes. Throws as RegularFile does, and FileError when reading fails or the file
// grows past `maxBytes` while it is read.
std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

// The first `count` bytes of a regular file within the budget (fewer when the file is shorter)
// and the file's whole size, so that a header is checked without reading what follows. Throws as
// readRegularFile does.
struct FileStart {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
};
FileStart readRegularFileStart(const std::filesystem::path& path, uint64_t maxBytes, size_t count);

} // namespace kestrava
