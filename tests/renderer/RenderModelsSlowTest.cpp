// Every sample model renders without a NaN or an infinity reaching the accumulation.
#include "renderer/Renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> models() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(KESTRAVA_ASSETS_DIR "/models"))
        if (entry.path().extension() == ".glb") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

class RenderModelsSlowTest : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(RenderModelsSlowTest, AccumulationStaysFinite) {
    Settings s;
    s.glb = GetParam();
    s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr";
    s.width = 48;
    s.height = 36;
    Renderer r(s);
    r.renderBlocking(4);
    for (const gpu::Texture* t : {&r.accum(), &r.accumAlbedo(), &r.accumNormal()}) {
        const std::vector<float> img = r.readFloats(*t);
        for (size_t i = 0; i < img.size(); ++i) ASSERT_TRUE(std::isfinite(img[i])) << "float " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, RenderModelsSlowTest, ::testing::ValuesIn(models()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = fs::path(info.param).stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
