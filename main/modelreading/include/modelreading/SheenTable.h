// Directional albedo of the sheen lobe by roughness (rows) and view cosine (columns), which the
// kernels use to dim the layer below a sheen.
#pragma once

#include <vector>

namespace kestrava {

// n × n floats, row-major: entry i·n + j is roughness i/(n−1) at cosine j/(n−1). n must not be
// negative; the default table is computed once per process and then copied.
std::vector<float> sheenAlbedoTable(int n = 32);

} // namespace kestrava
