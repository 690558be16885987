// Cumulative sky tables in the renderer's layout (here weighted by luminance x cos(latitude): any
// positive weights make valid tables), their guide and the texel records of a grey sky of that
// luminance, built here so the kernel tests need no renderer.
#pragma once

#include "kestrava/gpu/Half.h"
#include "kestrava/records/SkyGuide.h"

#include <cmath>
#include <cstdint>
#include <vector>

struct SkyTables {
    std::vector<float> marginal, conditional;
    std::vector<uint32_t> guide;
    std::vector<kestrava::SkyTexel> texels;
    float sum = 0;
};

inline SkyTables buildSkyTables(int w, int h, const std::vector<float>& luminance) {
    SkyTables t;
    t.conditional.assign(size_t(h) * (w + 1), 0.0f);
    t.marginal.assign(h + 1, 0.0f);
    std::vector<double> rowTotal(h);
    for (int i = 0; i < h; ++i) {
        const double lat = M_PI * (0.5 - (i + 0.5) / h);
        double s = 0;
        std::vector<double> run(w + 1, 0.0);
        for (int j = 0; j < w; ++j) run[j + 1] = s += std::cos(lat) * luminance[i * w + j];
        rowTotal[i] = s;
        for (int j = 1; j <= w; ++j) t.conditional[i * (w + 1) + j] = float(s > 0 ? run[j] / s : double(j) / w);
    }
    double total = 0;
    std::vector<double> acc(h + 1, 0.0);
    for (int i = 0; i < h; ++i) acc[i + 1] = total += rowTotal[i];
    for (int i = 1; i <= h; ++i) t.marginal[i] = float(total > 0 ? acc[i] / total : double(i) / h);
    t.sum = float(total);
    t.guide = kestrava::buildSkyGuide(t.marginal, t.conditional, w, h);
    std::vector<uint16_t> halves;
    for (float l : luminance)
        for (float c : {l, l, l, 1.0f}) halves.push_back(kestrava::gpu::floatToHalf(c));
    t.texels = kestrava::buildSkyTexels(t.conditional, halves, w, h);
    return t;
}
