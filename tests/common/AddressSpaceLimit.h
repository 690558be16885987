// For a forked child that must run out of memory on purpose: caps its address space at what it
// maps already plus `extra` bytes, so an allocation beyond that fails as it would on a full computer.
#pragma once

#include <cstddef>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace kestrava {

inline void limitAddressSpaceToCurrentPlus(size_t extra) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * size_t(::sysconf(_SC_PAGESIZE)) + extra;
    const rlimit address{limit, limit};
    ::setrlimit(RLIMIT_AS, &address);
}

} // namespace kestrava
