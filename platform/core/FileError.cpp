#include "kestrava/core/FileError.h"

#include <cstring>

namespace kestrava {

FileError FileError::fromErrno(const std::string& verb, const std::filesystem::path& path, int error) {
    return FileError(verb + " " + path.string() + ": " + std::strerror(error), error);
}

} // namespace kestrava
