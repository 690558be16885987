#include "renderer/Renderer.h"

#include "image/PNGEncode.h"

#include "RendererTestAccess.h"

#include <embree3/rtcore.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace kestrava;

namespace {

const std::string kAssets = KESTRAVA_ASSETS_DIR;

// Writes a width × height PNG whose red channel ramps along x, for texture thumbnails and floors.
std::string rampPNG(const std::string& name, int width, int height) {
    std::vector<uint8_t> bytes(size_t(width) * height * 4, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bytes[(size_t(y) * width + x) * 4] = uint8_t(x * 255 / (width - 1));
    const std::string path = KESTRAVA_BINARY_DIR "/live-edit-fixtures/" + name;
    writePNG(bytes, width, height, false, path);
    return path;
}

// Two unit boxes side by side at x = −1 and x = +1 on a studio floor; 64 × 64 targets.
Settings twoBoxes() {
    Settings s;
    s.hdr = kAssets + "/skies/studio_small_09.hdr";
    s.width = s.height = 64;
    for (float x : {-1.0f, 1.0f}) {
        SceneObject o;
        o.glb = kAssets + "/models/Box.glb";
        o.transform = float4x4::translation({x, 0, 0});
        s.objects.push_back(o);
    }
    return s;
}

// Records (without running) a tracing pass, so that a later reset is visible.
void accumulateSomething(Renderer& r) {
    const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
    r.encodeTrace(cb, 4);
    cb.commit();
    cb.waitUntilCompleted();
}

const float3 kDown{0, -1, 0};

// The primitive the acceleration structure's first hit straight down from `from` belongs to.
std::optional<uint32_t> tracedPrimitive(const Renderer& r, float3 from) {
    const gpu::AccelerationStructureRef accel = RendererTestAccess::accel(r).ref();
    RTCRayHit rh{};
    rh.ray.org_x = from.x, rh.ray.org_y = from.y, rh.ray.org_z = from.z;
    rh.ray.dir_y = -1;
    rh.ray.tfar = 1e30f;
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    rtcIntersect1(accel.scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return std::nullopt;
    return accel.primitive(rh.hit.geomID);
}

bool isObjectPrimitive(const Renderer& r, int object, std::optional<uint32_t> prim) {
    const Renderer::ObjectGeometry& o = r.objects()[size_t(object)];
    return prim && *prim >= o.primStart && *prim < o.primStart + o.primCount;
}

TEST(LiveEdit, MovedObjectIsPickedAtItsNewPlaceWithItsBounds) {
    Renderer r(twoBoxes());
    const auto before = r.pick({-1, 10, 0}, kDown);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->object, 0);
    EXPECT_NEAR(before->t, 9.5f, 1e-4f);

    accumulateSomething(r);
    r.setTransform(0, float4x4::translation({0, 0, 3}));
    EXPECT_EQ(r.spp(), 0u);
    EXPECT_FALSE(RendererTestAccess::prevViewProj(r).has_value());
    EXPECT_FALSE(r.pick({-1, 10, 0}, kDown).has_value());
    const auto after = r.pick({0, 10, 3}, kDown);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->object, 0);
    const auto [lo, hi] = r.worldBounds(0);
    EXPECT_NEAR(lo.z, 2.5f, 1e-5f);
    EXPECT_NEAR(hi.z, 3.5f, 1e-5f);
    EXPECT_NEAR(lo.x, -0.5f, 1e-5f);
    // The other box did not move.
    EXPECT_EQ(r.pick({1, 10, 0}, kDown)->object, 1);
}

// The traced scene follows a move at once (refit) and after the gesture's rebuild.
TEST(LiveEdit, AccelerationStructureFollowsTheMove) {
    Renderer r(twoBoxes());
    ASSERT_TRUE(isObjectPrimitive(r, 0, tracedPrimitive(r, {-1, 10, 0})));
    r.setTransform(0, float4x4::translation({0, 0, 3}));
    EXPECT_TRUE(isObjectPrimitive(r, 0, tracedPrimitive(r, {0, 10, 3})));
    EXPECT_FALSE(isObjectPrimitive(r, 0, tracedPrimitive(r, {-1, 10, 0}))); // only the floor is left there
    accumulateSomething(r);
    r.rebuildAccel();
    EXPECT_EQ(r.spp(), 0u);
    EXPECT_TRUE(isObjectPrimitive(r, 0, tracedPrimitive(r, {0, 10, 3})));
    EXPECT_TRUE(isObjectPrimitive(r, 1, tracedPrimitive(r, {1, 10, 0})));
}

// Frames queued before a restart or an edit would show the scene as it was: they are cancelled,
// and an edit that writes the scene's buffers waits until they have stopped. Frames encoded
// afterwards run.
TEST(LiveEdit, AnEditCancelsTheFramesQueuedBeforeIt) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::function<void(Renderer&)> edit;
    };
    const Case cases[] = {
        {"reset", [](Renderer& r) { r.reset(); }},
        {"move", [](Renderer& r) { r.setTransform(0, float4x4::translation({0, 0, 2})); }},
        {"lights", [](Renderer& r) { r.setLights({}); }},
        {"resize", [](Renderer& r) { r.resize(48, 32); }},
    };
    Renderer r(twoBoxes());
    for (const Case& c : cases) {
        // The device is held up by a buffer whose handler waits, so the frames stay queued.
        std::promise<void> release;
        const gpu::CommandBuffer blocker = r.queue().makeCommandBuffer();
        blocker.addCompletedHandler([held = release.get_future().share()](const gpu::CommandBuffer&) { held.wait(); });
        blocker.commit();
        std::vector<gpu::CommandBuffer> frames;
        for (int i = 0; i < 2; ++i) {
            frames.push_back(r.queue().makeCommandBuffer());
            r.encodeTrace(frames.back(), 1);
            frames.back().commit();
        }
        std::thread letGo([&] {
            std::this_thread::sleep_for(50ms);
            release.set_value();
        });
        c.edit(r);
        letGo.join();
        for (const gpu::CommandBuffer& frame : frames) {
            frame.waitUntilCompleted();
            EXPECT_EQ(frame.status(), gpu::CommandBufferStatus::Cancelled) << c.name;
        }
        EXPECT_EQ(r.spp(), 0u) << c.name;
        const gpu::CommandBuffer after = r.queue().makeCommandBuffer();
        r.encodeTrace(after, 1);
        after.commit();
        after.waitUntilCompleted();
        EXPECT_EQ(after.status(), gpu::CommandBufferStatus::Completed) << c.name;
    }
}

// A floor switched into a shadow catcher in place, or back, renders as one built that way.
TEST(LiveEdit, FloorCatcherSwitchesInPlace) {
    const auto picture = [](Renderer& r) {
        r.renderBlocking(4);
        return r.readFloats(r.accum());
    };
    for (const bool catcher : {true, false}) {
        Settings built = twoBoxes();
        built.floorCatcher = catcher;
        Renderer reference(built);
        built.floorCatcher = !catcher;
        Renderer switched(built);
        switched.setFloorCatcher(catcher);
        EXPECT_EQ(RendererTestAccess::floorMaterial(switched), RendererTestAccess::floorMaterial(reference)) << catcher;
        EXPECT_EQ(picture(switched), picture(reference)) << (catcher ? "into a catcher" : "back to a floor");
    }
}

// Rays leaving the floor are traced only towards the products' box, which must follow a move: a
// product moved away from the others casts its shadow at its new place, on the shadow catcher and
// on the floor alike, as deep as in a scene built with it there (whose floor sits a hair apart, so
// the two agree closely, not exactly).
TEST(LiveEdit, MovedProductCastsItsShadowWhereItNowStands) {
    // What the floor's shadows take, over the picture's half nearer the moved product: the light
    // the catcher loses, or how much darker the floor is than where nothing shadows it.
    const auto lostToShadows = [](Renderer& r, bool catcher) {
        r.renderBlocking(16);
        const std::vector<float> pixels = r.readFloats(catcher ? r.accumShade() : r.accum());
        double sum = 0;
        for (size_t y = 32; y < 64; ++y)
            for (size_t x = 0; x < 64; ++x) {
                const float* p = &pixels[(y * 64 + x) * 4];
                sum += catcher ? p[1] - p[0] : 1.0 - (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]);
            }
        return sum;
    };
    const float4x4 away = float4x4::translation({0, 0, 3});
    for (const bool catcher : {true, false}) {
        SCOPED_TRACE(catcher ? "shadow catcher" : "floor");
        Settings built = twoBoxes();
        built.floorCatcher = catcher;
        built.frameBounds = std::pair{float3(-2, -1, -1), float3(2, 1, 4)}; // one camera for both
        built.objects[0].transform = away;
        Renderer reference(built);
        built.objects[0].transform = twoBoxes().objects[0].transform;
        Renderer moved(built);
        moved.setTransform(0, away);
        const auto [lo, hi] = moved.productBounds();
        EXPECT_NEAR(hi.z, 3.5f, 1e-5f);
        EXPECT_NEAR(lo.x, -0.5f, 1e-5f);
        const double expected = lostToShadows(reference, catcher);
        ASSERT_GT(expected, 1.0);
        EXPECT_NEAR(lostToShadows(moved, catcher), expected, 0.02 * expected);
    }
}

TEST(LiveEdit, OutOfRangeEditsChangeNothing) {
    Renderer r(twoBoxes());
    accumulateSomething(r);
    const uint32_t spp = r.spp();
    ASSERT_GT(spp, 0u);
    const auto* materials = static_cast<const GPUMaterial*>(RendererTestAccess::materialBuffer(r).contents());
    const GPUMaterial first = materials[0];

    r.setTransform(-1, float4x4::translation({5, 0, 0}));
    r.setTransform(int(r.objects().size()), float4x4::translation({5, 0, 0}));
    GPUMaterial red;
    red.baseColor = {1, 0, 0, 1};
    r.setMaterial(0, red, std::vector<GPUTexRef>(17));
    r.setMaterial(-1, red, std::vector<GPUTexRef>(18));
    r.setMaterial(int(r.originalMaterials().size()), red, std::vector<GPUTexRef>(18));
    r.resize(0, 100);
    r.resize(64, 64);

    EXPECT_EQ(r.spp(), spp);
    EXPECT_EQ(materials[0].baseColor, first.baseColor);
    EXPECT_EQ(r.pick({-1, 10, 0}, kDown)->object, 0);
    EXPECT_EQ(r.width(), 64);

    std::vector<GPUTexRef> refs(18);
    refs[0].info.x = 0;
    r.setMaterial(0, red, refs);
    EXPECT_EQ(r.spp(), 0u);
    EXPECT_EQ(materials[0].baseColor, red.baseColor);
    EXPECT_EQ(r.originalMaterials()[0].baseColor, first.baseColor); // the loaded values stay for restoring
}

TEST(LiveEdit, LightsAreCappedAtTheRenderersLimit) {
    Renderer r(twoBoxes());
    std::vector<GPULight> lights(70);
    for (size_t i = 0; i < lights.size(); ++i) lights[i].a = {float(i), 1, 0, 0};
    r.setLights(lights);
    ASSERT_EQ(r.settings().rig.lights.size(), 64u);
    const auto* uploaded = static_cast<const GPULight*>(RendererTestAccess::lightBuffer(r).contents());
    EXPECT_EQ(uploaded[63].a, lights[63].a);
    EXPECT_EQ(r.settings().rig.lights[63].a, lights[63].a);
    r.setLights({});
    EXPECT_TRUE(r.settings().rig.lights.empty());
}

TEST(LiveEdit, FloorLookKeepsATexturedRoughness) {
    for (const bool textured : {false, true}) {
        Settings s = twoBoxes();
        if (textured) s.floorRoughTexture = rampPNG("rough.png", 8, 8);
        Renderer r(s);
        ASSERT_TRUE(r.builtInFloorMaterial().has_value());
        const int m = *r.builtInFloorMaterial();
        const float roughnessBefore = r.originalMaterials()[size_t(m)].p2.y;
        r.setFloorLook({0.1f, 0.2f, 0.3f}, 0.25f);
        const GPUMaterial& floor = static_cast<const GPUMaterial*>(RendererTestAccess::materialBuffer(r).contents())[m];
        EXPECT_EQ(floor.baseColor, float4(0.1f, 0.2f, 0.3f, 1));
        EXPECT_EQ(floor.p2.y, textured ? roughnessBefore : 0.25f) << (textured ? "textured" : "plain");
    }
}

TEST(LiveEdit, ResizeRecreatesTheFiveTargets) {
    Renderer r(twoBoxes());
    accumulateSomething(r);
    const gpu::Texture old = r.accum();
    r.resize(96, 48);
    EXPECT_EQ(r.width(), 96);
    EXPECT_EQ(r.height(), 48);
    EXPECT_EQ(r.spp(), 0u);
    for (const gpu::Texture* t : {&r.accum(), &r.accumAlbedo(), &r.accumNormal(), &r.shadowRaw(), &r.accumShade()}) {
        EXPECT_EQ(t->width(), 96u);
        EXPECT_EQ(t->height(), 48u);
        EXPECT_EQ(t->format(), gpu::PixelFormat::RGBA32Float);
    }
    EXPECT_NE(r.accum().state(), old.state());
    EXPECT_EQ(old.width(), 64u);
}

TEST(LiveEdit, BoundsOfARotatedObjectAreWider) {
    Renderer r(twoBoxes());
    const float c = std::cos(radians(45)), s = std::sin(radians(45));
    r.setTransform(1, float4x4::translation({1, 0, 0}) *
                          float4x4::columns({c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}));
    const auto [lo, hi] = r.worldBounds(1);
    EXPECT_NEAR(hi.x - lo.x, std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(hi.z - lo.z, std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(hi.y - lo.y, 1, 1e-5f);
}

TEST(LiveEdit, TextureThumbnailKeepsTheAspectAndTheFirstRowOnTop) {
    Settings s = twoBoxes();
    s.floorTexture = rampPNG("wide.png", 512, 256);
    Renderer r(s);
    ASSERT_EQ(r.textures().size(), 1u);
    const auto thumb = r.textureImage(0);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->width, 96);
    EXPECT_EQ(thumb->height, 48);
    EXPECT_LT(thumb->rgba[0], 10);               // left column dark
    EXPECT_GT(thumb->rgba[size_t(95) * 4], 245); // right column bright
    EXPECT_FALSE(r.textureImage(1).has_value());
    EXPECT_FALSE(r.textureImage(-1).has_value());
    EXPECT_EQ(r.textureImage(0, 32)->width, 32);
}

} // namespace
