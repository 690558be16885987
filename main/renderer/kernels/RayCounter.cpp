/*
 * Keeps one atomic ray total that kernel threads add to and C callers read or zero; relaxed order
 * suffices, as it guards no other data.
 */
#include "RayCounter.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_rays{0};
}

namespace kestrava::shaders {
void addRays(uint64_t count) { g_rays.fetch_add(count, std::memory_order_relaxed); }
} // namespace kestrava::shaders

extern "C" __attribute__((visibility("default"))) uint64_t kestravaRayCount() {
    return g_rays.load(std::memory_order_relaxed);
}

extern "C" __attribute__((visibility("default"))) void kestravaResetRayCount() {
    g_rays.store(0, std::memory_order_relaxed);
}
