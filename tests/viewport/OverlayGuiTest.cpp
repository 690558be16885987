// The overlays over the live view during gizmo drags, on a real studio model with one and with two
// products: the value readout beside the pointer (absolute for one product, relative to the
// gesture's start for several) and the colour of the rotate ring as it is painted; and what the
// screen shows of them when the model changes while the view, sharp, draws no more pictures.
#include "ViewportTestSupport.h"
#include "viewport/Overlay.h"

#include <QPainter>
#include <QScreen>

#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

constexpr int kW = 320, kH = 200;

OrbitCamera frontCamera() {
    OrbitCamera c;
    c.target = {0, 0.5f, 0};
    c.distance = 8;
    c.azimuthDeg = 20;
    c.elevationDeg = 25;
    return c;
}

// The colour painted at a point of the view (y up) when the overlay is painted over black.
QColor paintedAt(const Overlay& overlay, QPointF p) {
    QImage image(kW, kH, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    paintOverlay(painter, overlay, QSizeF(kW, kH));
    painter.end();
    return image.pixelColor(int(std::lround(p.x())), int(std::lround(kH - p.y())));
}

// What the window shows now: what was last painted and put on screen.
QImage onScreen(QWidget& view) { return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32); }

// Pixels of the view's image that are not its picture: the overlays.
int overlayPixels(const QImage& image, const QImage& picture) {
    const QImage under = picture.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor a = image.pixelColor(x, y), b = under.pixelColor(x, y);
            n += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
        }
    return n;
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 30;
}

class OverlayTest : public ViewportTest {
protected:
    void SetUp() override {
        addAndWait(box("a.glb"), float3{-1.5f, 0, 0});
        addAndWait(box("b.glb"), float3{1.5f, 0, 0});
        model->renderer()->camera() = frontCamera();
    }
    ViewGeometry geometry() const { return ViewGeometry(model->renderer()->camera(), kW, kH); }
};

// Each row selects one or both products, starts a gizmo drag from their placements, moves them
// as the drag would, and reads the overlay with the pointer at `at`.
TEST_F(OverlayTest, ReadoutsAndRingColoursOfGizmoDrags) {
    enum class Kind { turn, axis, scale, hoverRing, none };
    struct Row {
        const char* name;
        int products;
        GizmoMode mode;
        Kind kind;
        std::function<void(StudioModel&, const Starts&)> move; // what the drag has done so far
        std::optional<QString> readout;
        std::optional<bool> ringActive; // none: no ring drawn
    };
    const auto turn = [](float degrees) {
        return [degrees](StudioModel& m, const Starts& s) { m.placeGroup(s, m.selectionPivot(), {}, degrees); };
    };
    const auto slide = [](float x) { return [x](StudioModel& m, const Starts& s) { m.placeGroup(s, {}, {x, 0, 0}); }; };
    const auto grow = [](float factor) {
        return [factor](StudioModel& m, const Starts& s) { m.placeGroup(s, m.selectionPivot(), {}, 0, factor); };
    };
    const Row rows[] = {
        {"turn one: its rotation", 1, GizmoMode::rotate, Kind::turn, turn(30), "30.0\u00B0", true},
        {"turn two by 350°: the shorter way", 2, GizmoMode::rotate, Kind::turn, turn(350), "-10.0\u00B0", true},
        {"ring under the pointer", 1, GizmoMode::rotate, Kind::hoverRing, nullptr, std::nullopt, true},
        {"ring alone", 1, GizmoMode::rotate, Kind::none, nullptr, std::nullopt, false},
        {"along X, one: its position", 1, GizmoMode::move, Kind::axis, slide(2.23f), "X 0.73 m", std::nullopt},
        {"along X, two: the displacement", 2, GizmoMode::move, Kind::axis, slide(0.23f), "X +0.23 m", std::nullopt},
        {"scale one: its scale", 1, GizmoMode::scale, Kind::scale, grow(2), "\u00D7 3.00", std::nullopt},
        {"scale two: the factor", 2, GizmoMode::scale, Kind::scale, grow(2), "\u00D7 2.00", std::nullopt},
    };
    const QUuid a = model->items()[0].id, b = model->items()[1].id;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both back where they began, the first at scale 1.5 so that absolute and relative differ.
        model->select({a, b}, false);
        Starts home = model->selectedPlacements();
        home[a] = {{-1.5f, 0, 0}, 0, 1.5f};
        home[b] = {{1.5f, 0, 0}, 0, 1.5f};
        model->placeGroup(home);
        model->endEdit();
        model->select(r.products == 1 ? QList<QUuid>{a} : QList<QUuid>{a, b}, false);
        editor.setGizmo(r.mode);

        const Starts starts = model->selectedPlacements();
        const Gizmo gizmo = *gizmoFor(*model, editor.gizmo());
        Drag drag = NoDrag{};
        std::optional<Handle> hovered;
        switch (r.kind) {
        case Kind::turn:
            drag = TurnDrag{model->selectionPivot(), 0, starts};
            break;
        case Kind::axis:
            drag = AxisDrag{{}, 0, gizmo.origin, 0, {}, starts};
            break;
        case Kind::scale:
            drag = ScaleDrag{0, gizmo.origin, 1, model->selectionPivot(), starts};
            break;
        case Kind::hoverRing:
            hovered = Handle::ring();
            break;
        case Kind::none:
            break;
        }
        if (r.move) r.move(*model, starts);
        const bool dragging = r.kind != Kind::hoverRing && r.kind != Kind::none;
        const QPointF at(310, 12); // near the bottom-right corner: the readout must stay inside
        const Overlay overlay =
            buildOverlay(*model, editor.gizmo(), geometry(), QSizeF(kW, kH),
                         {&drag, hovered, std::nullopt, dragging ? std::optional(at) : std::nullopt});

        EXPECT_EQ(overlay.readout, r.readout);
        if (overlay.readout) {
            EXPECT_LE(overlay.readoutFrame.right(), kW) << "the readout leaves the view on the right";
            EXPECT_GE(overlay.readoutFrame.top(), 4) << "the readout leaves the view at the bottom";
        }
        ASSERT_EQ(!overlay.ring.isEmpty(), r.ringActive.has_value());
        if (r.ringActive) {
            const RingPoints ring = geometry().ringPoints(model->selectionPivot(), model->selectionRingRadius());
            ASSERT_TRUE(ring[9]);
            const QColor painted = paintedAt(overlay, *ring[9]);
            const QColor expected = *r.ringActive ? activeColor() : axisColors()[1];
            EXPECT_TRUE(near(painted, expected)) << painted.name().toStdString() << " where "
                                                 << expected.name().toStdString() << " was expected";
        }
    }
}

// The view sharp, one product selected with the move tool: each row changes the model the way
// another part of the window does, and the screen must show the overlays of the model as it is
// now, not those of the last picture drawn.
TEST_F(OverlayTest, TheScreenFollowsTheModelWhileTheViewIsSharp) {
    const QUuid a = model->items()[0].id, b = model->items()[1].id;
    struct Row {
        const char* name;
        std::function<void(StudioModel&)> change;
        bool overlays;
    };
    const auto page = [this](ScenePage p) {
        // As the scene tree chooses a page: nothing selected, then the page.
        return [this, p](StudioModel& m) {
            m.setSelection(std::nullopt);
            m.setSelectedLight(std::nullopt);
            editor.setPage(p);
        };
    };
    const Row rows[] = {
        {"the Environment page", page(ScenePage::environment), false},
        {"the Camera page", page(ScenePage::camera), false},
        {"the other product chosen in the scene tree", [b](StudioModel& m) { m.setSelection(b); }, true},
        {"the rotate tool chosen in the gizmo bar", [this](StudioModel&) { editor.setGizmo(GizmoMode::rotate); }, true},
    };
    makeView({kW, kH});
    ASSERT_TRUE(nextPicture());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        model->setSelection(a);
        editor.setGizmo(GizmoMode::move);
        time.now += 0.36;
        ASSERT_TRUE(waitUntil(
            [&] { return view->frames().phase() == Phase::sharp && view->frames().shownPhase() == Phase::sharp; },
            120000));
        QTest::qWait(50);
        const QImage before = onScreen(*view);
        ASSERT_EQ(before.size(), QSize(kW, kH));
        ASSERT_GT(overlayPixels(before, view->frames().picture()), 100) << "the selection's overlays before the change";

        r.change(*model);
        QTest::qWait(100);
        const QImage after = onScreen(*view);
        EXPECT_TRUE(after == view->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "the screen shows other overlays than the model's";
        EXPECT_EQ(overlayPixels(after, view->frames().picture()) > 100, r.overlays);
        EXPECT_TRUE(after != before) << "the screen did not change";
    }
}

} // namespace
