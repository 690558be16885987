// The images of a still batch, camera by camera. Without looks of their own and without render
// picks that multiply the batch, every camera is one image of the studio's scene as it is; else
// each camera makes one image per combination, each on a scene of its own.
#pragma once

#include "output/FinalRenders.h"
#include "output/ImagePlan.h"

#include <vector>

namespace kestrava {

class StudioModel;

std::vector<ImagePlan> stillPlans(const StudioModel& model, const StillJob& job);

} // namespace kestrava
