// The whole material model through the real pathtrace kernel: glass shows what lies behind it,
// and no lane of a material at any extreme puts a NaN or infinity into the accumulation.
#include "KernelRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// The black base reflects nothing, so a path that ends here brings back just the given radiance
// and pixel values can be read as transmitted fractions.
GPUMaterial emitter(float radiance) {
    GPUMaterial m = lambert({0, 0, 0});
    m.emissive = {radiance, radiance, radiance, 0};
    return m;
}

// A checkerboard of self-lit cells on the plane z = 0, cells centred on multiples of `cell` so the
// pattern reads the same whichever way the image rows run.
constexpr float kCell = 0.5f;
// Nine cells each way at 0.5 a cell, so the checker reaches from -2.25 to 2.25.
constexpr int kCells = 4; // cells -4 … 4 each way
// Rounding finds the nearest cell centre: (0.5, 0) gives 1 + 0, a dark cell, and (0.5, -0.5) gives
// 0, a light one. The remainder of a negative odd sum is -1, so the test compares with zero
// instead of one.
bool lightCell(float x, float y) { return (std::lround(x / kCell) + std::lround(y / kCell)) % 2 == 0; }

void addChecker(SceneGeometry& scene, uint32_t dark, uint32_t light) {
    // addQuad takes a centre and half edges, so half a cell makes neighbours meet without gaps.
    const float h = kCell / 2;
    for (int i = -kCells; i <= kCells; ++i)
        for (int j = -kCells; j <= kCells; ++j) {
            const float x = float(i) * kCell, y = float(j) * kCell;
            scene.addQuad({x, y, 0}, {h, 0, 0}, {0, h, 0}, lightCell(x, y) ? light : dark);
        }
}

// A closed box between z0 and z1, faces pointing out.
void addSlab(SceneGeometry& scene, float half, float z0, float z1, uint32_t material) {
    // In each quad below, the cross product of the two edge vectors points out of the box: x cross
    // y is +z for the top, and the bottom uses -y to get -z. Swapping or negating one vector would
    // turn that face inwards and confuse entering with leaving.
    const float zc = (z0 + z1) / 2, hz = (z1 - z0) / 2;
    scene.addQuad({0, 0, z1}, {half, 0, 0}, {0, half, 0}, material);
    scene.addQuad({0, 0, z0}, {half, 0, 0}, {0, -half, 0}, material);
    scene.addQuad({half, 0, zc}, {0, 0, -hz}, {0, half, 0}, material);
    scene.addQuad({-half, 0, zc}, {0, 0, hz}, {0, half, 0}, material);
    scene.addQuad({0, half, zc}, {half, 0, 0}, {0, 0, -hz}, material);
    scene.addQuad({0, -half, zc}, {half, 0, 0}, {0, 0, hz}, material);
}

// Through a glass slab or sheet the checker keeps its cells: the light ones pass on nearly all
// their radiance (less the Fresnel reflections), the dark ones stay dark.
TEST(GlassOverChecker, CellsAreStillToldApart) {
    struct Case {
        const char* name;
        bool solid;
        float roughness;
    };
    for (const Case& c :
         {Case{"solid slab", true, 0.0f}, Case{"thin sheet", false, 0.0f}, Case{"slightly rough slab", true, 0.05f}}) {
        KernelRig rig;
        GPUMaterial glass;
        // Metallic 0 and normal scale 1 around the roughness; in the next line come the opaque
        // alpha mode, index 1.5, full transmission and no dispersion.
        glass.p2 = {0, c.roughness, 1, 0.5f};
        glass.p3 = {0, 1.5f, 1, 0};
        // The thickness lane must agree with the geometry: 0.2 is the depth of the slab from 0.9
        // to 1.1, and zero goes with the single quad of the thin sheet.
        glass.clearcoat.w = c.solid ? 0.2f : 0.0f;
        const uint32_t g = rig.scene.addMaterial(glass);
        addChecker(rig.scene, rig.scene.addMaterial(emitter(0.05f)), rig.scene.addMaterial(emitter(1)));
        if (c.solid)
            addSlab(rig.scene, 3, 0.9f, 1.1f, g);
        else
            rig.scene.addQuad({0, 0, 1}, {3, 0, 0}, {0, 3, 0}, g);
        rig.width = rig.height = 48;
        rig.lookAt({0, 0, 4}, {0, 0, 0}, 40);
        rig.upload();
        const auto t = rig.makeTargets();
        rig.trace(t, 0, 16);
        const auto pixels = KernelRig::read(t.accum);

        // Where each pixel centre would meet the checker without the glass; pixels near a cell
        // edge (where the slab's sideways shift could change the cell) are left out.
        double sum[2] = {0, 0};
        int count[2] = {0, 0};
        // Half of the 40 degree view angle. At distance 4 the image spans about 1.46 to each side,
        // well inside both the checker and the glass, so no pixel sees past them.
        const float tanHalf = std::tan(20 * 3.14159265f / 180);
        for (uint32_t y = 0; y < rig.height; ++y)
            for (uint32_t x = 0; x < rig.width; ++x) {
                const float px = (2 * (float(x) + 0.5f) / float(rig.width) - 1) * tanHalf * 4;
                const float py = (2 * (float(y) + 0.5f) / float(rig.height) - 1) * tanHalf * 4;
                const auto edge = [](float v) {
                    // Distance from the nearest cell centre in units of a cell, 0 at the centre
                    // and 0.5 at the edge. Keeping up to 0.3 leaves the middle 60 percent of a
                    // cell each way.
                    const float f = std::fabs(v / kCell - std::round(v / kCell));
                    return f > 0.3f;
                };
                if (edge(px) || edge(py)) continue;
                // Sorts the pixel by the cell it should show, using the same function that laid
                // the checker, so the two cannot drift apart.
                const int k = lightCell(px, py) ? 1 : 0;
                sum[k] += pixels[y * rig.width + x].x;
                ++count[k];
            }
        // Guards the averages: with few or no pixels of one kind they would mean little or divide
        // by zero.
        ASSERT_GT(count[0], 20) << c.name;
        ASSERT_GT(count[1], 20) << c.name;
        const double dark = sum[0] / count[0], light = sum[1] / count[1];
        // Two boundaries that each reflect about 4 percent pass roughly 0.92 of the light cell's
        // radiance of 1, so 0.75 leaves room for noise and slanted paths.
        EXPECT_GT(light, 0.75) << c.name;
        EXPECT_LT(light, 1.0) << c.name;
        // Dark cells emit 0.05 themselves, and reflections between glass and checker add some
        // light from their neighbours.
        EXPECT_LT(dark, 0.2) << c.name;
        // The emitters differ by a factor of 20; keeping at least 5 rules out a blur that would
        // still meet the separate limits.
        EXPECT_GT(light, 5 * dark) << c.name;
    }
}

// A named change applied on top of everything(), not a whole material. Lanes the edit leaves alone
// keep their mid-range values.
struct Extreme {
    const char* name;
    std::function<void(GPUMaterial&)> edit;
};

// A material with every lobe switched on, so a lane at its extreme meets all the others.
GPUMaterial everything() {
    GPUMaterial m;
    m.baseColor = {0.8f, 0.6f, 0.4f, 1};
    // Metallic at 0.3, and transmission at 0.5 in the next line, stop short of one so that neither
    // takes all the weight and hides the lobes beneath it.
    m.p2 = {0.3f, 0.4f, 1, 0.5f};
    m.p3 = {0, 1.5f, 0.5f, 0.5f};
    m.specular = {1, 0.9f, 0.8f, 1};
    m.sheen = {0.5f, 0.5f, 0.5f, 0.5f};
    m.clearcoat = {0.5f, 0.2f, 1, 0.1f};
    m.attenuation = {0.5f, 0.7f, 0.9f, 0.2f};
    m.iridescence = {0.5f, 1.3f, 100, 400};
    m.p9 = {0.5f, 0.3f, 0.3f, 0};
    m.dtColor = {1, 0.5f, 0.2f, 0};
    return m;
}

// A sphere and a floor of the material under a sky, the sun, a point light and a soft box,
// with or without tangents and UVs; every target must stay finite.
void expectFinite(const GPUMaterial& material, bool tangentsAndUVs, const std::string& name) {
    KernelRig rig;
    rig.setSky(1, 1);
    rig.u.sunDir = {0.3f, 0.8f, 0.5f, std::cos(0.02f)};
    rig.u.sunIrr = {3, 3, 3, 0};
    rig.u.frame.z = 6;
    // Sphere and floor share the material, so paths bounce between two surfaces of it and an
    // extreme value gets multiplied more than once.
    const uint32_t m = rig.scene.addMaterial(material);
    rig.scene.addSphere({0, 0.2f, 0}, 0.8f, m, 8, 16);
    rig.scene.addQuad({0, -0.6f, 0}, {3, 0, 0}, {0, 0, -3}, m);
    rig.scene.lights.push_back({{1, 1.5f, 1, 1}, {5, 5, 5, 0}, {0, 0, 0, 2}, {}, {}, {0, 0, 0, 0.1f}});
    rig.scene.lights.push_back({{-1, 2, 0, 3}, {4, 4, 4, 0}, {0, -1, 0, 0}, {}, {0.3f, 0, 0, 0}, {0, 0, 0.3f, 0}});
    // The vertex arrays hold three floats for a position or normal, four for a tangent and two for
    // a UV. They have to be edited before upload(), which is when the rig hands the scene over.
    const size_t vertices = rig.scene.positions.size() / 3;
    for (size_t i = 0; i < vertices; ++i) {
        if (tangentsAndUVs) {
            const float* n = &rig.scene.normals[i * 3];
            // Any unit vector across the normal will do as a tangent.
            float3 t = std::fabs(n[1]) < 0.9f ? cross(float3{0, 1, 0}, float3{n[0], n[1], n[2]})
                                              : cross(float3{1, 0, 0}, float3{n[0], n[1], n[2]});
            // The helper axis switches once the normal is within about 26 degrees of y. On the
            // floor, whose normal is y itself, the cross product would otherwise be zero and
            // normalising it would produce the very NaN the test looks for.
            t = normalize(t);
            for (int k = 0; k < 3; ++k) rig.scene.tangents[i * 4 + size_t(k)] = t[k];
            rig.scene.tangents[i * 4 + 3] = 1;
        } else {
            // With all UVs equal, no tangent direction can be derived from them, so anisotropy and
            // normal mapping have to cope without one.
            rig.scene.uv0[i * 2] = rig.scene.uv0[i * 2 + 1] = 0;
        }
    }
    rig.width = rig.height = 16;
    rig.lookAt({0, 1, 4}, {0, 0, 0}, 50);
    rig.upload();
    const auto t = rig.makeTargets();
    rig.trace(t, 0, 4);
    // The auxiliary images are checked along with the colour, since a bad value in one of them
    // need not show in the others.
    const std::pair<const char*, const gpu::Texture*> targets[] = {
        {"colour", &t.accum}, {"albedo", &t.albedo}, {"normal", &t.normal}, {"shade", &t.shade}};
    for (const auto& [target, texture] : targets) {
        const auto pixels = KernelRig::read(*texture);
        // A failed assertion leaves this helper but not the calling test, so the remaining
        // materials still run and one pass reports each material that fails.
        for (size_t i = 0; i < pixels.size(); ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(std::isfinite(pixels[i][c])) << name << (tangentsAndUVs ? ", tangents" : ", no tangents")
                                                         << ": " << target << " pixel " << i << " channel " << c;
    }
}

TEST(MaterialExtremes, NamedExtremesStayFinite) {
    const Extreme extremes[] = {
        {"all lobes", [](GPUMaterial&) {}},
        {"black",
         [](GPUMaterial& m) {
             m.baseColor = {0, 0, 0, 1};
         }},
        {"white metal",
         [](GPUMaterial& m) {
             m.baseColor = {1, 1, 1, 1};
             m.p2.x = 1;
         }},
        {"large colours",
         [](GPUMaterial& m) {
             m.baseColor = {1e6f, 1e6f, 1e6f, 1};
             m.specular = {1e6f, 1e6f, 1e6f, 1};
             m.sheen.x = 1e6f;
         }},
        {"roughness 0",
         [](GPUMaterial& m) {
             m.p2.y = 0;
             m.clearcoat.y = 0;
             m.sheen.w = 0;
         }},
        {"tiny roughness",
         [](GPUMaterial& m) {
             // Not quite zero, so a check for exact zero does not catch it, yet its square is
             // 1e-12 and its fourth power 1e-24.
             m.p2.y = 1e-6f;
             m.clearcoat.y = 1e-6f;
             m.sheen.w = 1e-6f;
         }},
        {"roughness 1",
         [](GPUMaterial& m) {
             m.p2.y = 1;
             m.clearcoat.y = 1;
             m.sheen.w = 1;
         }},
        {"ior 1",
         [](GPUMaterial& m) {
             // Index 1 makes the normal reflectance ((1 - 1) / (1 + 1)) squared = 0, so anything
             // divided by it or by its probability is at risk.
             m.p3.y = 1;
             m.p3.z = 1;
         }},
        {"ior 3",
         [](GPUMaterial& m) {
             m.p3.y = 3;
             m.p3.z = 1;
         }},
        {"smooth ior 1 glass",
         [](GPUMaterial& m) {
             m.p2 = {0, 0, 1, 0.5f};
             m.p3 = {0, 1, 1, 0};
         }},
        {"thickness 0",
         [](GPUMaterial& m) {
             m.clearcoat.w = 0;
             m.p3.z = 1;
         }},
        {"thickness large",
         [](GPUMaterial& m) {
             m.clearcoat.w = 1e6f;
             m.p3.z = 1;
         }},
        {"attenuation distance tiny",
         [](GPUMaterial& m) {
             // The reciprocal, 1e30, still fits in a float, but its square does not.
             m.attenuation.w = 1e-30f;
             m.p3.z = 1;
         }},
        {"attenuation colour 0",
         [](GPUMaterial& m) {
             // The logarithm of a zero colour is minus infinity, which turns into NaN as soon as
             // it is multiplied by a zero distance.
             m.attenuation = {0, 0, 0, 1e-3f};
             m.p3.z = 1;
         }},
        {"anisotropy +1",
         [](GPUMaterial& m) {
             m.p9.x = 1;
             // Low roughness on top of full anisotropy squeezes the highlight to its narrowest
             // along one axis.
             m.p2.y = 0.05f;
         }},
        {"anisotropy -1",
         [](GPUMaterial& m) {
             m.p9.x = -1;
             m.p2.y = 0.05f;
         }},
        {"iridescence full",
         [](GPUMaterial& m) {
             m.iridescence = {1, 1.3f, 0, 1e4f};
         }},
        {"iridescence ior 1",
         [](GPUMaterial& m) {
             // A film of index 1 and no thickness: neither its outer surface nor its depth gives
             // interference anything to work on.
             m.iridescence = {1, 1, 0, 0};
         }},
        {"dispersion",
         [](GPUMaterial& m) {
             m.p3 = {0, 1.5f, 1, 1};
             m.p2.y = 0;
         }},
        {"dispersion large",
         [](GPUMaterial& m) {
             m.p3 = {0, 3, 1, 1e3f};
             // Full transmission and a smooth surface keep the paths on sharp refraction, where an
             // index shifted per colour by so large a dispersion has the most effect.
             m.p2.y = 0;
         }},
        {"diffuse transmission 1",
         [](GPUMaterial& m) {
             m.p9.z = 1;
             m.dtColor = {1, 1, 1, 0};
         }},
        {"holdout", [](GPUMaterial& m) { m.dtColor.w = 1; }},
        {"unlit",
         [](GPUMaterial& m) {
             m.emissive = {2, 2, 2, 1};
         }},
        {"emission large",
         [](GPUMaterial& m) {
             m.emissive = {1e6f, 1e6f, 1e6f, 0};
         }},
        {"clearcoat 1", [](GPUMaterial& m) { m.clearcoat.x = 1; }},
        {"sheen 1",
         [](GPUMaterial& m) {
             m.sheen = {1, 1, 1, 1};
         }},
        {"specular 0",
         [](GPUMaterial& m) {
             m.specular = {0, 0, 0, 0};
         }},
        {"alpha blend",
         [](GPUMaterial& m) {
             m.p3.x = 2;
             m.baseColor.w = 0.5f;
         }},
        {"alpha mask",
         [](GPUMaterial& m) {
             m.p3.x = 1;
             m.baseColor.w = 0.3f;
         }},
        {"normal scale large",
         [](GPUMaterial& m) {
             m.p2.z = 1e6f;
             m.clearcoat.z = 1e6f;
         }},
        {"sky gain 0",
         [](GPUMaterial& m) {
             m.envGain = {0, 0, 0, 0};
         }},
    };
    for (const Extreme& e : extremes)
        for (const bool tangents : {true, false}) {
            // A fresh material for each run, so edits do not pile up from one extreme to the next.
            GPUMaterial m = everything();
            e.edit(m);
            expectFinite(m, tangents, e.name);
        }
}

// Every lane on its own at zero, one and a large value, on the material with every lobe on.
TEST(MaterialExtremes, EveryLaneAtZeroOneAndLargeStaysFinite) {
    // The number of lanes comes from the size of the struct, so a lane added to GPUMaterial is
    // covered without a change here.
    for (int lane = 0; lane < int(sizeof(GPUMaterial) / sizeof(float)); ++lane)
        for (const float value : {0.0f, 1.0f, 1e6f}) {
            GPUMaterial m = everything();
            // Treats the material as a flat array of floats, which holds as long as each member is
            // made of floats without padding. An integer lane would receive the bit pattern of the
            // float, not its value.
            reinterpret_cast<float*>(&m)[lane] = value;
            // Even lanes run with tangents and odd ones without, so a lane meets one of the two
            // setups. The label gives the zero-based float index, for example lane 5 = 1.000000
            // for the second float of the second group of four.
            expectFinite(m, lane % 2 == 0, "lane " + std::to_string(lane) + " = " + std::to_string(value));
        }
}

} // namespace
