// Physics checks shared by every lobe: sampled directions follow the reported density
// (chi-square), the density integrates to at most one over the sphere, the sample weight equals
// value / pdf, and no lobe reflects more energy than it receives (white furnace).
#include "Bsdf.h"
#include "DielectricLobe.h"
#include "EnergyCompensation.h"
#include "LambertLobe.h"
#include "Mis.h"
#include "SheenLobe.h"
#include "SpecularLobe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kestrava;
using namespace kestrava::shaders;

namespace {

// One lobe or whole material as a pair of closures, which lets a single harness test types that
// share no base class. Both closures take wo in the local frame, z along the normal, and must
// describe the same distribution: the density test compares the weight and pdf of a sample with
// what evaluate returns for its direction.
struct LobeCase {
    // Also becomes the gtest parameter name, so it must be unique in the list and hold nothing but
    // letters, digits and underscores.
    std::string name;
    std::function<LobeEval(float3, float3)> evaluate;
    std::function<std::optional<LobeSample>(float3, float3)> sample; // wo, (u0, u1, u2)
    float albedoMin, albedoMax;                                      // furnace bounds for wo at 45 degrees
    float etaSquaredOnTransmit = 1;                                  // radiance scaling to undo when counting energy
};

// Lets gtest print the name of a failing case; without it the parameter would be dumped as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const LobeCase& c) { return os << c.name; }

// Unit vector from the cosine to +z and the azimuth from +x. A negative cosine gives a direction
// below the surface, so the same helper covers the whole sphere.
float3 directionAt(float cosTheta, float phi) {
    const float s = safeSqrt(1 - cosTheta * cosTheta);
    return {s * std::cos(phi), s * std::sin(phi), cosTheta};
}

// Upper tail of the chi-square distribution (Wilson-Hilferty); accurate enough for df > 10.
double chiSquarePValue(double chi2, int df) {
    const double k = df;
    // The cube root of chi2 / k is close to normal with mean 1 - 2/(9k) and variance 2/(9k), so z
    // is its distance from the mean in standard deviations. For chi2 = 100 and k = 100, z is about
    // 0.047 and the p-value about 0.48.
    const double z = (std::cbrt(chi2 / k) - (1 - 2 / (9 * k))) / std::sqrt(2 / (9 * k));
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// Bins are uniform in z and phi, which makes them equal in solid angle: 3200 bins of 4 pi / 3200
// each. The observed and expected histograms must share this layout, with phi varying fastest.
constexpr int kThetaBins = 40, kPhiBins = 80;

class LobeHarness : public ::testing::TestWithParam<LobeCase> {};

// Builds a histogram of sampled directions and compares it with the pdf that evaluate() integrates
// to over the same bins. The seed is fixed, so a given build repeats its result from run to run.
TEST_P(LobeHarness, SampledDirectionsFollowTheDensity) {
    const LobeCase& lobe = GetParam();
    for (const float cosO : {0.9f, 0.4f}) {
        const float3 wo = directionAt(cosO, 0.3f);
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const int n = 400000;
        std::vector<double> observed(kThetaBins * kPhiBins, 0.0);
        int weightMismatches = 0;
        for (int i = 0; i < n; ++i) {
            // Braces fix the order of the three draws from left to right. The third number picks
            // between lobes where there is a choice, and simple lobes drop it.
            const auto s = lobe.sample(wo, {uni(rng), uni(rng), uni(rng)});
            // A failed sample lands in no bin but still counts in n. The expected counts are
            // scaled by the same n, so a density that integrates to less than one still matches
            // its histogram.
            if (!s) continue;
            const float3 wi = s->wi;
            // Maps z from [-1, 1] to a row: 0.5 gives 0.75 * 40 = 30. A direction straight up
            // gives 40, one past the end, hence the clamp.
            const int zb = std::min(int((wi.z + 1) * 0.5f * kThetaBins), kThetaBins - 1);
            float phi = std::atan2(wi.y, wi.x);
            // atan2 returns negative angles for half the circle, while the bins start at 0 and run
            // to 2 pi. Rounding can still land on 2 pi itself, which the clamp on the next index
            // catches.
            if (phi < 0) phi += 2 * kPiF;
            const int pb = std::min(int(phi / (2 * kPiF) * kPhiBins), kPhiBins - 1);
            observed[zb * kPhiBins + pb] += 1;
            const LobeEval e = lobe.evaluate(wo, wi);
            // The value already contains the cosine factor, so value / pdf is the full Monte Carlo
            // weight with nothing left to multiply in.
            const float3 expected = e.value / e.pdf;
            // Relative tolerances with a small absolute floor: the floor keeps tiny densities and
            // near-black weights from failing on float rounding alone.
            if (std::fabs(e.pdf - s->pdf) > 1e-3f * e.pdf + 1e-6f ||
                length(expected - s->weight) > 1e-3f * (length(expected) + 1e-3f))
                ++weightMismatches;
        }
        // Fewer than 40 of the 400000 samples may disagree, which leaves room for isolated
        // rounding trouble but not for a region of directions where the two functions differ.
        EXPECT_LT(weightMismatches, n / 10000) << "sample() disagrees with evaluate()";

        // Expected counts: integrate the pdf over each equal-area bin with a midpoint grid.
        std::vector<double> expected(observed.size(), 0.0);
        double integral = 0;
        // Six steps each way give 36 evaluations per bin. A peak much narrower than a sub-cell
        // would be integrated badly, so a very smooth lobe needs a finer grid here before it can
        // join the list.
        const int sub = 6;
        // The solid angle element is dz * dphi, with no sine term, because the grid is uniform in
        // the cosine.
        const double dz = 2.0 / kThetaBins / sub, dphi = 2 * M_PI / kPhiBins / sub;
        for (int zb = 0; zb < kThetaBins; ++zb)
            for (int pb = 0; pb < kPhiBins; ++pb) {
                double sum = 0;
                for (int a = 0; a < sub; ++a)
                    for (int b = 0; b < sub; ++b) {
                        const float z = float(-1 + (zb * sub + a + 0.5) * dz);
                        const float phi = float((pb * sub + b + 0.5) * dphi);
                        sum += lobe.evaluate(wo, directionAt(z, phi)).pdf * dz * dphi;
                    }
                // The integral over the bin is the probability of landing in it; times n it
                // becomes the count to expect.
                expected[zb * kPhiBins + pb] = sum * n;
                integral += sum;
            }
        // The extra 0.02 covers the error of the midpoint grid, not a density that is really above
        // one.
        EXPECT_LT(integral, 1.02) << "density integrates above one at cos " << cosO;
        // Failed samples may take part of the probability, but at least half of it has to lie on
        // directions the lobe can report.
        EXPECT_GT(integral, 0.5) << "density nearly empty at cos " << cosO;

        double chi2 = 0, pooledObserved = 0, pooledExpected = 0;
        int df = 0;
        for (size_t i = 0; i < observed.size(); ++i) {
            // The chi-square approximation breaks down for small expected counts, and a bin
            // expecting 0.01 would add about 98 for a single hit. Such bins are merged into one
            // pool instead.
            if (expected[i] < 5) {
                pooledObserved += observed[i];
                pooledExpected += expected[i];
                continue;
            }
            chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
            ++df;
        }
        // The pool enters as one more bin, under the same minimum of five expected counts.
        if (pooledExpected >= 5) {
            chi2 += (pooledObserved - pooledExpected) * (pooledObserved - pooledExpected) / pooledExpected;
            ++df;
        }
        // One degree of freedom is taken off the number of bins, as is usual when the totals are
        // tied together.
        const double p = chiSquarePValue(chi2, df - 1);
        // A correct lobe falls below this p-value about once in ten thousand independent trials,
        // so a failure points to a real mismatch rather than to noise.
        EXPECT_GT(p, 1e-4) << "chi2 " << chi2 << " over " << df - 1 << " dof at cos " << cosO;
    }
}

// Under a uniform environment of radiance one, the light sent towards wo is the mean sample
// weight. That mean is the directional albedo, checked at normal incidence, 45 degrees and near
// grazing.
TEST_P(LobeHarness, WhiteFurnaceNeverGainsEnergy) {
    const LobeCase& lobe = GetParam();
    for (const float cosO : {1.0f, 0.7071f, 0.2f}) {
        const float3 wo = directionAt(cosO, 1.1f);
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const int n = 200000;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            const auto s = lobe.sample(wo, {uni(rng), uni(rng), uni(rng)});
            // A failed sample adds zero but stays in the divisor, so it counts as absorbed light.
            // Dividing by the successful samples alone would hide that loss.
            if (!s) continue;
            // A single NaN or infinity would spoil the whole sum, so the test stops at the first
            // one.
            ASSERT_TRUE(isFinite(s->weight));
            // Refraction scales radiance by 1/eta^2; diffuse transmission passes it unscaled.
            const bool refracted = s->wi.z < 0 && !hasFlag(s->flags, LobeFlags::diffuse);
            // Entering glass of index 1.5, a refracted weight carries 1 / 2.25, and multiplying by
            // 2.25 turns it back into a share of energy.
            const float undo = refracted ? lobe.etaSquaredOnTransmit : 1.0f;
            sum += luminance(s->weight) * undo;
        }
        const double albedo = sum / n;
        EXPECT_LE(albedo, 1.01) << "cos " << cosO;
        // The case's own bounds were set for 45 degrees. The other two angles get just the general
        // upper limit above.
        if (std::fabs(cosO - 0.7071f) < 1e-3f) {
            EXPECT_GE(albedo, lobe.albedoMin) << "cos " << cosO;
            EXPECT_LE(albedo, lobe.albedoMax) << "cos " << cosO;
        }
    }
}

// A white material that conserves energy reflects 1 on average; the furnace estimate of it
// (200000 samples) scatters by about 0.001 around that.
constexpr float kConserves = 1.005f;

// Wraps a lobe whose sample() takes two random numbers. The lambdas each hold their own copy of
// the lobe, so the case stays valid after this call returns.
template <class L>
LobeCase simpleLobe(std::string name, L lobe, float lo, float hi) {
    return {std::move(name), [lobe](float3 wo, float3 wi) { return lobe.evaluate(wo, wi); },
            [lobe](float3 wo, float3 u) { return lobe.sample(wo, float2(u.x, u.y)); }, lo, hi};
}

// A white metal with the multiple-scattering boost for its wo: reflects (nearly) everything.
LobeCase compensatedMetal(float roughness) {
    // The boost depends on wo.z, so the lobe is rebuilt for each call. Evaluating and sampling
    // must go through the same builder, or their weights would differ by the ratio of two boosts.
    auto lobeAt = [roughness](float3 wo) {
        return SpecularLobe{GGX::fromRoughness(roughness),
                            Spectrum(1),
                            Spectrum(1),
                            {},
                            multipleScatteringBoost(Spectrum(1), wo.z, roughness)};
    };
    // Roughness in tenths ends the name, 1.0 giving 10, since a decimal point is not allowed in a
    // gtest name. At roughness 0.7 the uncompensated metal in the list is bounded by 0.65 to 0.75,
    // against 0.98 to 1.01 here.
    return {"GGXMetalCompensatedRoughness" + std::to_string(int(roughness * 10)),
            [lobeAt](float3 wo, float3 wi) { return lobeAt(wo).evaluate(wo, wi); },
            [lobeAt](float3 wo, float3 u) { return lobeAt(wo).sample(wo, float2(u.x, u.y)); }, 0.98f, 1.01f};
}

LobeCase dielectricLobe(std::string name, DielectricLobe lobe, float lo, float hi) {
    LobeCase c{std::move(name), [lobe](float3 wo, float3 wi) { return lobe.evaluate(wo, wi); },
               [lobe](float3 wo, float3 u) { return lobe.sample(wo, float2(u.x, u.y), u.z); }, lo, hi};
    // Light leaves a thin sheet into the medium it came from, so its radiance is not rescaled. For
    // a solid boundary the factor is eta squared: 2.25 when entering glass of index 1.5, about
    // 0.44 when leaving it.
    c.etaSquaredOnTransmit = lobe.thin ? 1.0f : lobe.eta * lobe.eta;
    return c;
}

// The sheen lobe's directional albedo, integrated numerically (what the renderer's table holds).
float sheenAlbedoAt(float cosO, float roughness) {
    // A white sheen colour makes the result a pure albedo that does not depend on the colour of
    // the material using it.
    const SheenLobe lobe{Spectrum(1), roughness};
    const float3 wo = directionAt(cosO, 0);
    double sum = 0;
    // Midpoint grid over the upper hemisphere alone, uniform in the cosine, so each cell has solid
    // angle (1 / nz) * (2 pi / np). The lobe's value includes the cosine, and no further factor is
    // needed.
    const int nz = 256, np = 64;
    for (int i = 0; i < nz; ++i)
        for (int j = 0; j < np; ++j)
            sum += lobe.evaluate(wo, directionAt((i + 0.5f) / nz, (j + 0.5f) * 2 * kPiF / np)).value.x * (1.0 / nz) *
                   (2 * M_PI / np);
    return float(sum);
}

// Wraps the complete layered material. wo.z doubles as the cosine of the view angle, which holds
// because the base frame is left at its default while the coat and glossy frames may be tilted
// against it.
LobeCase bsdfCase(std::string name, SurfaceParams p, float lo, float hi, float3 coatNormal = {0, 0, 1},
                  float3 glossyNormal = {0, 0, 1}) {
    const Frame frame;
    // Callers pass normals such as {0.3, 0.1, 1}, whose length is about 1.05, so they are
    // normalised before a frame is built from them.
    const Frame glossy = Frame::fromXZ({1, 0, 0}, normalize(glossyNormal));
    const Frame coat = Frame::fromZ(normalize(coatNormal));
    auto at = [p](float3 wo) {
        SurfaceParams q = p;
        // Sheen needs its albedo for the current view angle to know how much light is left for the
        // layers below. Materials without sheen skip the integral and its 16384 evaluations.
        if (maxComponent(q.sheenColor) > 0) q.sheenAlbedo = sheenAlbedoAt(wo.z, q.sheenRoughness);
        return q;
    };
    // Holds the parameters for the last view cosine, shared by both closures and by copies of the
    // case. The starting key -2 is no possible cosine, so the first call always fills it.
    auto cache = std::make_shared<std::pair<float, SurfaceParams>>(-2.0f, p);
    auto paramsAt = [at, cache](float3 wo) -> const SurfaceParams& {
        // An exact comparison is enough because the tests reuse one wo for a whole loop. The key
        // can be wo.z alone since nothing in the parameters depends on azimuth. The returned
        // reference sees new contents as soon as another cosine is asked for.
        if (cache->first != wo.z) *cache = {wo.z, at(wo)};
        return cache->second;
    };
    LobeCase c{
        std::move(name), [=](float3 wo, float3 wi) { return Bsdf(frame, glossy, coat, wo, paramsAt(wo)).evaluate(wi); },
        [=](float3 wo, float3 u) { return Bsdf(frame, glossy, coat, wo, paramsAt(wo)).sample(float2(u.x, u.y), u.z); },
        lo, hi};
    c.etaSquaredOnTransmit = p.thin ? 1.0f : p.eta * p.eta;
    return c;
}

// Starts from the default SurfaceParams and applies the edit, so a case lists what it changes. The
// defaults are part of each case all the same: altering one can move an albedo out of its bounds.
SurfaceParams params(std::function<void(SurfaceParams&)> edit) {
    SurfaceParams p;
    edit(p);
    return p;
}

std::vector<LobeCase> lobeCases() {
    // The two numbers closing a case are its albedo bounds at 45 degrees. They are tight where
    // energy must be conserved and wide where a loss is expected. Reflecting Lambert can ask for
    // 0.001 because its value (cos / pi) over its pdf (cos / pi) is the same weight for each
    // sample.
    return {
        simpleLobe("LambertWhite", LambertLobe{Spectrum(1)}, 0.999f, 1.001f),
        simpleLobe("LambertTransmissive", LambertLobe{Spectrum(1), true}, 0.999f, 1.001f),
        // Single-scattering GGX loses energy at high roughness (about 30% at alpha 0.5, 45 degrees).
        simpleLobe("GGXMetalRough", SpecularLobe{GGX::fromRoughness(0.7f), Spectrum(1)}, 0.65f, 0.75f),
        simpleLobe("GGXMetalSmooth", SpecularLobe{GGX::fromRoughness(0.4f), Spectrum(1)}, 0.95f, 1.0f),
        compensatedMetal(0.7f),
        compensatedMetal(1.0f),
        simpleLobe("GGXAnisotropic", SpecularLobe{GGX::fromRoughness(0.5f, 0.8f), Spectrum(1)}, 0.55f, 1.0f),
        simpleLobe("GGXDielectricSpecular", SpecularLobe{GGX::fromRoughness(0.5f), Spectrum(0.04f)}, 0.03f, 0.08f),
        simpleLobe("GGXIridescentFilm",
                   SpecularLobe{GGX::fromRoughness(0.4f), Spectrum(0.04f), Spectrum(1), {1, 1.3f, 400}}, 0.005f, 0.5f),
        simpleLobe("SheenCharlie", SheenLobe{Spectrum(1), 0.5f}, 0.05f, 0.6f),
        // Rough glass keeps the light it does not reflect: it blurs, it does not darken. Both sides
        // of a solid boundary, and thin sheets from index-matched to diamond.
        dielectricLobe("GlassEnteringRough", {GGX::fromRoughness(0.5f), 1.5f}, 0.98f, 1.01f),
        dielectricLobe("GlassEnteringFrosted", {GGX::fromRoughness(1.0f), 1.5f}, 0.98f, 1.01f),
        dielectricLobe("GlassLeavingRough", {GGX::fromRoughness(0.5f), 1 / 1.5f}, 0.98f, 1.01f),
        dielectricLobe("GlassLeavingFrosted", {GGX::fromRoughness(1.0f), 1 / 1.5f}, 0.98f, 1.01f),
        dielectricLobe("DiamondLeavingRough", {GGX::fromRoughness(0.6f), 1 / 2.42f}, 0.98f, 1.01f),
        dielectricLobe("GlassThin", {GGX::fromRoughness(0.4f), 1.5f, Spectrum(1), true}, 0.98f, 1.01f),
        dielectricLobe("GlassThinFrosted", {GGX::fromRoughness(1.0f), 1.5f, Spectrum(1), true}, 0.97f, 1.01f),
        dielectricLobe("DiamondThinFrosted", {GGX::fromRoughness(1.0f), 2.42f, Spectrum(1), true}, 0.95f, 1.01f),
        dielectricLobe("WaterThinRough", {GGX::fromRoughness(0.6f), 1.33f, Spectrum(1), true}, 0.98f, 1.01f),
        bsdfCase("BsdfPlastic", params([](SurfaceParams& p) { p.roughness = 0.5f; }), 0.85f, 1.0f),
        bsdfCase("BsdfHalfMetal", params([](SurfaceParams& p) {
                     p.roughness = 0.6f;
                     p.metallic = 0.5f;
                 }),
                 0.8f, kConserves),
        bsdfCase("BsdfClearcoatTilted", params([](SurfaceParams& p) {
                     // The normal passed below, {0.2, 0.1, 1}, leans the coat about 12.6 degrees
                     // from the base, so some directions are above one surface and below the
                     // other.
                     p.roughness = 0.6f;
                     p.clearcoat = 1;
                     p.clearcoatRoughness = 0.3f;
                 }),
                 0.8f, kConserves, {0.2f, 0.1f, 1.0f}),
        // The specular layer and metal turned apart from the diffuse base's frame.
        bsdfCase("BsdfGlossyTurned", params([](SurfaceParams& p) {
                     // This normal leans about 17.5 degrees while diffuse light keeps the base
                     // frame. The upper bound catches energy gained from mixing the two
                     // hemispheres.
                     p.roughness = 0.4f;
                     p.metallic = 0.5f;
                 }),
                 0.75f, kConserves, {0, 0, 1}, {0.3f, 0.1f, 1.0f}),
        bsdfCase("BsdfSheen", params([](SurfaceParams& p) {
                     p.roughness = 0.8f;
                     // A sheen colour above zero is what makes the wrapper integrate the sheen
                     // albedo for this case.
                     p.sheenColor = Spectrum(1);
                     p.sheenRoughness = 0.5f;
                 }),
                 0.8f, kConserves),
        bsdfCase("BsdfTransmissionVolume", params([](SurfaceParams& p) {
                     p.roughness = 0.5f;
                     p.transmission = 1;
                     // As a solid, refracted radiance is scaled, and the furnace relies on the
                     // wrapper's eta squared to bring the sum back to about one.
                     p.thin = false;
                 }),
                 0.99f, kConserves),
        bsdfCase("BsdfDiffuseTransmission", params([](SurfaceParams& p) {
                     p.roughness = 0.5f;
                     // Part of the diffuse light leaves below the surface. Its diffuse flag keeps
                     // the furnace from treating it as refraction and rescaling it.
                     p.diffuseTransmission = 0.5f;
                 }),
                 0.9f, 1.0f),
        bsdfCase("BsdfTransmissionLeavingDense", params([](SurfaceParams& p) {
                     p.roughness = 0.4f;
                     p.transmission = 1;
                     p.thin = false;
                     p.ior = 2.4f;
                     // The index describes the material, while eta is the ratio for this crossing,
                     // here from dense to thin. Facets turned more than about 24.6 degrees from wo
                     // reflect totally, so at 45 degrees nearly all the light has to come back as
                     // reflection.
                     p.eta = 1 / 2.4f;
                 }),
                 0.99f, kConserves),
        bsdfCase("BsdfAnisotropicMetal", params([](SurfaceParams& p) {
                     p.roughness = 0.4f;
                     p.metallic = 1;
                     p.anisotropy = 0.9f;
                 }),
                 0.6f, 1.0f),
        bsdfCase("BsdfSpecularTinted", params([](SurfaceParams& p) {
                     p.roughness = 0.4f;
                     p.specularFactor = 0.5f;
                     p.specularColor = {1, 0.5f, 0.2f};
                 }),
                 0.85f, 1.0f),
        bsdfCase("BsdfIridescentDielectric", params([](SurfaceParams& p) {
                     p.roughness = 0.3f;
                     p.film = {1, 1.3f, 400};
                 }),
                 0.8f, 1.0f),
        bsdfCase("BsdfEveryLobe", params([](SurfaceParams& p) {
                     p.roughness = 0.5f;
                     p.metallic = 0.2f;
                     p.anisotropy = 0.5f;
                     p.transmission = 0.5f;
                     p.thin = true; // a solid would scale refracted radiance, which the furnace cannot undo in a mix
                     p.specularColor = {1, 0.8f, 0.6f};
                     p.sheenColor = Spectrum(0.5f);
                     p.sheenRoughness = 0.4f;
                     p.clearcoat = 0.5f;
                     p.clearcoatRoughness = 0.2f;
                     p.diffuseTransmission = 0.3f;
                     p.film = {0.5f, 1.3f, 300};
                 }),
                 0.7f, 1.0f),
    };
}

INSTANTIATE_TEST_SUITE_P(Lobes, LobeHarness, ::testing::ValuesIn(lobeCases()),
                         [](const auto& info) { return info.param.name; });

// Closed forms before the harness: a few values anyone can check by hand.
TEST(LobeClosedForms, LambertValueIsAlbedoCosOverPi) {
    const LambertLobe lobe{Spectrum(0.5f)};
    const float3 wi = directionAt(0.5f, 0.2f);
    const LobeEval e = lobe.evaluate({0, 0, 1}, wi);
    // Albedo 0.5 times cosine 0.5 over pi is about 0.0796; the density lacks the albedo and is
    // twice that.
    EXPECT_NEAR(e.value.x, 0.5f * 0.5f / kPiF, 1e-6f);
    EXPECT_NEAR(e.pdf, 0.5f / kPiF, 1e-6f);
    // A reflecting Lambert lobe must give exactly zero density below the surface, or mixing it
    // with other lobes would count directions it cannot sample.
    EXPECT_EQ(lobe.evaluate({0, 0, 1}, {0, 0, -1}).pdf, 0.0f);
}

// The facets' areas, each projected onto the surface, must add up to the surface itself, so the
// integral of D times the cosine is one for isotropic and anisotropic shapes alike.
TEST(LobeClosedForms, GGXNormalDistributionIntegratesProjectedAreaToOne) {
    for (const GGX ggx : {GGX::fromRoughness(0.3f), GGX::fromRoughness(0.8f), GGX::fromRoughness(0.5f, 0.7f)}) {
        double sum = 0;
        // The steps in z are fine because a smooth surface concentrates D in a narrow peak next to
        // z = 1, which a coarse grid would step over.
        const int nz = 2000, np = 64;
        for (int i = 0; i < nz; ++i)
            for (int j = 0; j < np; ++j) {
                const float z = (i + 0.5f) / nz;
                const float phi = (j + 0.5f) * 2 * kPiF / np;
                sum += ggx.D(directionAt(z, phi)) * z * (1.0 / nz) * (2 * M_PI / np);
            }
        EXPECT_NEAR(sum, 1.0, 0.01);
    }
}

TEST(LobeClosedForms, FresnelMatchesKnownValues) {
    // At normal incidence the reflectance is ((1.5 - 1) / (1.5 + 1)) squared = 0.04, and it is the
    // same from either side of the boundary.
    EXPECT_NEAR(fresnelDielectric(1.0f, 1.5f), 0.04f, 1e-5f);
    EXPECT_NEAR(fresnelDielectric(1.0f, 1 / 1.5f), 0.04f, 1e-5f);
    // Cosine 0.3 means a sine of about 0.954; times 1.5 that is 1.43, and no refracted angle has a
    // sine above one.
    EXPECT_EQ(fresnelDielectric(0.3f, 1 / 1.5f), 1.0f); // beyond the critical angle
    // At grazing incidence Schlick's formula reaches its second colour whatever the first one is.
    EXPECT_NEAR(fresnelSchlick(Spectrum(0.04f), Spectrum(1), 0).x, 1.0f, 1e-6f);
}

TEST(LobeClosedForms, SheenAlbedoTableLookupInterpolates) {
    std::vector<float> table(4, 0.0f);
    table = {0.0f, 1.0f, 0.5f, 0.5f}; // 2 x 2: rows roughness, columns cosine
    // Arguments are cosine, then roughness. Halfway along the first row, between 0 and 1, the
    // result is 0.5.
    EXPECT_NEAR(sheenAlbedo(table.data(), 2, 0.5f, 0.0f), 0.5f, 1e-6f);
    // Both coordinates at their maximum must return the last entry without reading beyond the
    // table.
    EXPECT_NEAR(sheenAlbedo(table.data(), 2, 1.0f, 1.0f), 0.5f, 1e-6f);
    // Halfway between the rows in the first column, 0 and 0.5 give 0.25. Swapping the two axes
    // would give 0.5, so this line pins down the layout.
    EXPECT_NEAR(sheenAlbedo(table.data(), 2, 0.0f, 0.5f), 0.25f, 1e-6f);
}

TEST(LobeClosedForms, ThinFilmFadesToPlainFresnelAndStaysPhysical) {
    // A film of no thickness leaves the lobe's own Fresnel term.
    const SpecularLobe plain{GGX::fromRoughness(0.4f), Spectrum(0.04f)};
    // The same lobe with full film strength and zero thickness. Equality is exact, so the film
    // must drop out entirely instead of fading to a nearly equal value.
    const SpecularLobe noFilm{GGX::fromRoughness(0.4f), Spectrum(0.04f), Spectrum(1), {1, 1.3f, 0}};
    for (float c : {1.0f, 0.6f, 0.2f}) EXPECT_EQ(noFilm.fresnel(c).x, plain.fresnel(c).x);
    // With one, colours separate and vary with angle, and never leave [0, 1].
    float spread = 0;
    for (float thickness = 100; thickness <= 1000; thickness += 50)
        for (float c = 0.05f; c <= 1.0f; c += 0.05f) {
            const Spectrum r = thinFilmReflectance(1, 1.3f, c, thickness, Spectrum(0.04f));
            for (int i = 0; i < 3; ++i) {
                EXPECT_GE(r[i], 0.0f);
                EXPECT_LE(r[i], 1.0f);
            }
            // Tracks the widest gap between colour channels over all thicknesses and angles.
            // Without it a film that returned one constant grey would pass the range checks.
            spread = std::max(spread, maxComponent(r) - std::min(r.x, std::min(r.y, r.z)));
        }
    EXPECT_GT(spread, 0.05f);
}

// Glass of the surrounding medium's index is invisible: whatever its roughness, every sample
// passes straight on with the tint, and nothing reflects.
TEST(LobeClosedForms, IndexMatchedGlassPassesLightStraightOn) {
    const float3 wo = directionAt(0.6f, 0.4f);
    for (const bool thin : {true, false})
        for (const float roughness : {0.0f, 0.5f, 1.0f}) {
            const DielectricLobe lobe{GGX::fromRoughness(roughness), 1.0f, Spectrum(0.5f, 0.6f, 0.7f), thin};
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> uni(0.0f, 1.0f);
            int turned = 0; // by more than two degrees: only the far tail of the smoothest facets
            for (int i = 0; i < 1000; ++i) {
                const auto s = lobe.sample(wo, {uni(rng), uni(rng)}, uni(rng));
                // With nothing to reflect and no light lost, a failed sample would itself be an
                // error here.
                ASSERT_TRUE(s);
                EXPECT_TRUE(hasFlag(s->flags, LobeFlags::transmission));
                // 0.99939 is the cosine of two degrees, measured against the direction that
                // continues wo through the surface.
                turned += dot(s->wi, -wo) < 0.99939f;
                // The weight has to equal the tint, which shows that no Fresnel or masking loss is
                // left in it.
                EXPECT_NEAR(s->weight.x, 0.5f, 1e-4f);
                EXPECT_NEAR(s->weight.z, 0.7f, 1e-4f);
            }
            EXPECT_LT(turned, 30) << "roughness " << roughness;
        }
}

// A thin sheet blurs what lies behind it more as its index rises, never more than the mirror
// reflection off a facet of a diamond-like sheet.
TEST(LobeClosedForms, ThinSheetBlurGrowsWithTheIndex) {
    const float3 wo{0, 0, 1};
    // Mean angle in radians between the transmitted directions and straight on, over the samples
    // that pass through. Each index restarts the same random sequence, so the comparisons below
    // are not blurred by different noise.
    auto spread = [&](float eta) {
        const DielectricLobe lobe{GGX::fromRoughness(0.7f), eta, Spectrum(1), true};
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        double sum = 0;
        int n = 0;
        for (int i = 0; i < 20000; ++i)
            if (const auto s = lobe.sample(wo, {uni(rng), uni(rng)}, uni(rng)); s && s->wi.z < 0) {
                // Looking along the normal, straight on is -z, so -wi.z is the cosine of the
                // deviation. Rounding can push it just above one, where acos would return NaN.
                sum += std::acos(std::min(1.0f, -s->wi.z));
                ++n;
            }
        // Avoids dividing by zero if no sample was transmitted.
        return sum / std::max(n, 1);
    };
    const double water = spread(1.33f), glass = spread(1.5f), diamond = spread(2.42f);
    EXPECT_LT(spread(1.0f), 0.01);
    EXPECT_LT(water, glass);
    EXPECT_LT(glass, diamond);
    EXPECT_GT(water, 0.05);
}

TEST(LobeClosedForms, MisWeightIsNeverNaN) {
    // Plain arithmetic would give 0 / 0 here, and infinity over infinity for the next two. An
    // infinite density, as from a perfect mirror, must take the whole weight or leave none.
    EXPECT_EQ(powerHeuristic(0, 0), 0.0f);
    EXPECT_EQ(powerHeuristic(INFINITY, 1), 1.0f);
    EXPECT_EQ(powerHeuristic(1, INFINITY), 0.0f);
    EXPECT_NEAR(powerHeuristic(1, 1), 0.5f, 1e-6f);
}

} // namespace

// What a denoiser divides the colour by: the material's directional albedo towards the viewer,
// which the mean of its samples' weights measures under light from all around.
TEST(BsdfReflectance, IsTheDirectionalAlbedoTheSamplesShow) {
    struct Case {
        const char* name;
        SurfaceParams p;
    };
    const Case cases[] = {
        {"white matte", params([](SurfaceParams& p) { p.roughness = 1; })},
        {"black gloss", params([](SurfaceParams& p) { p.baseColor = Spectrum(0), p.roughness = 0.2f; })},
        {"red satin", params([](SurfaceParams& p) {
             p.baseColor = {0.8f, 0.1f, 0.1f}, p.roughness = 0.5f;
         })},
        {"gold", params([](SurfaceParams& p) {
             p.baseColor = {1, 0.78f, 0.34f}, p.metallic = 1, p.roughness = 0.3f;
         })},
        {"thin glass", params([](SurfaceParams& p) { p.transmission = 1, p.roughness = 0.1f; })},
        {"coated blue", params([](SurfaceParams& p) {
             p.baseColor = {0.1f, 0.2f, 0.8f}, p.clearcoat = 1, p.clearcoatRoughness = 0.05f;
         })},
        {"velvet", params([](SurfaceParams& p) {
             p.baseColor = {0.3f, 0.05f, 0.1f}, p.sheenColor = Spectrum(1), p.sheenRoughness = 0.5f;
         })},
    };
    const Frame frame = Frame::fromZ({0, 0, 1});
    const float3 wo = directionAt(0.7071f, 0.4f);
    for (const Case& c : cases) {
        SurfaceParams p = c.p;
        // The view angle is fixed in this test, so the sheen albedo is computed once per material,
        // without the cache used for the harness.
        if (maxComponent(p.sheenColor) > 0) p.sheenAlbedo = sheenAlbedoAt(wo.z, p.sheenRoughness);
        const Bsdf bsdf(frame, frame, frame, wo, p);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> uni(0.0f, 1.0f);
        const int n = 200000;
        // Kept per channel rather than as luminance, so that a wrong tint shows even when the
        // brightness is right.
        Spectrum sum(0);
        for (int i = 0; i < n; ++i)
            if (const auto s = bsdf.sample(float2(uni(rng), uni(rng)), uni(rng))) sum += s->weight;
        const Spectrum measured = sum / float(n), reflectance = bsdf.reflectance();
        // The tolerance grows with the albedo: 0.01 for a black channel, 0.074 for one measured at
        // 0.8. That leaves room for an approximate reflectance() while dark channels, where
        // division magnifies an error, are held closer.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(reflectance[k], measured[k], 0.01f + 0.08f * measured[k]) << c.name << ", channel " << k;
    }
}
