#include "renderer/Renderer.h"
#include "image/PNGEncode.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "renderer/RealtimeSession.h"
#include "modelreading/LoadGLB.h"
#include "renderer/RenderError.h"

#include "../modelreading/GlbBuilder.h"
#include "RendererTestAccess.h"
#include "RendererTestScenes.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

class RendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = makeTestFolder("renderer-test");
        fs::create_directories(s_dir);
        testscenes::writeSphereGLB(s_dir / "sphere.glb", {}, 0.5f, 12, 24);
        testscenes::writeUniformSky(s_dir / "sky.hdr");
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static Settings settings(int width = 16, int height = 12) {
        Settings s;
        s.glb = (s_dir / "sphere.glb").string();
        s.hdr = (s_dir / "sky.hdr").string();
        s.width = width;
        s.height = height;
        s.bounces = 2;
        return s;
    }

    static fs::path s_dir;
};
fs::path RendererTest::s_dir;

} // namespace

TEST_F(RendererTest, MissingModuleOrKernelFailsConstruction) {
    // A module that does not exist, and a real library that holds none of the kernels.
    for (const char* module : {"/nonexistent/libkestrava_kernels.so", "libm.so.6"}) {
        try {
            Renderer r(settings(), module);
            FAIL() << module;
        } catch (const RenderError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(module) == "libm.so.6" ? "pathtrace" : module),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(RendererTest, BadDescriptionsFailWithClearErrors) {
    Settings empty = settings(0, 10);
    EXPECT_THROW(Renderer{empty}, RenderError);
    Settings noSky = settings();
    noSky.hdr = (s_dir / "missing.hdr").string();
    EXPECT_THROW(Renderer{noSky}, FileError);
    // A texture replacement that cannot be read ends the construction with the file error.
    Settings badReplacement = settings();
    badReplacement.objects.push_back(SceneObject{
        badReplacement.glb, std::nullopt, float4x4(), {{0, Slot::baseColor, (s_dir / "missing.png").string()}}, {}});
    EXPECT_THROW(Renderer{badReplacement}, FileError);
}

TEST_F(RendererTest, BlockingRendersAccumulateInChunks) {
    struct Case {
        uint32_t samples, perDispatch, seedGrowth;
    };
    // 0 samples per dispatch would never finish: it traces one sample per pass.
    const Case cases[] = {{10, 4, 3}, {0, 4, 0}, {4, 4, 1}, {3, 0, 3}};
    for (const Case& c : cases) {
        Settings s = settings();
        s.samplesPerDispatch = c.perDispatch;
        Renderer r(s);
        const uint32_t seed = r.seed();
        const Renderer::Timing t = r.renderBlocking(c.samples);
        EXPECT_EQ(r.spp(), c.samples);
        EXPECT_EQ(r.seed(), seed + c.seedGrowth);
        EXPECT_GE(t.wall, 0);
        if (c.samples == 0) {
            EXPECT_EQ(t.gpu, 0);
        } else {
            EXPECT_GT(t.gpu, 0);
        }
    }
}

TEST_F(RendererTest, SampleCounterSaturatesInsteadOfWrapping) {
    Renderer r(settings());
    // Recorded only, never committed: the counters move at encode time.
    const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
    r.encodeTrace(cb, std::numeric_limits<uint32_t>::max() - 2);
    r.encodeTrace(cb, 5);
    EXPECT_EQ(r.spp(), std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(r.seed(), 3u);
    r.reset();
    EXPECT_EQ(r.spp(), 0u);
}

// A renderer is used on the thread that owns it: the one that built it, until it is handed over.
// Debug builds refuse its edits, passes, renders and copies on any other thread.
TEST_F(RendererTest, OnlyTheOwningThreadUsesARenderer) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds keep no owner";
#endif
    Renderer r(settings());
    r.release();
    std::thread([&] {
        r.adopt();
        r.renderBlocking(1);
        r.release();
    }).join();
    r.adopt();
    r.renderBlocking(1);
    EXPECT_EQ(r.spp(), 1u) << "handed over and back, it renders on both threads";

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(Renderer&)> use;
    };
    const Case cases[] = {
        {"edit", [](Renderer& x) { x.setLights({}); }},
        {"look", [](Renderer& x) { x.settings().exposure = 2; }},
        {"camera", [](Renderer& x) { x.camera().distance = 3; }},
        {"restart", [](Renderer& x) { x.reset(); }},
        {"encode", [](Renderer& x) { x.encodeTrace(x.queue().makeCommandBuffer(), 1); }},
        {"render", [](Renderer& x) { x.renderBlocking(1); }},
        {"copy", [](Renderer& x) { x.copy(); }},
    };
    for (const Case& c : cases) EXPECT_DEATH(std::thread([&] { c.use(r); }).join(), "onOwnerThread") << c.name;
}

TEST_F(RendererTest, SameSeedGivesTheSameImage) {
    // A real sky: the uniform one would make every sample read exactly 1 whatever the seed.
    Settings s = settings();
    s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr";
    Renderer a(s), b(s);
    a.renderBlocking(3);
    b.renderBlocking(3);
    const std::vector<float> fa = a.readFloats(a.accum()), fb = b.readFloats(b.accum());
    ASSERT_EQ(fa.size(), 16u * 12 * 4);
    EXPECT_EQ(fa, fb);
}

TEST_F(RendererTest, LightBufferHoldsAtLeastSixtyFourRecords) {
    const std::pair<size_t, size_t> cases[] = {{0, 64}, {3, 64}, {63, 64}, {64, 65}, {70, 71}};
    for (const auto& [lights, records] : cases) {
        Settings s = settings();
        s.rig.lights.assign(lights, GPULight{{1, 2, 3, 1}, {1, 1, 1, 0}, {}, {}, {}, {}});
        Renderer r(s);
        EXPECT_EQ(RendererTestAccess::lightBuffer(r).length(), records * sizeof(GPULight));
        const auto* stored = static_cast<const GPULight*>(RendererTestAccess::lightBuffer(r).contents());
        if (lights) {
            EXPECT_EQ(stored[lights - 1].a, float4(1, 2, 3, 1));
        }
        EXPECT_EQ(stored[lights].a, float4()); // the first blank record
    }
}

TEST_F(RendererTest, FloorAddsOneMaterialAndQuad) {
    Settings s = settings();
    s.floor = false;
    Renderer bare(s);
    EXPECT_FALSE(bare.builtInFloorMaterial());
    EXPECT_FALSE(RendererTestAccess::floorMaterial(bare));

    s.floor = true;
    s.floorCatcher = true;
    s.floorY = -0.25f;
    Renderer floored(s);
    ASSERT_TRUE(floored.builtInFloorMaterial());
    EXPECT_EQ(*floored.builtInFloorMaterial(), int(bare.originalMaterials().size()));
    EXPECT_EQ(RendererTestAccess::floorMaterial(floored), floored.builtInFloorMaterial());
    EXPECT_EQ(RendererTestAccess::cpuPrims(floored).size(), RendererTestAccess::cpuPrims(bare).size() + 1);
    const GPUMaterial& floor = floored.originalMaterials().back();
    EXPECT_EQ(floor.baseColor, float4(0.8f, 0.8f, 0.8f, 1));
    EXPECT_EQ(floor.p9.w, 1);
    // The catcher glows with what an upward surface receives from the sky (radiance 1: π) and the
    // sun at 45° elevation, times albedo / π.
    const auto* live = static_cast<const GPUMaterial*>(RendererTestAccess::materialBuffer(floored).contents());
    const float expected = (RendererTestAccess::envUpIrradiance(floored).x + std::sin(radians(45))) * 0.8f / kPi;
    EXPECT_NEAR(RendererTestAccess::envUpIrradiance(floored).x, kPi, 0.05f);
    EXPECT_NEAR(live[*RendererTestAccess::floorMaterial(floored)].emissive.x, expected, 1e-5f);
}

TEST_F(RendererTest, ReadBacksHaveTheDocumentedLayout) {
    Renderer r(settings(3, 2));
    const gpu::Texture t = r.device().makeTexture({gpu::PixelFormat::RGBA32Float, 3, 2, gpu::StorageMode::Shared});
    std::vector<float> texels(24);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = float(i);
    t.replaceRegion({0, 0}, {3, 2}, texels.data(), 48);
    EXPECT_EQ(r.readFloats(t), texels);

    const uint32_t seed = r.seed();
    EXPECT_EQ(r.renderUVPass().size(), 16u * 3 * 2);
    EXPECT_EQ(r.spp(), 0u);
    EXPECT_EQ(r.seed(), seed);
}

TEST_F(RendererTest, SameProductTwiceGetsTwoPlacements) {
    Settings s = settings();
    s.objects.push_back(
        SceneObject{(s_dir / "sphere.glb").string(), std::nullopt, float4x4::translation({0, 0, 0}), {}, {}});
    s.objects.push_back(s.objects.front());
    Renderer two(s);
    ASSERT_EQ(two.objects().size(), 2u);
    EXPECT_EQ(two.objects()[1].materialStart, two.objects()[0].materialCount);
    EXPECT_EQ(two.objects()[1].primStart, two.objects()[0].primCount);
}

TEST_F(RendererTest, ScenesPastTheirBudgetsAreRefusedWithTheBudgetNamed) {
    // The sphere has 13 × 25 vertices and 12 × 24 × 2 triangles; a 16 × 16 PNG takes 1 KiB.
    const std::vector<uint8_t> pixels(16 * 16 * 4, 200);
    writeFileAtomically(s_dir / "tile.png", encodePNG(pixels, 16, 16, true));
    auto twoSpheres = [&] {
        Settings s = settings();
        for (int i = 0; i < 2; ++i)
            s.objects.push_back(SceneObject{s.glb,
                                            std::nullopt,
                                            float4x4::translation({float(i), 0, 0}),
                                            {{0, Slot::baseColor, (s_dir / "tile.png").string()}},
                                            {}});
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(Budgets&)> limit;
        std::string message;
    };
    const Case cases[] = {
        {"vertices", [](Budgets& b) { b.vertices = 600; },
         "the scene has more than 600 vertices once every product is placed"},
        {"triangles", [](Budgets& b) { b.triangles = 1000; },
         "the scene has more than 1000 triangles once every product is placed"},
        // Each sphere brings its material and the default one; each file alone is within the budget.
        {"materials", [](Budgets& b) { b.materials = 3; },
         "the scene has more than 3 materials once every product is placed"},
        {"textureBytes", [](Budgets& b) { b.textureBytes = 1500; },
         "the textures need more memory than a scene may use: a 16 × 16 texture does not fit in the 1 MB left"},
        {"skyPixels", [](Budgets& b) { b.skyPixels = 8; }, "a sky may have"},
        {"fileBytes", [](Budgets& b) { b.fileBytes = 100; }, "is larger than 1 MB"},
    };
    Settings fits = twoSpheres();
    EXPECT_NO_THROW(Renderer{fits});
    for (const Case& c : cases) {
        Settings s = twoSpheres();
        c.limit(s.budgets);
        try {
            Renderer r(s);
            ADD_FAILURE() << c.name << " was not refused";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// A build whose caller stops waiting (a newer reload, the scene closed, the program quitting) ends at
// its next step, in the loader or in the acceleration structure, with LoadCancelled.
TEST_F(RendererTest, ABuildStopsOnceItsCallerStopsWaiting) {
    Settings s = settings();
    // 5 million vertices and 9.5 million triangles.
    s.glb = test::writeGridCopies(s_dir / "grids.glb", 1000, 70).string();
    // Stopped before the build starts (-1), and while it runs.
    for (const int afterMilliseconds : {-1, 300}) {
        auto cancelled = std::make_shared<std::atomic<bool>>(afterMilliseconds < 0);
        s.cancelled = cancelled;
        std::thread stop([&] {
            if (afterMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(afterMilliseconds));
            *cancelled = true;
        });
        EXPECT_THROW(Renderer{s}, LoadCancelled) << afterMilliseconds;
        stop.join();
    }
}

TEST_F(RendererTest, ATextureThatDoesNotDecodeIsNamedWithTheMaterialThatUsesIt) {
    writeFileAtomically(s_dir / "not-an-image.png", std::string_view("hello"));
    Settings s = settings();
    s.objects.push_back(SceneObject{s.glb,
                                    std::nullopt,
                                    float4x4::translation({0, 0, 0}),
                                    {{0, Slot::baseColor, (s_dir / "not-an-image.png").string()}},
                                    {}});
    try {
        Renderer r(s);
        ADD_FAILURE() << "rendered";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("could not decode a texture (texture 0, used by "), std::string::npos)
            << e.what();
    }
}

TEST_F(RendererTest, AProductPlacedBeyondTheFloatRangeLeavesNothingToDrawAndIsRefused) {
    Settings s = settings();
    // Two placements multiplied together overflow the float range.
    const float4x4 huge = float4x4::scale(float3(1e30f)) * float4x4::scale(float3(1e30f));
    s.objects.push_back(SceneObject{s.glb, std::nullopt, huge, {}, {}});
    try {
        Renderer r(s);
        ADD_FAILURE() << "an empty picture was rendered";
    } catch (const RenderError& e) {
        EXPECT_STREQ(e.what(), "nothing is left to draw: no product triangle has finite positions once placed");
    }
}

// The ray tracer stops the program on an assertion for a ray whose origin or direction lies past
// about 1.8e18 on an axis, or is NaN. A camera or a scene that far out makes only such rays: they
// count as misses, and the picture is the sky, in a blocking render and in a live frame alike.
TEST_F(RendererTest, RaysBeyondTheTracersReachCountAsMisses) {
    // One triangle 1e18 m across, as a product model: the camera fitted to it stands 3e18 m off.
    const fs::path vast = s_dir / "vast triangle.glb";
    testscenes::writeMeshGLB(vast, {}, {0, 0, 0, 1e18f, 0, 0, 0, 1e18f, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2});
    struct Case {
        const char* what;
        std::string glb;
        std::function<void(OrbitCamera&)> camera;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a camera 3e38 m from its target", "", [](OrbitCamera& c) { c.distance = 3e38f; }},
        {"a target 1e20 m off", "",
         [](OrbitCamera& c) {
             c.target = {1e20f, 0, 0};
         }},
        {"a camera at no number", "", [nan](OrbitCamera& c) { c.distance = nan; }},
        {"a triangle 1e18 m across, framed", vast.string(), [](OrbitCamera&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s = settings(16, 12);
        if (!c.glb.empty()) s.glb = c.glb;
        Renderer r(s);
        c.camera(r.camera());
        r.reset();
        r.renderBlocking(1);
        EXPECT_EQ(r.spp(), 1u);
        RealtimeSession session(r.device(), 16, 12, 1);
        const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
        r.encodeRealtime(cb, session);
        cb.commit();
        cb.waitUntilCompleted();
        EXPECT_EQ(cb.status(), gpu::CommandBufferStatus::Completed) << cb.error();
    }
}

// A sky turned by 3e38 degrees (infinite radians: no direction finds a texel) and a camera turned
// by an angle of no number (its rays have no direction): no table of the sky is read off its map,
// a direction that is no number meets no sky, and every pixel of the picture and of the guides the
// denoiser takes is a number, in a blocking render and a live frame alike.
TEST_F(RendererTest, ADirectionThatIsNoNumberMeetsNoSkyAndEveryPixelIsANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::function<void(Renderer&)> turn;
    } cases[] = {
        {"the sky turned by 3e38 degrees", [](Renderer& r) { r.settings().envRotationDeg = 3e38f; }},
        {"the sky turned by NaN degrees", [nan](Renderer& r) { r.settings().envRotationDeg = nan; }},
        {"the camera turned by 3e38 degrees", [](Renderer& r) { r.camera().azimuthDeg = 3e38f; }},
        {"the camera turned by NaN degrees", [nan](Renderer& r) { r.camera().azimuthDeg = nan; }},
        {"the sun turned by 3e38 degrees", [](Renderer& r) { r.settings().sunAzimuthDeg = 3e38f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Renderer r(settings(16, 12));
        c.turn(r);
        r.reset();
        r.renderBlocking(2);
        for (const gpu::Texture* image : {&r.accum(), &r.accumAlbedo(), &r.accumNormal()}) {
            const std::vector<float> values = r.readFloats(*image);
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }));
        }
        RealtimeSession session(r.device(), 16, 12, 1);
        const gpu::CommandBuffer cb = r.queue().makeCommandBuffer();
        r.encodeRealtime(cb, session);
        cb.commit();
        cb.waitUntilCompleted();
        EXPECT_EQ(cb.status(), gpu::CommandBufferStatus::Completed) << cb.error();
    }
}
