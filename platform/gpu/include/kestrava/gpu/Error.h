// The device layer's one error type: failing to create or use a device object throws it.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrava::gpu {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrava::gpu
