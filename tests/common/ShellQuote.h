// A string as one word of a POSIX shell command: in single quotes, each single quote in it closed,
// escaped and reopened. Tests that run the program's tools through std::system use it for paths.
#pragma once

#include <string>

namespace kestrava {

inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace kestrava
