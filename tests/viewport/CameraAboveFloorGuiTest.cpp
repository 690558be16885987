// The eye never goes under the studio's floor: not by orbiting up as far as the view goes, zooming
// out or panning down from a low angle, framing with F, saving the view as a shot, going to a shot
// or opening a scene whose view was saved under it. A view whose target stands well above the
// floor, or a scene without the studio's floor (a stage brings its own), orbits down to −5° as
// before.
#include "ViewportTestSupport.h"

#include "studio/Ranges.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, {});
    QCoreApplication::sendEvent(w, &event);
}

// A drag with `button` from `from` by `by` points, in four moves.
void drag(QWidget* w, Qt::MouseButton button, QPoint from, QPoint by) {
    mouse(w, QEvent::MouseButtonPress, from, button, button);
    for (int i = 1; i <= 4; ++i) mouse(w, QEvent::MouseMove, from + by * i / 4, Qt::NoButton, button);
    mouse(w, QEvent::MouseButtonRelease, from + by, button, Qt::NoButton);
}

OrbitCamera camera(float3 target, float distance, float elevation) {
    OrbitCamera c;
    c.target = target;
    c.distance = distance;
    c.azimuthDeg = 30;
    c.elevationDeg = elevation;
    return c;
}

// A wide, flat product: framed, the view stands far off with its target near the floor.
const float3 rugLow{-2, 0, -2}, rugHigh{2, 0.05f, 2};

} // namespace

TEST_F(ViewportTest, TheEyeStaysAboveTheFloor) {
    makeView({320, 200});
    addAndWait(box("rug.glb", rugLow, rugHigh));
    drawFramesByHand();
    const auto live = [&]() -> OrbitCamera& { return model->renderer()->camera(); };
    const OrbitCamera framed = OrbitCamera::fitting(rugLow, rugHigh);
    const OrbitCamera under = camera(framed.target, framed.distance, -5);
    ASSERT_LT(under.position().y, -1) << "the case the table is about";
    const QPoint sky(5, 5); // a press there orbits: no product under it

    struct Case {
        const char* name;
        // Sets the view up and acts; gives the camera to look at.
        std::function<OrbitCamera()> act;
        bool floor;
        std::optional<float> elevation; // where the case's elevation must end up
    };
    const Case cases[] = {
        {"a wide view near the floor, orbited up as far as it goes",
         [&] {
             live() = framed;
             drag(view.get(), Qt::LeftButton, sky, {0, -300});
             return live();
         },
         true, std::nullopt},
        {"zoomed out from a low angle",
         [&] {
             live() = camera({0, 0.3f, 0}, 2, -5);
             // 40 lines away: the distance grows fivefold.
             QWheelEvent wheel(QPointF(160, 100), view->mapToGlobal(QPointF(160, 100)), QPoint(), QPoint(0, -4800),
                               Qt::NoButton, {}, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(view.get(), &wheel);
             EXPECT_TRUE(waitUntil([&] { return live().distance > 9; }));
             return live();
         },
         true, std::nullopt},
        {"panned down from a level view",
         [&] {
             live() = camera({0, 0.3f, 0}, 4, 0);
             // The scene follows the pointer up: the target sinks about a metre.
             drag(view.get(), Qt::RightButton, {160, 100}, {0, -100});
             EXPECT_LT(live().target.y, 0.3f);
             return live();
         },
         true, std::nullopt},
        {"panned far down: the angle cannot lift the eye, the view rises",
         [&] {
             live() = camera({0, 0.3f, 0}, 4, 0);
             drag(view.get(), Qt::RightButton, {160, 100}, {0, -2000});
             return live();
         },
         true, elevationRange.upper},
        {"framed with F from a low angle",
         [&] {
             live() = camera({0, 1.5f, 0}, 3, -5);
             model->frameProduct();
             EXPECT_EQ(live().azimuthDeg, 30);
             return live();
         },
         true, std::nullopt},
        {"saved as a shot at the lowest angle",
         [&] {
             live() = framed;
             drag(view.get(), Qt::LeftButton, sky, {0, -300});
             model->addShot();
             return model->shotList().shots().last().camera;
         },
         true, std::nullopt},
        {"a shot saved under the floor, gone to",
         [&] {
             Shot shot;
             shot.camera = under;
             shot.look = model->currentLook();
             model->goTo(shot);
             return live();
         },
         true, std::nullopt},
        {"a scene opened with its view under the floor",
         [&] {
             model->restore(model->items(), {}, model->currentLook(), under, std::nullopt, {}, std::nullopt);
             EXPECT_TRUE(waitUntil([&] { return model->renderer() && !model->rendererHost().loading(); }));
             drawFramesByHand();
             return live();
         },
         true, std::nullopt},
        {"a scene opened with a shot under the floor",
         [&] {
             Shot shot;
             shot.camera = under;
             model->restore(model->items(), {}, model->currentLook(), std::nullopt, std::nullopt, {shot}, std::nullopt);
             EXPECT_TRUE(waitUntil([&] { return model->renderer() && !model->rendererHost().loading(); }));
             drawFramesByHand();
             return model->shotList().shots().value(0).camera;
         },
         true, std::nullopt},
        {"a target well above the floor, orbited up as far as it goes",
         [&] {
             live() = camera({0, 3, 0}, 4, 14);
             drag(view.get(), Qt::LeftButton, sky, {0, -300});
             return live();
         },
         true, elevationRange.lower},
        {"a stage instead of the floor, orbited up as far as it goes",
         [&] {
             std::filesystem::create_directories(dir() / "primitives-v1");
             addAndWait(fileURL(writeBoxGLB(dir() / "primitives-v1" / "Cyclorama.glb", {-3, 0, -3}, {3, 0.01f, 3})),
                        float3{20, 0, 0});
             EXPECT_FALSE(model->renderer()->settings().floor);
             drawFramesByHand();
             model->setSelection(std::nullopt);
             live() = framed;
             drag(view.get(), Qt::LeftButton, sky, {0, -300});
             EXPECT_LT(live().position().y, 0) << "no floor: the eye goes as low as the angle takes it";
             return live();
         },
         false, elevationRange.lower},
    };
    for (const Case& c : cases) {
        const OrbitCamera seen = c.act();
        EXPECT_GE(seen.elevationDeg, elevationRange.lower) << c.name;
        EXPECT_LE(seen.elevationDeg, elevationRange.upper) << c.name;
        if (c.floor) {
            EXPECT_GT(seen.position().y, 0) << c.name << ": the eye is under the floor";
        }
        if (c.elevation) {
            EXPECT_EQ(seen.elevationDeg, *c.elevation) << c.name;
        }
    }
}
