// The final-render job through the real kernels: chunks report progress and can be cancelled, on
// the device too, and each backdrop gives the picture its users expect.
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"
#include "renderer/Settings.h"

#include "../modelreading/GlbBuilder.h"
#include "RendererTestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>
#include <vector>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

class FinalRenderSlowTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("kestrava-final-render-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        testscenes::writeSphereGLB(m_dir / "sphere.glb", {{0.6f, 0.3f, 0.2f}, 0, 0.6f});
        testscenes::writeUniformSky(m_dir / "uniform.hdr");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    Settings settings(Backdrop backdrop) const {
        Settings s;
        s.glb = (m_dir / "sphere.glb").string();
        s.hdr = (m_dir / "uniform.hdr").string();
        s.width = s.height = 48;
        applyBackdrop(s, backdrop);
        return s;
    }

    fs::path m_dir;
};

} // namespace

// Progress comes as the samples come in, within a chunk too, and reaches each chunk's end; a cancel
// stops the render where it is. A report within a chunk may well be a whole number (a quarter of a
// chunk of 4 is one sample), so a whole number does not tell a chunk's end.
TEST_F(FinalRenderSlowTest, ReportsEachChunkAndStopsWhenCancelled) {
    Settings s = settings(Backdrop::sky);
    s.samplesPerDispatch = 4;
    Renderer r(s);
    FinalRender job(r);

    std::vector<std::pair<double, uint32_t>> reports;
    FinalRenderRequest request;
    request.samples = 10;
    request.progress = [&](double done, uint32_t total) { reports.emplace_back(done, total); };
    const std::optional<FinalPicture> picture = job.render(request);
    ASSERT_TRUE(picture);
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, 10u);
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first) << "progress went back";
        }
    }
    for (const double chunkEnd : {4.0, 8.0, 10.0})
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const auto& r) { return r.first == chunkEnd; }))
            << "no report at the end of the chunk that ends at " << chunkEnd;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, 10);
    EXPECT_EQ(picture->rgba.size(), size_t(48) * 48 * 4);
    EXPECT_EQ(picture->linear.size(), size_t(48) * 48 * 4);

    request.samples = 40;
    reports.clear();
    request.cancelled = [&] { return !reports.empty() && reports.back().first >= 8; };
    EXPECT_FALSE(job.render(request));
    EXPECT_LT(r.spp(), 40u) << "no chunk is queued after the cancel";

    request.cancelled = [] { return true; };
    reports.clear();
    EXPECT_FALSE(job.render(request));
    EXPECT_TRUE(reports.empty()) << "cancelled before the first chunk";

    // A cancel while the chunks are on the device stops them there, without waiting for one to end:
    // here they wait behind work that holds the device up, and none of them runs.
    std::promise<void> release;
    const gpu::CommandBuffer hold = r.queue().makeCommandBuffer();
    hold.addCompletedHandler([held = release.get_future().share()](const gpu::CommandBuffer&) { held.wait(); });
    hold.commit();
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    int asked = 0;
    request.cancelled = [&] { return ++asked > 1; }; // from the first wait on the device on
    EXPECT_FALSE(job.render(request));
    letGo.join();
    for (const auto& [done, total] : reports) EXPECT_LT(done, 4) << "a chunk ran to its end after the cancel";
    EXPECT_EQ(r.spp(), 0u);
}

struct BackdropCase {
    Backdrop backdrop;
    bool alpha;
    uint8_t corner[4]; // top-left pixel: sky above the horizon
};

class FinalRenderBackdrops : public FinalRenderSlowTest, public testing::WithParamInterface<BackdropCase> {};

TEST_P(FinalRenderBackdrops, CornerAndAlphaFollowTheBackdrop) {
    const BackdropCase& c = GetParam();
    Renderer r(settings(c.backdrop));
    FinalRender job(r);
    FinalRenderRequest request;
    request.samples = 8;
    request.backdrop = c.backdrop;
    const std::optional<FinalPicture> picture = job.render(request);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->alpha, c.alpha);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(picture->rgba[k], c.corner[k], 3) << "channel " << k;
    if (!c.alpha) {
        for (size_t i = 3; i < picture->rgba.size(); i += 4) ASSERT_EQ(picture->rgba[i], 255);
    }

    const fs::path out = m_dir / "out" / "picture.png";
    writePicture(*picture, out.string());
    EXPECT_TRUE(fs::is_regular_file(out));
}

// The uniform sky of radiance 1 tonemaps to 0.80 (filmic), 232 in sRGB; OpenImageDenoise may move a
// flat sky by a level or two.
INSTANTIATE_TEST_SUITE_P(All, FinalRenderBackdrops,
                         testing::Values(BackdropCase{Backdrop::sky, false, {232, 232, 232, 255}},
                                         BackdropCase{Backdrop::white, false, {255, 255, 255, 255}},
                                         BackdropCase{Backdrop::transparent, true, {0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(title(info.param.backdrop)); });

namespace {

// A dark table: a 0.5 m square top 2 m above the floor on four thin legs at its corners, or the
// same shrunk by `scale` towards the point of the floor under its middle.
fs::path writeTable(const fs::path& path, float scale = 1) {
    test::GlbBuilder b;
    const int dark = b.addMaterial(
        {{"pbrMetallicRoughness", {{"baseColorFactor", {0.05f, 0.05f, 0.05f, 1}}, {"metallicFactor", 0}}}});
    std::vector<nlohmann::json> primitives;
    auto box = [&](float x0, float x1, float y0, float y1, float z0, float z1) {
        x0 *= scale, x1 *= scale, y0 *= scale, y1 *= scale, z0 *= scale, z1 *= scale;
        primitives.push_back(b.primitive(
            {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1},
            {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
             3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5},
            dark));
    };
    box(-0.25f, 0.25f, 1.99f, 2.0f, -0.25f, 0.25f);
    for (const float x : {-0.24f, 0.22f})
        for (const float z : {-0.24f, 0.22f}) box(x, x + 0.02f, 0, 1.99f, z, z + 0.02f);
    b.gltf["nodes"] = {{{"mesh", b.addMesh(primitives)}}};
    b.gltf["scenes"] = {{{"nodes", {0}}}};
    b.gltf["scene"] = 0;
    return b.write(path);
}

} // namespace

// A sun straight overhead twice as strong as the uniform sky: under the table top the floor loses
// the sun and the sky light the top hides. On white that loss shows as many levels below white as
// the floor behind a sky shows it below the open floor (the table shrunk to nothing), white stays
// exactly white away from the table, the transparent picture has no alpha there, and the thin
// legs, all silhouette, keep the table's dark colour instead of the light of the sky around them.
// At this size and sample count one pixel's level moves by several with the sampling pattern (and
// each render's denoising shapes a shadow three pixels wide its own way), so the shadow is judged
// by its mean over the 3 × 3 pixels around its middle and the legs' edges by the brightest tenth.
TEST_F(FinalRenderSlowTest, WhiteAndTransparentShowTheShadowAsLightTakenAway) {
    const OrbitCamera camera{{0, 0.6f, 0}, 8, 0, 6, 28.8f};
    const auto render = [&](Backdrop backdrop, float tableScale) {
        Settings s = settings(backdrop);
        s.glb = writeTable(m_dir / ("table-" + std::to_string(tableScale) + ".glb"), tableScale).string();
        s.width = 96;
        s.height = 72;
        s.sunDirection = float3(0, 1, 0);
        s.sunIntensity = float(2 * M_PI);
        s.sunRadiusDeg = 0.5f;
        s.samplesPerDispatch = 16;
        s.floorY = 0;
        Renderer r(s);
        r.camera() = camera;
        FinalRenderRequest request;
        request.samples = 64;
        request.backdrop = backdrop;
        return FinalRender(r).render(request);
    };
    // The floor point under the middle of the top: the camera looks at it between the legs.
    const OrbitCamera::Basis basis = camera.basis();
    const float3 d = float3(0, 0, 0) - camera.position();
    const float t = std::tan(28.8f * 3.1415925f / 360);
    const int px = int((dot(d, basis.right) / dot(d, basis.forward) / (t * 96.0f / 72) * 0.5f + 0.5f) * 96);
    const int py = int((0.5f - dot(d, basis.up) / dot(d, basis.forward) / t * 0.5f) * 72);
    // The mean of channel c over the 3 × 3 pixels around (px, py).
    const auto around = [&](const std::optional<FinalPicture>& p, int c) {
        double sum = 0;
        for (int y = py - 1; y <= py + 1; ++y)
            for (int x = px - 1; x <= px + 1; ++x) sum += p->rgba[(size_t(y) * 96 + size_t(x)) * 4 + size_t(c)];
        return sum / 9;
    };
    const double skyDrop = around(render(Backdrop::sky, 1e-4f), 1) - around(render(Backdrop::sky, 1), 1);
    ASSERT_GT(skyDrop, 5);

    for (const Backdrop backdrop : {Backdrop::white, Backdrop::transparent}) {
        const std::optional<FinalPicture> picture = render(backdrop, 1);
        ASSERT_TRUE(picture);
        auto at = [&](int x, int y) { return &picture->rgba[(size_t(y) * 96 + size_t(x)) * 4]; };
        const double drop = backdrop == Backdrop::white ? 255 - around(picture, 1) : around(picture, 3);
        EXPECT_NEAR(drop, skyDrop, 2) << title(backdrop) << " around " << px << ", " << py;

        // The bottom rows are open floor metres from the table; the top rows see past the floor.
        for (const int y : {0, 1, 70, 71})
            for (int x = 0; x < 96; ++x) {
                if (backdrop == Backdrop::white) {
                    ASSERT_EQ(at(x, y)[0], 255) << "pixel " << x << ", " << y;
                    ASSERT_EQ(at(x, y)[1], 255) << "pixel " << x << ", " << y;
                    ASSERT_EQ(at(x, y)[2], 255) << "pixel " << x << ", " << y;
                } else {
                    ASSERT_EQ(at(x, y)[3], 0) << "pixel " << x << ", " << y;
                }
            }

        // Silhouette pixels of the legs (partly covered by them) keep their dark colour. (The top,
        // seen almost edge-on, rightly shines with the grazing reflection of the floor.)
        if (backdrop == Backdrop::transparent) {
            std::vector<int> edges; // the brightest channel of each
            for (int y = py - 20; y < py; ++y)
                for (int x = 0; x < 96; ++x) {
                    const float coverage = picture->linear[(size_t(y) * 96 + size_t(x)) * 4 + 3];
                    if (coverage < 0.1f || coverage > 0.9f) continue;
                    edges.push_back(std::max({at(x, y)[0], at(x, y)[1], at(x, y)[2]}));
                }
            ASSERT_GT(edges.size(), 40u) << "the legs";
            std::sort(edges.begin(), edges.end());
            EXPECT_LT(edges[edges.size() * 9 / 10], 130) << "the brightest tenth of " << edges.size() << " edge pixels";
        }
    }
}
