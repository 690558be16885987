// What stands behind the products, and how the live view shows a picture with alpha.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrava {

enum class Backdrop : int {
    sky = 0,
    white = 1,
    transparent = 2,
};

inline constexpr std::array<Backdrop, 3> allBackdrops{Backdrop::sky, Backdrop::white, Backdrop::transparent};

// The backdrop with this raw value, or none outside 0…2.
constexpr std::optional<Backdrop> backdropFromRaw(int raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Backdrop>(raw);
}

constexpr int id(Backdrop b) { return static_cast<int>(b); }

constexpr std::string_view title(Backdrop b) {
    switch (b) {
    case Backdrop::sky:
        return "Sky";
    case Backdrop::white:
        return "White";
    case Backdrop::transparent:
        return "Transparent";
    }
    return {};
}

// The background code the renderer receives when the backdrop is not the sky.
constexpr uint32_t rendererBackground(Backdrop b) { return b == Backdrop::sky ? 0u : 2u; }

// Whether the floor only catches shadows instead of being seen.
constexpr bool floorIsCatcher(Backdrop b) { return b != Backdrop::sky; }

} // namespace kestrava
