// Rays traced by the kernels, for the renderer's --bench figures. Each kernel call counts into a
// local total and adds it once at the end of its threadgroup, so counting costs no contention.
//
// Exported C functions of the module (resolve with dlsym on the loaded library):
//   uint64_t kestravaRayCount(void)      rays traced since the module was loaded or last reset
//   void     kestravaResetRayCount(void)
#pragma once

#include <cstdint>

namespace kestrava::shaders {

void addRays(uint64_t count);

} // namespace kestrava::shaders
