#include "modelreading/SheenTable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrava {
namespace {

constexpr double kPiD = 3.141592653589793;
constexpr int kSteps = 96;

// Midpoint quadrature of the Charlie distribution with its smooth visibility term. The
// distribution is a power of the half vector's sin^2 whose exponent is the roughness's alone, so
// for each view cosine the directions' logarithms and weights are taken once and serve every
// roughness: an exponential per term instead of a power, under a third of the time.
std::vector<float> computeTable(int n) {
    std::vector<float> table(size_t(n) * n);
    double sinTheta[kSteps], cosTheta[kSteps], cosPhi[kSteps], sinPhi[kSteps];
    for (int k = 0; k < kSteps; ++k) {
        const double theta = (k + 0.5) / kSteps * kPiD * 0.5;
        const double phi = (k + 0.5) / kSteps * 2 * kPiD;
        sinTheta[k] = std::sin(theta);
        cosTheta[k] = std::cos(theta);
        cosPhi[k] = std::cos(phi);
        sinPhi[k] = std::sin(phi);
    }
    std::vector<double> logSin2(size_t(kSteps) * kSteps), weight(size_t(kSteps) * kSteps);
    for (int j = 0; j < n; ++j) {
        double mu = double(j) / (n - 1);
        if (mu <= 0.001) mu = 0.001;
        const double vx = std::sqrt(1 - mu * mu), vz = mu;
        for (int k = 0; k < kSteps; ++k) {
            const double cosT = cosTheta[k], sinT = sinTheta[k];
            const double visibility = 1 / (4 * (cosT + mu - cosT * mu));
            for (int l = 0; l < kSteps; ++l) {
                const double hx = vx + sinT * cosPhi[l], hy = sinT * sinPhi[l], hz = vz + cosT;
                const double cosH = (mu + cosT) / std::sqrt(hx * hx + hy * hy + hz * hz);
                double s = 1 - cosH * cosH;
                if (s <= 0.0078125) s = 0.0078125;
                logSin2[size_t(k) * kSteps + l] = std::log(s);
                weight[size_t(k) * kSteps + l] = visibility * cosT * sinT;
            }
        }
        for (int i = 0; i < n; ++i) {
            const double r = double(i) / (n - 1);
            const double alpha = r <= 0.07 ? 0.0049 : r * r;
            const double exponent = 0.5 / alpha;
            const double norm = 1 / alpha + 2;
            double sum = 0;
            for (size_t t = 0; t < logSin2.size(); ++t) sum += std::exp(exponent * logSin2[t]) * weight[t];
            sum *= norm / (2 * kPiD) * 0.0010709206164376472;
            table[size_t(i) * n + j] = static_cast<float>(std::min(sum, 1.0));
        }
    }
    return table;
}

} // namespace

std::vector<float> sheenAlbedoTable(int n) {
    if (n < 0) throw std::invalid_argument("sheenAlbedoTable needs a non-negative size");
    if (n == 32) {
        static const std::vector<float> table = computeTable(32);
        return table;
    }
    return computeTable(n);
}

} // namespace kestrava
