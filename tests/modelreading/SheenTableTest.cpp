/*
 * Compares the sheen albedo table with a direct double-precision integral over the hemisphere. A
 * table of side n is read as rows of roughness i/(n-1) and columns of view cosine j/(n-1), stored
 * at i*n+j. The reference applies its own lower limits to roughness and cosine, so the edge rows
 * and columns can be compared as well. The second test relies on those limits to tell which rows
 * must be equal and which must differ.
 */
#include "modelreading/SheenTable.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

namespace {

// The sheen albedo for one roughness and view cosine, evaluated independently: normalised
// half vectors and sin θh from its own components.
double referenceAlbedo(double roughness, double mu) {
    const double pi = 3.141592653589793;
    // The floor is 0.07 squared; without it roughness 0 would divide by zero in 1/alpha.
    const double alpha = std::max(roughness * roughness, 0.0049);
    mu = std::max(mu, 0.001);
    // The view lies in the xz plane, which loses nothing because the integral runs over the full
    // circle of phi.
    const double v[3] = {std::sqrt(1 - mu * mu), 0, mu};
    double sum = 0;
    for (int k = 0; k < 96; ++k) {
        // Samples sit at cell centres, so theta stays strictly between 0 and π/2 and the
        // visibility denominator stays above zero.
        const double theta = (k + 0.5) * (pi / 2) / 96;
        for (int l = 0; l < 96; ++l) {
            const double phi = (l + 0.5) * (2 * pi) / 96;
            const double L[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
            double h[3] = {v[0] + L[0], v[1] + L[1], v[2] + L[2]};
            const double len = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
            for (double& c : h) c /= len;
            const double sin2 = std::max(h[0] * h[0] + h[1] * h[1], 1.0 / 128);
            // sin2 is already a square, so the exponent 1/alpha on the sine becomes 0.5/alpha
            // here.
            const double d = (2 + 1 / alpha) * std::pow(sin2, 0.5 / alpha) / (2 * pi);
            const double vis = 1 / (4 * (L[2] + mu - L[2] * mu));
            // The factor sin(theta) and the two step widths turn the sum over angles into an
            // integral over solid angle.
            sum += d * vis * L[2] * std::sin(theta) * ((pi / 2) / 96) * ((2 * pi) / 96);
        }
    }
    return std::min(sum, 1.0);
}

} // namespace

TEST(SheenAlbedoTable, MatchesAnIndependentEvaluation) {
    const std::vector<float> table = sheenAlbedoTable();
    ASSERT_EQ(table.size(), 1024u);
    const std::pair<int, int> entries[] = {{0, 0}, {31, 31}, {10, 5}, {20, 31}, {5, 16}};
    for (auto [i, j] : entries)
        EXPECT_NEAR(table[size_t(i * 32 + j)], referenceAlbedo(i / 31.0, j / 31.0), 1e-5) << i << "," << j;
}

TEST(SheenAlbedoTable, Shape) {
    EXPECT_TRUE(sheenAlbedoTable(0).empty());
    const std::vector<float> table = sheenAlbedoTable(32);
    for (float v : table) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 1);
    }
    // Rows with r ≤ 0.07 share the clamped roughness: rows 0, 1 and 2 (2/31 ≈ 0.065) agree.
    int differFromRow3 = 0;
    // Offsets 32, 64 and 96 are the starts of rows 1, 2 and 3. Row 3 has roughness 3/31 ≈ 0.097,
    // whose square 0.0094 is above the floor, so at least one of its entries must differ.
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(table[size_t(j)], table[size_t(32 + j)]);
        EXPECT_EQ(table[size_t(j)], table[size_t(64 + j)]);
        differFromRow3 += table[size_t(j)] != table[size_t(96 + j)];
    }
    EXPECT_GT(differFromRow3, 0);
    // Column 0 is evaluated at the clamped cosine 0.001.
    EXPECT_NEAR(table[31 * 32], referenceAlbedo(1, 0.001), 1e-5);
    // Smaller tables follow the same rule.
    const std::vector<float> small = sheenAlbedoTable(5);
    // Entry 24 of the 5 × 5 table and entry 1023 of the 32 × 32 one both stand for roughness 1 and
    // cosine 1.
    ASSERT_EQ(small.size(), 25u);
    EXPECT_NEAR(small[4 * 5 + 4], table[31 * 32 + 31], 1e-7);
}
