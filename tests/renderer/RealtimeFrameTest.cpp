#include "RealtimeTestSupport.h"
#include "RendererTestAccess.h"

#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::testscenes;

namespace {

TEST(RealtimeFrame, AdvancesTheSeedRemembersTheCameraAndLeavesTheAccumulation) {
    Renderer r(boxScene(64));
    RealtimeSession session(r.device(), 64, 64, 0.5f);
    r.reset();
    const uint32_t seed = r.seed();
    runRealtimeFrame(r, session);
    EXPECT_EQ(r.seed(), seed + 1);
    EXPECT_EQ(r.spp(), 0u);
    EXPECT_EQ(session.frameIndex(), 1);
    EXPECT_FALSE(session.needsReset());
    ASSERT_TRUE(RendererTestAccess::prevViewProj(r).has_value());
    // The remembered matrix is the orbit camera's view-projection: the centre of the view
    // (the camera's target) lands on the centre of clip space.
    const float4 c = *RendererTestAccess::prevViewProj(r) * float4(r.camera().target, 1);
    EXPECT_NEAR(c.x / c.w, 0, 1e-4f);
    EXPECT_NEAR(c.y / c.w, 0, 1e-4f);
    r.setTransform(0, r.objects()[0].transform);
    EXPECT_FALSE(RendererTestAccess::prevViewProj(r).has_value());
}

} // namespace
