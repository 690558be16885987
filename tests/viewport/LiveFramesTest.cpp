// The live view's frames without a widget, on a box, a fake clock and frames drawn by hand: a change
// drops the pictures of the frames begun before it, one live frame is on the device at a time and a
// few sharpening passes, input waits for the live frame and is handed over once, the sharpening
// denoises once and shows the sharp picture, the floor's shadow shows in every picture on white as
// on the sky, a new size makes new sessions, and teardown waits for the work in flight.
#include "viewport/LiveFrames.h"
#include "../studio/StudioTestSupport.h"
#include "FrameTestSupport.h"
#include "viewport/ViewGeometry.h"

#include <chrono>
#include <map>
#include <thread>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class LiveFramesTest : public StudioTest {
protected:
    ~LiveFramesTest() override { frames.reset(); }

    // The frames of a view of `points` on a box, with their first picture on screen.
    void start(QSize points = {160, 100}) {
        makeModel();
        addAndWait(box("a.glb"));
        view = {points, 1, false};
        makeFrames();
    }
    void makeFrames() {
        frames = std::make_unique<LiveFrames>(*model, time.clock());
        frames->fit(view.points, view.scale);
        ASSERT_TRUE(nextPicture());
    }

    // Draws a frame at each turn of the event loop until `done`.
    bool drawUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            if (done()) return true;
            frames->drawFrame(view);
            return false;
        });
    }
    bool nextPicture() {
        const quint64 shown = frames->picturesShown();
        return drawUntil([&] { return frames->picturesShown() > shown; });
    }
    // Every frame drawn so far has come back.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return model->renderer()->queue().idle(); }));
        QCoreApplication::processEvents();
    }

    FakeClock time;
    LiveFrames::View view;
    std::unique_ptr<LiveFrames> frames;
};

// A change made while a frame is in flight, queued on the device or drawn and on its way back to the
// main thread: its picture never reaches the screen, whether the change comes through the frames,
// only through the scene's picture (which the frames have not noticed yet when the frame comes
// back) or as a new size.
TEST_F(LiveFramesTest, AChangeDropsThePictureOfAFrameBegunBeforeIt) {
    start();
    int stale = 0;
    QObject::connect(frames.get(), &LiveFrames::pictureShown, [&] {
        if (frames->shownChange() != frames->changesFollowed()) ++stale;
    });
    const struct {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"a camera move", [&] { frames->changed(); }},
        {"the scene's picture", [&] { model->rendererHost().advanceImageVersion(); }},
        {"a new size",
         [&] {
             view.points = view.points == QSize(200, 120) ? QSize(160, 100) : QSize(200, 120);
             frames->fit(view.points, view.scale);
         }},
    };
    for (const bool drawn : {false, true})
        for (const auto& r : rows) {
            SCOPED_TRACE(testing::Message() << r.name << (drawn ? ", the frame drawn" : ", the frame queued"));
            settle();
            const quint64 shown = frames->picturesShown(), encoded = frames->framesEncoded();
            {
                DeviceHold hold(model->renderer()->queue());
                frames->drawFrame(view);
                ASSERT_EQ(frames->framesEncoded(), encoded + 1);
                if (drawn) {
                    hold.letGo();
                    // Its completion waits in the event loop, which does not run here.
                    while (!model->renderer()->queue().idle())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                r.change();
            }
            settle();
            EXPECT_EQ(frames->picturesShown(), shown) << "the frame begun before the change reached the screen";
            ASSERT_TRUE(nextPicture());
            EXPECT_EQ(frames->shownChange(), frames->changesFollowed());
            EXPECT_EQ(frames->picture().size(), model->rendererHost().viewportPixels());
        }
    EXPECT_EQ(stale, 0);
}

// While the scene changes, the next frame starts from the newest state: one live frame is on the
// device at a time. Sharpening passes fill the ring; a frame finding no room is skipped.
TEST_F(LiveFramesTest, OneLiveFrameIsOnTheDeviceAtATimeAndARingOfSharpeningPasses) {
    start();
    const struct {
        const char* name;
        double calm;
        Phase phase;
        quint64 inFlight;
    } rows[] = {
        {"live", 0, Phase::live, 1},
        {"sharpening", Refinement::idleSeconds + 0.01, Phase::sharpening, LiveFrames::ringSize},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        frames->changed();
        settle();
        time.now += r.calm;
        const quint64 encoded = frames->framesEncoded();
        DeviceHold hold(model->renderer()->queue());
        for (int i = 0; i < 6; ++i) frames->drawFrame(view);
        EXPECT_EQ(frames->phase(), r.phase);
        EXPECT_EQ(frames->framesEncoded() - encoded, r.inFlight);
        EXPECT_EQ(frames->liveFrameInFlight(), r.phase == Phase::live);
    }
}

// While a live frame is drawn, input waits: a drag's moves while its draft is drawn (the newest one
// stands), zoom steps while any live frame is (every one, in order). Input held means the user is
// not done, so the calm does not begin; when the frame is back the frames say so, and hand the
// input over once.
TEST_F(LiveFramesTest, InputWaitsForTheLiveFrameAndIsHandedOverOnce) {
    start();
    int free = 0;
    QObject::connect(frames.get(), &LiveFrames::deviceFree, [&] { ++free; });
    const struct {
        const char* name;
        bool dragging;
    } rows[] = {{"a frame of the view at rest", false}, {"a drag's draft", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        frames->changed();
        settle();
        view.dragging = r.dragging;
        DeviceHold hold(model->renderer()->queue());
        frames->drawFrame(view);
        ASSERT_TRUE(frames->liveFrameInFlight());
        EXPECT_EQ(frames->holdMove({10, 10}, false), r.dragging);
        EXPECT_EQ(frames->holdMove({30, 10}, true), r.dragging);
        EXPECT_TRUE(frames->holdWheel(1, false));
        EXPECT_TRUE(frames->holdWheel(-2, true));
        const int freeBefore = free;
        time.now += Refinement::idleSeconds + 0.01;
        hold.letGo();
        ASSERT_TRUE(waitUntil([&] { return !frames->liveFrameInFlight(); }));
        EXPECT_EQ(free, freeBefore + 1);
        frames->drawFrame(view);
        EXPECT_EQ(frames->phase(), Phase::live) << "the calm began while input was held";

        const LiveFrames::HeldInput held = frames->takeHeldInput();
        EXPECT_EQ(held.move, r.dragging ? std::optional(std::pair(QPointF(30, 10), true)) : std::nullopt);
        EXPECT_EQ(held.wheel, (std::vector<std::pair<float, bool>>{{1, false}, {-2, true}}));
        EXPECT_TRUE(frames->takeHeldInput().empty()) << "handed over twice";
        settle();
        EXPECT_FALSE(frames->holdWheel(1, false)) << "held with no live frame on the device";
        frames->drawFrame(view);
        EXPECT_EQ(frames->phase(), Phase::sharpening);
        view.dragging = false;
    }
}

// Once the calm has lasted, the accumulation gathers the sample target, goes to the denoiser once,
// and the sharp picture shows; then nothing more is drawn. The view has enough pixels for the
// denoiser's time to count as this computer's speed.
TEST_F(LiveFramesTest, TheSharpeningDenoisesOnceAndShowsTheSharpPicture) {
    start({400, 250});
    time.now += Refinement::idleSeconds + 0.01;
    ASSERT_TRUE(drawUntil([&] { return frames->shownPhase() == Phase::sharp; }));
    EXPECT_EQ(frames->phase(), Phase::sharp);
    EXPECT_EQ(model->renderer()->spp(), Refinement::sampleTarget);
    const LiveFrames::SharpeningTrace sharpening = frames->sharpeningTrace();
    EXPECT_GT(sharpening.began, 0);
    EXPECT_LE(sharpening.began, sharpening.sampled);
    EXPECT_LE(sharpening.sampled, sharpening.denoised);
    EXPECT_TRUE(model->renderSpeed().finishSecondsPerPixel()) << "the denoise was not timed";
    EXPECT_EQ(frames->snapshot().size(), QSize(320, 200));

    const quint64 encoded = frames->framesEncoded(), shown = frames->picturesShown();
    for (int i = 0; i < 10; ++i) {
        frames->drawFrame(view);
        QTest::qWait(10);
    }
    EXPECT_EQ(frames->framesEncoded(), encoded) << "the sharp picture was drawn again";
    EXPECT_EQ(frames->picturesShown(), shown);
    EXPECT_EQ(frames->sharpeningTrace().denoised, sharpening.denoised) << "denoised again";
}

// A product never floats: in every picture the view shows (the live frames of an orbit, the first
// and a later sharpening pass, the sharp picture) the floor beside its foot lies below the open
// floor around it, on white as deep as on the sky, where the floor itself is seen. Read in the
// pictures themselves, on the floor 10 cm out from the box's edges, where no product hides it and
// the product's own edge is not in the pixel, against the floor a metre out.
TEST_F(LiveFramesTest, TheShadowShowsInEveryPictureOnWhiteAsOnTheSky) {
    makeModel();
    addAndWait(box("a.glb"));
    // The mean grey level (255 white) of the visible floor on a square of half-width `out` around
    // the box (whose half-width is 0.5 m), in the picture on screen (a drag's may be smaller than
    // the view).
    const auto floorAround = [&](float out) {
        const QImage& picture = frames->picture();
        const Renderer& r = *model->renderer();
        const ViewGeometry geometry(r.camera(), view.points.width(), view.points.height());
        const double scale = double(picture.width()) / view.points.width();
        double sum = 0;
        int n = 0;
        for (int i = 0; i < 64; ++i) {
            const float u = -out + 2 * out * float(i % 16) / 16;
            const float3 corners[] = {{u, 0, out}, {out, 0, -u}, {-u, 0, -out}, {-out, 0, u}};
            const float3 floor = corners[i / 16];
            const std::optional<QPointF> p = geometry.project(floor);
            if (!p) continue;
            const std::optional<Ray> ray = geometry.ray(*p);
            if (!ray) continue;
            const std::optional<PickHit> hit = r.pick(ray->origin, ray->direction);
            if (hit && hit->t < length(floor - ray->origin) - 0.01f) continue; // the box is in front
            const QPoint pixel(int(p->x() * scale), int((view.points.height() - p->y()) * scale));
            if (!picture.rect().contains(pixel)) continue;
            sum += qGray(picture.pixel(pixel));
            ++n;
        }
        EXPECT_GT(n, 8) << "too little of the floor is in view";
        return n > 0 ? sum / n : 0.0;
    };
    // Grey levels the floor beside the foot lies below the open floor.
    const auto shadowDepth = [&] { return floorAround(1.5f) - floorAround(0.6f); };

    const char* pictures[] = {"the live frames of an orbit", "the first sharpening pass", "a later sharpening pass",
                              "the sharp picture"};
    std::map<Backdrop, std::vector<double>> depths;
    const float azimuth = model->renderer()->camera().azimuthDeg;
    for (const Backdrop backdrop : {Backdrop::white, Backdrop::sky}) {
        SCOPED_TRACE(title(backdrop).data());
        model->look().set(&ShotLook::backdrop, backdrop);
        waitForRenderer();
        model->renderer()->camera().azimuthDeg = azimuth;
        view = {{400, 250}, 1, false};
        frames.reset();
        frames = std::make_unique<LiveFrames>(*model, time.clock());
        frames->fit(view.points, view.scale);

        // An orbit: every frame follows a turn of the camera, as the drag's moves come.
        view.dragging = true;
        for (int i = 0; i < 12; ++i) {
            model->renderer()->camera().azimuthDeg += 1;
            frames->changed();
            ASSERT_TRUE(nextPicture());
        }
        ASSERT_EQ(frames->shownPhase(), Phase::live);
        depths[backdrop].push_back(shadowDepth());

        // The drag ends; the view at rest goes on live until the calm has lasted, then sharpens.
        view.dragging = false;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(nextPicture());
        time.now += Refinement::idleSeconds + 0.01;
        const std::function<bool()> reached[] = {
            [&] { return model->renderer()->spp() >= 2; },
            [&] { return model->renderer()->spp() >= Refinement::sampleTarget / 2; },
            [&] { return frames->shownPhase() == Phase::sharp; },
        };
        for (size_t i = 0; i < std::size(reached); ++i) {
            ASSERT_TRUE(drawUntil(reached[i])) << pictures[i + 1];
            settle();
            depths[backdrop].push_back(shadowDepth());
        }
    }
    for (size_t i = 0; i < std::size(pictures); ++i) {
        SCOPED_TRACE(pictures[i]);
        EXPECT_GT(depths[Backdrop::sky][i], 12) << "the product floats on the sky";
        EXPECT_GT(depths[Backdrop::white][i], std::max(12.0, depths[Backdrop::sky][i] / 2))
            << "the product floats on white (" << depths[Backdrop::sky][i] << " levels deep on the sky)";
    }
}

// A new size makes new sessions, at the drawable's size and the draft's: the picture of the old size
// goes at once, and the next ones have the new size, a drag's the draft's. A view too small to draw
// into keeps the drawable it had.
TEST_F(LiveFramesTest, ANewSizeMakesNewSessions) {
    start();
    const struct {
        QSize points;
        qreal scale;
        QSize pixels, draft;
    } rows[] = {
        {{200, 120}, 1, {200, 120}, {200, 120}},
        {{640, 400}, 2, {1280, 800}, {800, 500}},
        {{7, 200}, 2, {1280, 800}, {800, 500}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.points.width() << " × " << r.points.height() << " at scale " << r.scale);
        const QSize before = model->rendererHost().viewportPixels();
        view = {r.points, r.scale, false};
        frames->fit(view.points, view.scale);
        EXPECT_EQ(frames->picture().isNull(), r.pixels != before) << "a picture of the old size stayed";
        EXPECT_EQ(model->rendererHost().viewportPixels(), r.pixels);
        for (const bool dragging : {false, true}) {
            view.dragging = dragging;
            frames->changed();
            ASSERT_TRUE(nextPicture());
            EXPECT_EQ(frames->picture().size(), dragging ? r.draft : r.pixels) << (dragging ? "draft" : "at rest");
        }
        EXPECT_EQ(QSize(model->renderer()->width(), model->renderer()->height()), r.pixels);
    }
}

// The completions of work in flight post to the frames: teardown waits for every one, frames held
// on the device and the denoiser's job alike, and leaves the model without a live view.
TEST_F(LiveFramesTest, TeardownWaitsForTheWorkInFlight) {
    start();
    ASSERT_EQ(model->liveView(), frames.get());
    std::optional<DeviceHold> hold;
    std::thread letGo;
    const struct {
        const char* name;
        std::function<void()> begin;
    } rows[] = {
        {"frames held on the device",
         [&] {
             hold.emplace(model->renderer()->queue());
             frames->drawFrame(view);
             letGo = std::thread([&] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 hold->letGo();
             });
         }},
        {"the denoiser's job",
         [&] {
             time.now += Refinement::idleSeconds + 0.01;
             ASSERT_TRUE(drawUntil([&] { return frames->sharpeningTrace().sampled > 0; }));
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (!frames) makeFrames();
        r.begin();
        frames.reset();
        EXPECT_TRUE(model->renderer()->queue().idle());
        EXPECT_EQ(model->liveView(), nullptr);
        if (letGo.joinable()) letGo.join();
        hold.reset();
        // What the work posted went with the frames.
        QTest::qWait(50);
    }
}

} // namespace
