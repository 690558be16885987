// The program's general error: one sentence for the user, shown as it stands. Every subsystem
// with a message for the user throws it, not only the online libraries whose name it carries.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrava {

class LibraryError : public std::runtime_error {
public:
    explicit LibraryError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace kestrava
