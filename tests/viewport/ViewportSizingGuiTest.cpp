// The live view's drawable on screens of scale factor 1 and 2 (the test's environment describes
// the two screens to the offscreen platform, see TwoScreens.json): how many pixels the picture
// has for a view size, and that the picture always covers the whole view, also when its size is
// capped below the view's own pixels; a move to a screen of another scale factor resizes it.
#include "ViewportTestSupport.h"
#include "viewport/DrawableSize.h"

#include <QScreen>
#include <QWindow>

using namespace kestrava;
using namespace kestrava::test;

namespace {

const QColor kClear = QColor::fromRgbF(0.12f, 0.12f, 0.13f);

// The share of a 16 × 16 grid of points over the view where its picture shows (not the clear
// colour around it).
double coverage(QWidget& view) {
    const QImage shot = view.grab().toImage();
    int covered = 0;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const QColor c = shot.pixelColor((2 * i + 1) * shot.width() / 32, (2 * j + 1) * shot.height() / 32);
            if (std::abs(c.red() - kClear.red()) + std::abs(c.green() - kClear.green()) +
                    std::abs(c.blue() - kClear.blue()) >
                6)
                ++covered;
        }
    return covered / 256.0;
}

// Puts the view's window on the screen of scale factor `scale`.
void moveToScreen(QWidget& view, double scale) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->devicePixelRatio() == scale) {
            view.windowHandle()->setScreen(screen);
            QCoreApplication::processEvents();
            return;
        }
    FAIL() << "no screen of scale " << scale << ": the test's environment names two screens";
}

TEST(DrawableSize, CappedEvenlyAndNeverBelowSixteenPixels) {
    struct Row {
        QSizeF points;
        double scale;
        std::optional<QSize> pixels;
    };
    const Row rows[] = {
        {{1000, 600}, 2, QSize(2000, 1200)},
        {{1600, 1000}, 2, QSize(2600, 1625)},
        {{2560, 1440}, 2, QSize(2600, 1463)}, // a maximised 5K view
        {{1920, 1080}, 2, QSize(2600, 1463)}, // a maximised 4K view
        {{3000, 1000}, 1, QSize(2600, 867)},
        {{800, 500}, 1, QSize(800, 500)},
        {{7, 200}, 2, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(drawableSize(r.points, r.scale), r.pixels) << r.points.width() << " × " << r.points.height() << " @ "
                                                             << r.scale;
    EXPECT_EQ(maxDrawablePixels, 2600);
    // While a drag moves the scene the picture has at most 0.4 megapixels, in the view's shape.
    EXPECT_EQ(draftSize({1280, 800}), QSize(800, 500));
    EXPECT_EQ(draftSize({2600, 1625}), QSize(800, 500));
    EXPECT_EQ(draftSize({800, 500}), QSize(800, 500));
}

// The picture fills the view whatever its size and scale: a drawable capped at 2600 pixels is
// scaled up to the view, so rays, overlays and clicks, which use the whole view, match it.
TEST_F(ViewportTest, ThePictureCoversTheViewOnEveryScreen) {
    struct Row {
        double scale;
        QSize points;
        QSize pixels;
    };
    const Row rows[] = {
        {1, {800, 500}, {800, 500}},
        {1, {3000, 1000}, {2600, 867}},
        {2, {1000, 600}, {2000, 1200}},
        {2, {1600, 1000}, {2600, 1625}},
    };
    makeView({320, 200});
    addAndWait(fileURL(asset("models/Box.glb")));
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.points.width() << " × " << r.points.height() << " at scale " << r.scale);
        moveToScreen(*view, r.scale);
        ASSERT_EQ(view->devicePixelRatioF(), r.scale);
        view->resize(r.points);
        ASSERT_TRUE(nextPicture());
        EXPECT_EQ(model->rendererHost().viewportPixels(), r.pixels);
        EXPECT_EQ(view->frames().picture().size(), r.pixels);
        EXPECT_EQ(coverage(*view), 1.0);
    }
}

// Moving to a screen of another scale factor keeps the view's points and changes its pixels.
TEST_F(ViewportTest, AMoveToAScreenOfAnotherScaleResizesTheDrawable) {
    makeView({400, 250});
    addAndWait(fileURL(asset("models/Box.glb")));
    moveToScreen(*view, 1);
    ASSERT_TRUE(nextPicture());
    ASSERT_EQ(model->rendererHost().viewportPixels(), QSize(400, 250));
    moveToScreen(*view, 2);
    EXPECT_EQ(model->rendererHost().viewportPixels(), QSize(800, 500));
    ASSERT_TRUE(nextPicture());
    EXPECT_EQ(view->frames().picture().size(), QSize(800, 500));
    moveToScreen(*view, 1);
    EXPECT_EQ(model->rendererHost().viewportPixels(), QSize(400, 250));
}

} // namespace
