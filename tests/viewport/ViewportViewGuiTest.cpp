// The live view as a widget on the sample products: pictures reaching the screen and refining on a
// fake clock, picking, box selection and gizmo drags through real pointer events, the keys, a
// resize during accumulation, frames begun before a change never shown, and pointer moves held
// while a live frame is drawn.
#include "ViewportTestSupport.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <QRegularExpression>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Sends a pointer event straight to the widget, with the buttons held during a move.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers mods = {}) {
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, buttons, mods);
    QCoreApplication::sendEvent(w, &event);
}

void dragLeft(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    for (int i = 1; i <= 4; ++i)
        mouse(w, QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton, mods);
    mouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

OrbitCamera frontCamera() {
    OrbitCamera c;
    c.target = {0, 0.5f, 0};
    c.distance = 8;
    c.azimuthDeg = 0;
    c.elevationDeg = 20;
    return c;
}

// What the process writes to one of its standard streams (1 output, 2 error), into a file while
// this lives.
class CaughtOutput {
public:
    CaughtOutput(int stream, const std::filesystem::path& file) : m_stream(stream), m_file(file) {
        std::fflush(nullptr);
        m_saved = ::dup(stream);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, stream);
        ::close(fd);
    }
    ~CaughtOutput() {
        std::fflush(nullptr);
        ::dup2(m_saved, m_stream);
        ::close(m_saved);
    }
    // Everything written so far.
    QString text() const {
        std::fflush(nullptr);
        QFile file(QString::fromStdString(m_file.string()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }
    // The lines written so far that start with `prefix`.
    QStringList lines(const QString& prefix) const {
        QStringList found = text().split(u'\n');
        found.removeIf([&](const QString& line) { return !line.startsWith(prefix); });
        return found;
    }

private:
    int m_stream;
    std::filesystem::path m_file;
    int m_saved = -1;
};

} // namespace

TEST_F(ViewportTest, TheFrameLogIsOnForAnyValueOfItsVariable) {
    addAndWait(fileURL(asset("models/Box.glb")));
    const std::string named = (dir() / "frames.txt").string();
    const struct {
        const char* value;
        bool logs;
    } cases[] = {{nullptr, false}, {"", true}, {named.c_str(), true}};
    const QRegularExpression line(QStringLiteral("^frame \\d+\\.\\d{4} (live|sharpening|sharp) gpu \\d+\\.\\d{2} ms$"));
    for (const auto& c : cases) {
        const std::string what = c.value ? "\"" + std::string(c.value) + "\"" : "unset";
        if (c.value)
            qputenv("KESTRAVA_STUDIO_FRAMELOG", c.value);
        else
            qunsetenv("KESTRAVA_STUDIO_FRAMELOG");
        CaughtOutput caught(2, dir() / "stderr.txt");
        makeView({64, 40});
        ASSERT_TRUE(nextPicture()) << what;
        ASSERT_TRUE(nextPicture()) << what;
        const QStringList frames = caught.lines(QStringLiteral("frame "));
        view.reset();
        if (c.logs) {
            EXPECT_GE(frames.size(), 2) << what;
            for (const QString& frame : frames) EXPECT_TRUE(line.match(frame).hasMatch()) << frame.toStdString();
        } else {
            EXPECT_TRUE(frames.isEmpty()) << what;
        }
    }
    qunsetenv("KESTRAVA_STUDIO_FRAMELOG");
    EXPECT_FALSE(std::filesystem::exists(named)) << "the value is no file name";
}

// A resize makes new real-time sessions. Without the frame log the view prints nothing, on
// standard output or standard error; with it, each session's sizes go to standard error.
TEST_F(ViewportTest, ResizesPrintNothingWithoutTheFrameLog) {
    addAndWait(fileURL(asset("models/Box.glb")));
    const QRegularExpression line(QStringLiteral("^realtime (full|draft) input=\\d+x\\d+ output=(\\d+)x(\\d+)$"));
    for (const bool log : {false, true}) {
        SCOPED_TRACE(log ? "frame log" : "no frame log");
        if (log)
            qputenv("KESTRAVA_STUDIO_FRAMELOG", "");
        else
            qunsetenv("KESTRAVA_STUDIO_FRAMELOG");
        const CaughtOutput output(1, dir() / "stdout.txt"), error(2, dir() / "stderr.txt");
        makeView({160, 100});
        ASSERT_TRUE(nextPicture());
        view->resize(200, 120);
        ASSERT_TRUE(nextPicture());
        const QString printed = output.text();
        const QStringList sessions = error.lines(QStringLiteral("realtime "));
        const QString errors = error.text();
        view.reset();
        EXPECT_EQ(printed, "");
        if (!log) {
            EXPECT_EQ(errors, "");
            continue;
        }
        bool resized = false;
        for (const QString& session : sessions) {
            const QRegularExpressionMatch m = line.match(session);
            EXPECT_TRUE(m.hasMatch()) << session.toStdString();
            resized = resized || (m.captured(2) == "200" && m.captured(3) == "120");
        }
        EXPECT_GE(sessions.size(), 4) << "a preview and a draft session for each of two sizes";
        EXPECT_TRUE(resized);
    }
    qunsetenv("KESTRAVA_STUDIO_FRAMELOG");
}

TEST_F(ViewportTest, PicturesRefineToTheDenoisedImageOnTheClock) {
    makeView({160, 100});
    addAndWait(fileURL(asset("models/Box.glb")));
    ASSERT_TRUE(nextPicture());
    EXPECT_EQ(view->frames().phase(), Phase::live);
    EXPECT_EQ(model->viewportStatus(), "Live");
    EXPECT_EQ(view->frames().picture().size(), QSize(160, 100));

    time.now += 0.36;
    ASSERT_TRUE(waitUntil([&] { return view->frames().phase() != Phase::live; }));
    // Frames may be skipped while every picture is being drawn: the count is 2 or a little more.
    EXPECT_TRUE(model->viewportStatus().startsWith("Sharpening \u00B7 ")) << model->viewportStatus().toStdString();
    EXPECT_TRUE(model->viewportStatus().endsWith(" of 96 samples")) << model->viewportStatus().toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->frames().phase() == Phase::sharp; }, 120000));
    ASSERT_TRUE(nextPicture());
    EXPECT_EQ(model->viewportStatus(), "Sharp \u00B7 96 samples, denoised");
    EXPECT_EQ(model->renderer()->spp(), 96u);

    const QImage thumbnail = view->frames().snapshot();
    EXPECT_EQ(thumbnail.size(), QSize(320, 200));

    // A change of the picture starts over.
    model->rendererHost().advanceImageVersion();
    ASSERT_TRUE(waitUntil([&] { return view->frames().phase() == Phase::live; }));
}

TEST_F(ViewportTest, ClicksPickTheSampleProductAndAClickOnEmptySpaceDeselects) {
    makeView({320, 200});
    addAndWait(fileURL(asset("models/WaterBottle-Draco-WebP.glb")));
    model->setSelection(std::nullopt);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(160, 100));
    ASSERT_TRUE(model->selection());
    EXPECT_EQ(*model->selection(), model->items()[0].id);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(4, 4)); // the sky
    EXPECT_FALSE(model->selection());
}

TEST_F(ViewportTest, BoxSelectionAddsTheProductsWhoseMiddlesItSpans) {
    makeView({320, 200});
    addAndWait(box("a.glb"), float3{-1.5f, 0, 0});
    addAndWait(box("b.glb"), float3{1.5f, 0, 0});
    model->renderer()->camera() = frontCamera();
    model->setSelection(std::nullopt);
    const QPoint a = widgetPoint({-1.5f, 0.5f, 0}), b = widgetPoint({1.5f, 0.5f, 0});

    dragLeft(view.get(), QPoint(2, 2), QPoint((a.x() + b.x()) / 2, 198), Qt::ControlModifier);
    EXPECT_EQ(model->selectedIDs(), (QSet<QUuid>{model->items()[0].id}));
    dragLeft(view.get(), QPoint(2, 2), QPoint(318, 198), Qt::ControlModifier);
    EXPECT_EQ(model->selectedIDs(), (QSet<QUuid>{model->items()[0].id, model->items()[1].id}));
    model->setSelection(std::nullopt);
    dragLeft(view.get(), QPoint(2, 2), QPoint(4, 4), Qt::ControlModifier);
    EXPECT_TRUE(model->selectedIDs().isEmpty()) << "a box of 2 points selects nothing";
}

TEST_F(ViewportTest, DraggingTheXArrowMovesTheProductAndShiftSnaps) {
    makeView({320, 200});
    addAndWait(box("a.glb"));
    model->renderer()->camera() = frontCamera();
    editor.setGizmo(GizmoMode::move);
    const QUuid id = model->items()[0].id;
    struct Case {
        const char* name;
        Qt::KeyboardModifiers mods;
        float along; // metres the pointer moves along X
        float moved; // metres the product moves
    };
    const Case cases[] = {{"free", {}, 0.33f, 0.33f}, {"Shift snaps to 5 cm", Qt::ShiftModifier, 0.33f, 0.35f}};
    for (const Case& c : cases) {
        model->setSelection(id);
        const float x0 = model->items()[0].position.x;
        const Gizmo gizmo = *gizmoFor(*model, editor.gizmo());
        const float length = ViewGeometry(model->renderer()->camera(), 320, 200).handleLength(gizmo.origin);
        const float3 grab = gizmo.origin + float3{length * 0.6f, 0, 0};
        mouse(view.get(), QEvent::MouseButtonPress, widgetPoint(grab), Qt::LeftButton, Qt::LeftButton);
        mouse(view.get(), QEvent::MouseMove, widgetPoint(grab + float3{c.along, 0, 0}), Qt::NoButton, Qt::LeftButton,
              c.mods);
        mouse(view.get(), QEvent::MouseButtonRelease, widgetPoint(grab + float3{c.along, 0, 0}), Qt::LeftButton,
              Qt::NoButton, c.mods);
        EXPECT_NEAR(model->items()[0].position.x - x0, c.moved, 0.02f) << c.name;
        EXPECT_NEAR(model->items()[0].position.y, 0, 1e-5) << c.name;
    }
}

TEST_F(ViewportTest, RightButtonPansUntilItIsReleased) {
    makeView({320, 200});
    addAndWait(box("a.glb"));
    const float3 target = model->renderer()->camera().target;
    mouse(view.get(), QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
    mouse(view.get(), QEvent::MouseMove, {140, 100}, Qt::NoButton, Qt::RightButton);
    mouse(view.get(), QEvent::MouseButtonRelease, {140, 100}, Qt::RightButton, Qt::NoButton);
    const OrbitCamera panned = model->renderer()->camera();
    EXPECT_GT(length(panned.target - target), 0.01f);
    // A later drag with the left button held orbits instead of panning on (once the pan's last
    // frame, which its moves wait for, is drawn).
    mouse(view.get(), QEvent::MouseMove, {150, 100}, Qt::NoButton, Qt::LeftButton);
    mouse(view.get(), QEvent::MouseMove, {180, 100}, Qt::NoButton, Qt::LeftButton);
    waitUntil([&] { return model->renderer()->camera().azimuthDeg != panned.azimuthDeg; });
    EXPECT_EQ(model->renderer()->camera().target, panned.target);
    EXPECT_NE(model->renderer()->camera().azimuthDeg, panned.azimuthDeg);
}

// Ctrl+A selects every product while the view has the focus; its single keys (F, Delete, W, …)
// are the window's shortcuts (tests/app/ShortcutsGuiTest.cpp).
TEST_F(ViewportTest, SelectAll) {
    makeView({320, 200});
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"), float3{2, 0, 0});
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(model->selectedIDs().size(), 2);
}

TEST_F(ViewportTest, AResizeNeverShowsAStretchedOrStaleFrame) {
    makeView({160, 100});
    addAndWait(fileURL(asset("models/Box.glb")));
    ASSERT_TRUE(nextPicture());
    int shown = 0;
    QObject::connect(&view->frames(), &LiveFrames::pictureShown, view.get(), [&] {
        ++shown;
        EXPECT_EQ(view->frames().picture().size(), model->rendererHost().viewportPixels())
            << "a picture of another size was shown";
    });
    for (const QSize size : {QSize(200, 120), QSize(96, 64), QSize(180, 90)}) {
        view->resize(size);
        EXPECT_TRUE(view->frames().picture().isNull()) << "nothing of the old size stays on screen";
        EXPECT_EQ(model->rendererHost().viewportPixels(), size);
        ASSERT_TRUE(nextPicture());
        EXPECT_EQ(view->frames().picture().size(), size);
    }
    EXPECT_GE(shown, 3);
    // Too small to draw into: the drawable keeps its size.
    view->resize(7, 200);
    EXPECT_EQ(model->rendererHost().viewportPixels(), QSize(180, 90));
}

// A change stops the frames begun before it, queued or being drawn: no picture of the scene as it
// was reaches the screen once the change is made.
TEST_F(ViewportTest, AChangeNeverShowsAPictureBegunBeforeIt) {
    makeView({160, 100});
    addAndWait(fileURL(asset("models/Box.glb")));
    ASSERT_TRUE(nextPicture());
    drawFramesByHand();
    int stale = 0, pictures = 0;
    QObject::connect(&view->frames(), &LiveFrames::pictureShown, view.get(), [&] {
        ++pictures;
        if (view->frames().shownChange() != view->frames().changesFollowed()) ++stale;
    });
    const quint64 shown = view->frames().picturesShown();
    DeviceHold hold(model->renderer()->queue());
    view->drawFrame(); // a live frame of the scene as it is
    const quint64 before = view->frames().framesEncoded();
    model->look().set(&ShotLook::exposure, model->look().value().exposure + 1);
    view->drawFrame(); // follows the change
    ASSERT_GT(view->frames().framesEncoded(), before);
    hold.letGo();
    ASSERT_TRUE(waitUntil([&] { return view->frames().picturesShown() > shown; }));
    QTest::qWait(100);
    EXPECT_EQ(pictures, 1) << "the frame begun before the change reached the screen";
    EXPECT_EQ(stale, 0);
    model->setPaused(false);
}

// While a live frame is being drawn, pointer moves wait; they are applied together when it is
// done, as if the pointer had gone straight to where it last was.
TEST_F(ViewportTest, DragMovesWaitForTheLiveFrameAndApplyTogether) {
    makeView({320, 200});
    addAndWait(box("a.glb"));
    model->setSelection(std::nullopt);
    ASSERT_TRUE(nextPicture());
    drawFramesByHand();
    const float azimuth = model->renderer()->camera().azimuthDeg;
    mouse(view.get(), QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    DeviceHold hold(model->renderer()->queue());
    view->drawFrame();
    for (int x : {20, 30, 50}) mouse(view.get(), QEvent::MouseMove, {x, 10}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(model->renderer()->camera().azimuthDeg, azimuth) << "moves went ahead of the frame being drawn";
    hold.letGo();
    ASSERT_TRUE(waitUntil([&] { return model->renderer()->camera().azimuthDeg != azimuth; }));
    EXPECT_NEAR(model->renderer()->camera().azimuthDeg, azimuth - 0.4f * 40, 1e-3f);
    mouse(view.get(), QEvent::MouseButtonRelease, {50, 10}, Qt::LeftButton, Qt::NoButton);
    model->setPaused(false);
}

// A live frame begun before a drag, at the view's full size, does not hold the drag up: its first
// move is applied at once and stops that frame, whose picture never shows.
TEST_F(ViewportTest, ADragDoesNotWaitForAFrameBegunBeforeIt) {
    makeView({320, 200});
    addAndWait(box("a.glb"));
    model->setSelection(std::nullopt);
    ASSERT_TRUE(nextPicture());
    drawFramesByHand();
    int stale = 0;
    QObject::connect(&view->frames(), &LiveFrames::pictureShown, view.get(), [&] {
        if (view->frames().shownChange() != view->frames().changesFollowed()) ++stale;
    });
    const float azimuth = model->renderer()->camera().azimuthDeg;
    DeviceHold hold(model->renderer()->queue());
    view->drawFrame(); // a frame of the view at rest
    const quint64 before = view->frames().framesEncoded();
    mouse(view.get(), QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    mouse(view.get(), QEvent::MouseMove, {30, 10}, Qt::NoButton, Qt::LeftButton);
    EXPECT_NEAR(model->renderer()->camera().azimuthDeg, azimuth - 0.4f * 20, 1e-3f) << "the move waited";
    view->drawFrame(); // the drag's own frame
    EXPECT_GT(view->frames().framesEncoded(), before);
    hold.letGo();
    ASSERT_TRUE(nextPicture());
    EXPECT_EQ(stale, 0);
    mouse(view.get(), QEvent::MouseButtonRelease, {30, 10}, Qt::LeftButton, Qt::NoButton);
    model->setPaused(false);
}

// On white the live view shows the products over white with their shadow. After a product jumps
// back (an undone move) or the camera jumps (a zoom, a shot), no outline of where the product was
// may stay in the picture, nor in a shot's thumbnail: the real-time pass's history of the earlier
// picture once kept its edges there. What is not white must be the product or its shadow as the
// sharp picture of the same view then shows them. The view is as wide as a thumbnail, whose pixels
// are then the picture's own, not a scaled copy.
TEST_F(ViewportTest, NoOutlineOfAnEarlierPictureStaysOnWhite) {
    makeView({320, 200});
    addAndWait(box("a.glb"));
    model->look().set(&ShotLook::backdrop, Backdrop::white);
    model->setSelection(std::nullopt);
    const OrbitCamera start = model->renderer()->camera();
    const QUuid id = model->items()[0].id;
    struct Row {
        const char* name;
        std::function<void()> before, change;
    };
    const Row rows[] = {
        {"an undone move",
         [&] {
             model->setSelection(id);
             model->placeGroup(model->selectedPlacements(), {}, {0.8f, 0, 0});
             model->endEdit();
             model->setSelection(std::nullopt);
         },
         [&] { model->undo(); }},
        {"a zoom out", [] {},
         [&] {
             QWheelEvent wheel(QPointF(160, 100), view->mapToGlobal(QPointF(160, 100)), {}, {0, -720}, Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(view.get(), &wheel);
         }},
        {"going to a shot", [] {},
         [&] {
             Shot shot;
             shot.camera = start;
             shot.camera.azimuthDeg += 35;
             shot.look = model->currentLook();
             model->goTo(shot);
         }},
    };
    // The pixels of a picture of the view's size that are not white, away from the product as the
    // camera now sees it and from what `sharp` shows (the product and its shadow), give or take
    // the few pixels over which the live picture's shadow fades out.
    const auto stray = [&](const QImage& picture, const QImage& sharp) {
        const Renderer& r = *model->renderer();
        const ViewGeometry geometry(r.camera(), view->width(), view->height());
        const auto [lo, hi] = r.worldBounds(0);
        double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
        for (int k = 0; k < 8; ++k) {
            const std::optional<QPointF> p =
                geometry.project({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z});
            if (!p) return -1;
            left = std::min(left, p->x()), right = std::max(right, p->x());
            top = std::min(top, view->height() - p->y()), bottom = std::max(bottom, view->height() - p->y());
        }
        const QRectF product = QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-3, -3, 3, 3);
        const auto white = [](QColor c) { return std::min({c.red(), c.green(), c.blue()}) >= 235; };
        constexpr int fade = 8;
        const auto nearSharp = [&](int x, int y) {
            for (int j = std::max(0, y - fade); j <= std::min(sharp.height() - 1, y + fade); ++j)
                for (int i = std::max(0, x - fade); i <= std::min(sharp.width() - 1, x + fade); ++i)
                    if (!white(sharp.pixelColor(i, j))) return true;
            return false;
        };
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (!white(picture.pixelColor(x, y)) && !product.contains(x + 0.5, y + 0.5) && !nearSharp(x, y)) ++n;
        return n;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        model->renderer()->camera() = start;
        r.before();
        model->rendererHost().advanceImageVersion();
        // Live frames of the picture before, for the real-time pass's history to settle.
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(nextPicture());
        const uint64_t followed = view->frames().changesFollowed();
        r.change();
        // A zoom waits for the live frame being drawn.
        ASSERT_TRUE(waitUntil([&] { return view->frames().changesFollowed() > followed; }));
        ASSERT_TRUE(waitUntil([&] { return view->frames().shownChange() == view->frames().changesFollowed(); }));
        ASSERT_TRUE(nextPicture());
        EXPECT_EQ(view->frames().shownPhase(), Phase::live);
        const QImage live = view->frames().picture(), thumbnail = view->frames().snapshot();
        ASSERT_EQ(thumbnail.size(), live.size());
        time.now += Refinement::idleSeconds + 0.01;
        ASSERT_TRUE(waitUntil([&] { return view->frames().shownPhase() == Phase::sharp; }));
        EXPECT_EQ(stray(live, view->frames().picture()), 0);
        EXPECT_EQ(stray(thumbnail, view->frames().picture()), 0);
    }
}

TEST_F(ViewportTest, WithoutProductsTheViewIsEmptyAndHasNoSnapshot) {
    makeView({160, 100});
    model->setViewportStatus("before");
    for (int i = 0; i < 3; ++i) view->drawFrame();
    QTest::qWait(50);
    EXPECT_TRUE(view->frames().picture().isNull());
    EXPECT_TRUE(view->frames().snapshot().isNull());
    ASSERT_EQ(model->liveView(), &view->frames());
    EXPECT_TRUE(model->liveView()->snapshot().isNull());
    EXPECT_EQ(model->viewportStatus(), "before");
}

// The wheel zooms out only as far as the products can still be seen: a small scene and a large
// one each stop where their products still span a few per cent of the view's height, however many
// notches follow, and a few dozen notches bring the view back to where it was. A view already
// farther out (a shot's or a file's) keeps its distance, and zooms in from there.
TEST_F(ViewportTest, ZoomingOutStopsWhereTheProductsCanStillBeSeen) {
    makeView({320, 200});
    const auto live = [&]() -> OrbitCamera& { return model->renderer()->camera(); };
    const auto wheel = [&](int notches) {
        QWheelEvent event(QPointF(160, 100), view->mapToGlobal(QPointF(160, 100)), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
    };
    // The products' height on screen, in points.
    const auto shownHeight = [&] {
        const Renderer& r = *model->renderer();
        const ViewGeometry geometry(r.camera(), view->width(), view->height());
        double top = -1e9, bottom = 1e9;
        for (int i = 0; i < int(r.objects().size()); ++i) {
            const auto [lo, hi] = r.worldBounds(i);
            for (int k = 0; k < 8; ++k)
                if (const std::optional<QPointF> p =
                        geometry.project({k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z})) {
                    top = std::max(top, p->y());
                    bottom = std::min(bottom, p->y());
                }
        }
        return top - bottom;
    };
    const struct {
        const char* name;
        float3 lo, hi;
    } scenes[] = {
        {"a 10 cm box", {-0.05f, 0, -0.05f}, {0.05f, 0.1f, 0.05f}},
        {"a 60 m hall", {-30, 0, -30}, {30, 20, 30}},
    };
    for (const auto& s : scenes) {
        SCOPED_TRACE(s.name);
        model->selectAll();
        model->removeSelected();
        addAndWait(box(std::string(s.name) + ".glb", s.lo, s.hi));
        model->frameProduct();
        drawFramesByHand();
        const float framed = live().distance;
        ASSERT_GT(shownHeight(), view->height() / 4.0) << "framed, the product fills the view";

        wheel(-1000); // a thousand notches out at once
        const float farthest = live().distance;
        EXPECT_GT(farthest, 3 * framed) << "the wheel zooms out";
        EXPECT_GE(shownHeight(), 0.03 * view->height()) << "at " << farthest << " m the products are lost";
        for (int i = 0; i < 5; ++i) wheel(-1);
        EXPECT_EQ(live().distance, farthest) << "zooming out goes on past the products";

        int notches = 0;
        while (live().distance > framed * 1.001f && notches < 1000) {
            wheel(1);
            ++notches;
        }
        EXPECT_LE(notches, 60) << "notches back in";

        // A view saved farther out than the wheel goes.
        live().distance = 3 * farthest;
        wheel(-1);
        EXPECT_EQ(live().distance, 3 * farthest) << "a saved view's distance is kept";
        wheel(1);
        EXPECT_LT(live().distance, 3 * farthest) << "and zooms in from there";
        model->setPaused(false);
    }
}
