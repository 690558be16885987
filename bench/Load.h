// The machine's load, which every benchmark prints beside its figures.
#pragma once

#include <fstream>
#include <string>

namespace kestrava {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace kestrava
