// The light rig: the light records (kestrava/records) inside a render description, together
// with the ambient and hemisphere terms.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/records/GPULight.h"

#include <vector>

namespace kestrava {

struct LightRig {
    std::vector<GPULight> lights;
    float3 ambient{0, 0, 0};
    float3 hemiSky{0, 0, 0};
    float3 hemiGround{0, 0, 0};
    float3 hemiUp{0, 1, 0};

    bool operator==(const LightRig&) const = default;
};

} // namespace kestrava
