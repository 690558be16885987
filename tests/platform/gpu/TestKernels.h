// Records shared by the device tests and their kernel module.
#pragma once

#include <cstdint>

namespace kestrava::gpu::test {

struct GridConstants {
    uint32_t rowPitch = 0; // cells per row of the counter buffer
};

struct AffineConstants {
    int32_t scale = 1, offset = 0; // every element becomes element × scale + offset
};

struct Ray {
    float origin[3];
    float direction[3];
};

inline constexpr int32_t kMiss = -1;

} // namespace kestrava::gpu::test
