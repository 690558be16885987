// A file that could not be read or written, with the system's reason in the message:
// "could not write /path/file.png: No space left on device".
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestrava {

class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, int error) : std::runtime_error(message), m_error(error) {}
    // The errno value behind the failure (0 when the failure was not the system's).
    int error() const { return m_error; }

    // "<verb> <path>: <strerror(error)>", e.g. "could not read /x: Permission denied".
    static FileError fromErrno(const std::string& verb, const std::filesystem::path& path, int error);

private:
    int m_error = 0;
};

} // namespace kestrava
