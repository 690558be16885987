#include "renderer/RendererRayCount.h"

#include <dlfcn.h>

namespace kestrava {

namespace {

// The symbol from the already loaded module; never loads it anew.
void* symbol(const std::string& module, const char* name) {
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* sym = ::dlsym(handle, name);
    ::dlclose(handle); // drops only the reference RTLD_NOLOAD took
    return sym;
}

} // namespace

std::optional<uint64_t> kernelRayCount(const std::string& module) {
    auto* count = reinterpret_cast<uint64_t (*)()>(symbol(module, "kestravaRayCount"));
    if (!count) return std::nullopt;
    return count();
}

void resetKernelRayCount(const std::string& module) {
    if (auto* reset = reinterpret_cast<void (*)()>(symbol(module, "kestravaResetRayCount"))) reset();
}

} // namespace kestrava
