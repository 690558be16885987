// Load overrides written as JSON, for glbdump's --overrides: the field names of GLBOverrides and
// its records; matrices are 16 numbers in column-major order.
#pragma once

#include "modelreading/GLBOverrides.h"

#include <nlohmann/json.hpp>

namespace kestrava {

// Throws std::invalid_argument for a key or shape it does not know, and nlohmann::json's
// errors for values of the wrong type.
GLBOverrides overridesOf(const nlohmann::json& o);

} // namespace kestrava
