// Denoising a short render brings it much closer to a long one, and leaves alpha alone.
#include "renderer/Denoiser.h"
#include "renderer/Renderer.h"

#include "ImageEvidence.h"
#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace kestrava;
namespace fs = std::filesystem;

TEST(RenderDenoiseSlowTest, DenoisingHalvesTheErrorAndKeepsAlpha) {
    const fs::path dir = makeTestFolder("render-denoise-test");
    fs::create_directories(dir);
    testscenes::SphereMaterial red;
    red.base[1] = red.base[2] = 0.2f;
    red.roughness = 0.8f; // no pin-point glints that 1024 samples would still not settle
    testscenes::writeSphereGLB(dir / "red.glb", red);

    Settings s;
    s.glb = (dir / "red.glb").string();
    s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/studio_small_09.hdr";
    s.width = s.height = 64;
    s.background = 2; // alpha carries coverage and shadow
    s.floorCatcher = true;
    s.samplesPerDispatch = 64;
    Renderer r(s);
    fs::remove_all(dir);
    r.renderBlocking(1024);
    const std::vector<float> reference = r.readFloats(r.accum());
    r.renderBlocking(16);
    const std::vector<float> noisy = r.readFloats(r.accum());

    OIDN oidn(64, 64);
    oidn.denoise(noisy, r.readFloats(r.accumAlbedo()), r.readFloats(r.accumNormal()));
    const std::vector<float>& clean = oidn.result();
    ASSERT_EQ(clean.size(), noisy.size());

    // Over the pixels the product covers fully: there the colour is the whole picture, while
    // the catcher floor carries none (its shadow lives in alpha) and silhouette pixels mix
    // coverage into the colour.
    auto rmse = [&](const std::vector<float>& img) {
        double e = 0;
        size_t n = 0;
        for (size_t i = 0; i < img.size(); i += 4) {
            if (reference[i + 3] != 1) continue;
            for (int c = 0; c < 3; ++c) {
                const double d = img[i + c] - reference[i + c];
                e += d * d;
            }
            n += 3;
        }
        return std::sqrt(e / double(std::max<size_t>(n, 1)));
    };
    EXPECT_LE(rmse(clean), 0.5 * rmse(noisy)) << "noisy " << rmse(noisy) << ", denoised " << rmse(clean) << "; "
                                              << keepImageEvidence(clean, reference, 64, 64);
    for (size_t i = 3; i < noisy.size(); i += 4) ASSERT_EQ(clean[i], noisy[i]) << "alpha of pixel " << i / 4;
}
