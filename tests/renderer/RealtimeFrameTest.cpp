#include "renderer/RealtimeSession.h"
#include "renderer/Renderer.h"

#include <gtest/gtest.h>

using namespace kestrava;

namespace {

const std::string kAssets = KESTRAVA_ASSETS_DIR;

Settings boxScene(int size) {
    Settings s;
    s.hdr = kAssets + "/skies/studio_small_09.hdr";
    s.width = s.height = size;
    s.bounces = 4;
    SceneObject o;
    o.glb = kAssets + "/models/Box.glb";
    s.objects.push_back(o);
    return s;
}

void run(Renderer& r, RealtimeSession& session) {
    const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
    r.encodeRealtime(cb, session);
    cb.commit();
    cb.waitUntilCompleted();
    ASSERT_EQ(cb.status(), gpu::CommandBufferStatus::Completed) << cb.error();
}

TEST(RealtimeFrame, AdvancesTheSeedRemembersTheCameraAndLeavesTheAccumulation) {
    Renderer r(boxScene(64));
    RealtimeSession session(r.device(), 64, 64, 0.5f);
    r.reset();
    const uint32_t seed = r.seed();
    run(r, session);
    EXPECT_EQ(r.seed(), seed + 1);
    EXPECT_EQ(r.spp(), 0u);
    EXPECT_EQ(session.frameIndex(), 1);
    EXPECT_FALSE(session.needsReset());
    ASSERT_TRUE(r.prevViewProj().has_value());
    // The remembered matrix is the orbit camera's view-projection: the centre of the view
    // (the camera's target) lands on the centre of clip space.
    const float4 c = *r.prevViewProj() * float4(r.camera().target, 1);
    EXPECT_NEAR(c.x / c.w, 0, 1e-4f);
    EXPECT_NEAR(c.y / c.w, 0, 1e-4f);
    r.setTransform(0, r.objects()[0].transform);
    EXPECT_FALSE(r.prevViewProj().has_value());
}

} // namespace
