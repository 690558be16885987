// A prim's own transform from its xformOpOrder: translate, scale, rotate (one axis or three, in
// any order), orient and transform ops, each possibly inverted, and the reset of the parent's
// transform.
#pragma once

#include "kestrava/Math.h"
#include "usd/UsdStage.h"

#include <utility>

namespace kestrava::usd {

// Parent from prim, and whether the prim ignores its ancestors' transforms.
std::pair<float4x4, bool> localTransform(const Prim& prim);

} // namespace kestrava::usd
