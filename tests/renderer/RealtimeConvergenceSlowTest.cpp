#include "RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace kestrava;
using namespace kestrava::testscenes;

namespace {

std::vector<float4> pixels(const gpu::Texture& t) {
    std::vector<std::byte> bytes(t.bytesPerRow() * t.height());
    t.getBytes(bytes.data(), t.bytesPerRow(), {0, 0}, {t.width(), t.height()});
    const gpu::TextureRef view{bytes.data(), t.width(), t.height(), uint32_t(t.bytesPerRow()), t.format()};
    std::vector<float4> out;
    for (uint32_t y = 0; y < t.height(); ++y)
        for (uint32_t x = 0; x < t.width(); ++x) out.push_back(view.read(x, y));
    return out;
}

// RMSE of the colour channels of an image against a reference of `size` × `size`, the image
// (possibly smaller) read by nearest pixel.
double rmse(const std::vector<float4>& image, int imageSize, const std::vector<float4>& reference, int size) {
    double sum = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float3 a = image[size_t(y * imageSize / size) * imageSize + size_t(x * imageSize / size)].xyz();
            const float3 d = a - reference[size_t(y) * size + x].xyz();
            sum += dot(d, d) / 3;
        }
    return std::sqrt(sum / (size * size));
}

// A still camera: sixteen real-time frames come far closer to a converged render of the same
// view than one frame of one sample per pixel does.
TEST(RealtimeConvergence, StaticViewConvergesTowardsTheReference) {
    constexpr int kSize = 64;
    Renderer r(boxScene(kSize));
    r.renderBlocking(1024);
    const std::vector<float4> reference = pixels(r.accum());

    RealtimeSession session(r.device(), kSize, kSize, 0.5f);
    session.setJitterSign(-1);
    double single = 0;
    for (int frame = 0; frame < 16; ++frame) {
        runRealtimeFrame(r, session);
        if (frame == 0) single = rmse(pixels(session.color()), session.inputWidth(), reference, kSize);
    }
    const double converged = rmse(pixels(session.output()), kSize, reference, kSize);
    EXPECT_LT(converged, 0.3 * single) << "16 frames " << converged << ", one frame " << single;
}

} // namespace
