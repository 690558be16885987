// Shared by the real-time tests: the sample box under a studio sky, and one recorded frame.
#pragma once

#include "renderer/RealtimeSession.h"
#include "renderer/Renderer.h"

#include <gtest/gtest.h>

namespace kestrava::testscenes {

inline Settings boxScene(int size) {
    Settings s;
    s.hdr = KESTRAVA_ASSETS_DIR "/skies/studio_small_09.hdr";
    s.width = s.height = size;
    s.bounces = 4;
    SceneObject o;
    o.glb = KESTRAVA_ASSETS_DIR "/models/Box.glb";
    s.objects.push_back(o);
    return s;
}

// Records one real-time frame, commits it and waits for it.
inline void runRealtimeFrame(Renderer& r, RealtimeSession& session) {
    const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
    r.encodeRealtime(cb, session);
    cb.commit();
    cb.waitUntilCompleted();
    ASSERT_EQ(cb.status(), gpu::CommandBufferStatus::Completed) << cb.error();
}

} // namespace kestrava::testscenes
