// The image codecs' error: what() is the user-facing message alone.
#pragma once

#include <stdexcept>

namespace kestrava {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrava
