// The number of rays the kernel module has traced, for benchmarks: modules that count export
// kestravaRayCount / kestravaResetRayCount.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrava {

// None when the module is not loaded or does not count rays.
std::optional<uint64_t> kernelRayCount(const std::string& module);
void resetKernelRayCount(const std::string& module);

} // namespace kestrava
