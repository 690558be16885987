// One source's share of a render: with a light group set, the renderer samples every path exactly
// as in the full render but keeps only the light of that source, so the images of all the groups
// of a scene add up to the full image. Light layers are made this way.
#pragma once

#include "kestrava/records/Uniforms.h"

#include <optional>

namespace kestrava {

struct LightGroup {
    enum class Source { sun, sky, light };
    Source source = Source::sun;
    int light = 0;         // with Source::light: the index of the rig light
    bool ownLight = false; // also the light that surfaces give off themselves (emissive, unlit)

    bool operator==(const LightGroup&) const = default;
};

// The group's code in the uniforms (see lightGroupCode); no group keeps every source.
constexpr float lightGroupCodeOf(const std::optional<LightGroup>& group) {
    if (!group) return lightGroupCode::all;
    switch (group->source) {
    case LightGroup::Source::sun:
        return lightGroupCode::sun;
    case LightGroup::Source::sky:
        return lightGroupCode::sky;
    case LightGroup::Source::light:
        break;
    }
    return lightGroupCode::firstLight + float(group->light);
}

} // namespace kestrava
