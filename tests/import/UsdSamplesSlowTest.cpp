// Every USD file among the samples, written by other tools, converts and renders as its
// thumbnail shows. A layer of materials only (its thumbnail is empty) is refused as having no
// meshes. Any other converts and renders small under an even white sky, seen from the front as
// the thumbnails are; the product's colour, and that of its upper and lower halves, then has the
// thumbnail's hue.
#include "ImportTestSupport.h"
#include "RendererTestScenes.h"
#include "TestFolder.h"
#include "image/ImageDecode.h"
#include "import/ModelImport.h"
#include "kestrava/core/LibraryError.h"
#include "renderer/Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

constexpr int kSize = 40;

// Linear RGB of the pixels a picture covers, and its coverage.
struct Colours {
    std::vector<float3> pixels; // the covered ones, in reading order
    std::vector<int> rows;      // of each covered pixel
    float coverage = 0;

    // The upper and the lower half of the product's extent in the picture.
    std::pair<float3, float3> halves() const {
        if (rows.empty()) return {float3(1.0f / 3), float3(1.0f / 3)};
        const int middle = (rows.front() + rows.back()) / 2;
        std::vector<float3> top, bottom;
        for (size_t i = 0; i < pixels.size(); ++i) (rows[i] <= middle ? top : bottom).push_back(pixels[i]);
        return {share(top), share(bottom)};
    }

    // Red, green and blue as shares of their sum: the hue and saturation without the brightness.
    static float3 share(const std::vector<float3>& of) {
        float3 sum{0, 0, 0};
        for (const float3& p : of) sum += p;
        const float total = sum.x + sum.y + sum.z;
        return total > 0 ? sum / total : float3(1.0f / 3);
    }
    float3 mean() const { return share(pixels); }
};

// The thumbnails are lit and toned by another renderer, so brightness and saturation differ; the
// hue does not. A grey thumbnail wants a grey picture; a coloured one wants the picture's colour
// to lie in the same direction from grey.
void expectSameHue(float3 want, float3 got, const char* where) {
    const float3 grey(1.0f / 3);
    const float spread = std::max({want.x, want.y, want.z}) - std::min({want.x, want.y, want.z});
    if (spread < 0.01f) {
        EXPECT_LT(std::max({got.x, got.y, got.z}) - std::min({got.x, got.y, got.z}), 0.04f)
            << where << ": grey in the thumbnail";
        return;
    }
    const float3 u = want - grey, v = got - grey;
    const float cosine = dot(u, v) / (length(u) * length(v));
    EXPECT_GT(cosine, std::cos(30 * 3.14159265f / 180))
        << where << ": thumbnail " << want.x << " " << want.y << " " << want.z << ", picture " << got.x << " "
        << got.y << " " << got.z;
}

float linear(uint8_t v) {
    const float c = float(v) / 255;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Colours thumbnailColours(const fs::path& png) {
    const std::vector<uint8_t> bytes = importtest::readBytes(png);
    const DecodedImage image = decodeImage(bytes);
    Colours c;
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        if (image.rgba[i + 3] > 128) {
            c.pixels.push_back({linear(image.rgba[i]), linear(image.rgba[i + 1]), linear(image.rgba[i + 2])});
            c.rows.push_back(int(i / 4 / size_t(image.width)));
        }
    c.coverage = float(c.pixels.size()) / float(image.width * image.height);
    return c;
}

Colours renderColours(const fs::path& glb, const fs::path& sky) {
    Settings s;
    s.glb = glb.string();
    s.hdr = sky.string();
    s.width = s.height = kSize;
    s.background = 2;
    s.floor = false;
    s.sunIntensity = 0;
    Renderer r(s);
    r.camera().azimuthDeg = 0;
    r.camera().elevationDeg = 0;
    r.reset();
    r.renderBlocking(8);
    const std::vector<float> beauty = r.readFloats(r.accum());
    Colours c;
    for (size_t i = 0; i < beauty.size(); i += 4) {
        for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(beauty[i + k])) << "pixel " << i / 4;
        const float a = beauty[i + 3];
        if (a > 0.5f) {
            c.pixels.push_back(float3{beauty[i], beauty[i + 1], beauty[i + 2]} / a);
            c.rows.push_back(int(i / 4 / kSize));
        }
    }
    c.coverage = float(c.pixels.size()) / float(kSize * kSize);
    return c;
}

std::vector<fs::path> samples() {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KESTRAVA_ASSETS_DIR) / "usd")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".usd" || ext == ".usda" || ext == ".usdz") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(UsdSamplesSlowTest, EachConvertsAndRendersAsItsThumbnailShows) {
    const TestFolder folder("usd-samples");
    testscenes::writeUniformSky(folder / "white.hdr");
    const std::vector<fs::path> files = samples();
    ASSERT_GE(files.size(), 40u);
    for (const fs::path& file : files) {
        const std::string name = fs::relative(file, fs::path(KESTRAVA_ASSETS_DIR) / "usd").string();
        SCOPED_TRACE(name);
        const fs::path thumbnail = file.parent_path() / "thumbnails" / (file.stem().string() + ".png");
        const std::optional<Colours> expected =
            fs::exists(thumbnail) ? std::optional(thumbnailColours(thumbnail)) : std::nullopt;
        if (expected && expected->pixels.empty()) {
            try {
                ModelImport::convert(file);
                ADD_FAILURE() << "a thumbnail with nothing in it, but the file converted";
            } catch (const LibraryError& e) {
                EXPECT_EQ(e.message(), file.filename().string() + " has no meshes.");
            }
            continue;
        }
        const ModelImport::Converted converted = ModelImport::convert(file);
        const fs::path glb = folder / "model.glb";
        importtest::writeBytes(glb, converted.glb.data(), converted.glb.size());
        const Colours seen = renderColours(glb, folder / "white.hdr");
        EXPECT_GT(seen.coverage, 0) << "the product is in the picture";
        if (!expected) continue;

        expectSameHue(expected->mean(), seen.mean(), "the whole product");
        const auto [wantTop, wantBottom] = expected->halves();
        const auto [gotTop, gotBottom] = seen.halves();
        expectSameHue(wantTop, gotTop, "its upper half");
        expectSameHue(wantBottom, gotBottom, "its lower half");
    }
}
