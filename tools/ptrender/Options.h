// Command line of ptrender.
#pragma once

#include "renderer/Backdrop.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava {

struct RenderOptions {
    std::vector<std::string> glbs;
    std::string sky;
    int width = 800, height = 600;
    uint32_t spp = 64;
    uint32_t bounces = 8;
    float exposure = 1;
    Backdrop backdrop = Backdrop::sky;
    bool denoise = true;
    std::string out;
    bool bench = false;
};

extern const char* const kUsage;

// Parses argv[1…]; throws std::invalid_argument with a message naming the bad argument.
RenderOptions parseOptions(const std::vector<std::string>& args, const std::string& defaultSky);

} // namespace kestrava
