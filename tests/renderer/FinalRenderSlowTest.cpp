// The final-render job through the real kernels: chunks report progress and can be cancelled,
// and each backdrop gives the picture its users expect.
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"
#include "renderer/Settings.h"

#include "RendererTestScenes.h"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST_F(FinalRenderSlowTest, ReportsEachChunkAndStopsBetweenChunksWhenCancelled) {
    Settings s = settings(Backdrop::sky);
    s.samplesPerDispatch = 4;
    Renderer r(s);
    FinalRender job(r);

    std::vector<std::pair<uint32_t, uint32_t>> reports;
    FinalRenderRequest request;
    request.samples = 10;
    request.progress = [&](uint32_t done, uint32_t total) { reports.emplace_back(done, total); };
    const std::optional<FinalPicture> picture = job.render(request);
    ASSERT_TRUE(picture);
    EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 10}, {8, 10}, {10, 10}}));
    EXPECT_EQ(picture->rgba.size(), size_t(48) * 48 * 4);
    EXPECT_EQ(picture->linear.size(), size_t(48) * 48 * 4);

    request.samples = 40;
    request.cancelled = [&] { return !reports.empty() && reports.back().first == 8 && reports.back().second == 40; };
    EXPECT_FALSE(job.render(request));
    EXPECT_EQ(reports.back(), std::make_pair(8u, 40u));
    EXPECT_LT(r.spp(), 40u) << "no chunk is queued after the cancel";

    request.cancelled = [] { return true; };
    reports.clear();
    EXPECT_FALSE(job.render(request));
    EXPECT_TRUE(reports.empty()) << "cancelled before the first chunk";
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
    for (int k = 0; k < 4; ++k) EXPECT_EQ(picture->rgba[k], c.corner[k]) << "channel " << k;
    if (!c.alpha) {
        for (size_t i = 3; i < picture->rgba.size(); i += 4) ASSERT_EQ(picture->rgba[i], 255);
    }

    const fs::path out = m_dir / "out" / "picture.png";
    writePicture(*picture, out.string());
    EXPECT_TRUE(fs::is_regular_file(out));
}

// The uniform sky of radiance 1 tonemaps to 0.80 (filmic), 232 in sRGB.
INSTANTIATE_TEST_SUITE_P(All, FinalRenderBackdrops,
                         testing::Values(BackdropCase{Backdrop::sky, false, {232, 232, 232, 255}},
                                         BackdropCase{Backdrop::white, false, {255, 255, 255, 255}},
                                         BackdropCase{Backdrop::transparent, true, {0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(title(info.param.backdrop)); });
