// The checkboxes of the editor's dark panels can be seen: drawn on their own panels in the window,
// a box's edge stands out from the panel around it as far as a control's outline must (a contrast
// of 3 by the WCAG formula), ticked or not, and a ticked box's check stands out from the box.
#include "AppTestSupport.h"

#include "inspector/InspectorPanel.h"
#include "output/RenderDialog.h"

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using namespace kestrava;
using namespace kestrava::test;

namespace {

double luminance(QRgb c) {
    const auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The luminances of the pixels of `picture` on the edge of `rect`, leaving out `corner` pixels at
// each end of a side (a rounded box's corners blend into what is around them).
std::vector<double> ring(const QImage& picture, const QRect& rect, int corner) {
    std::vector<double> out;
    for (int x = rect.left() + corner; x <= rect.right() - corner; ++x)
        for (int y : {rect.top(), rect.bottom()}) out.push_back(luminance(picture.pixel(x, y)));
    for (int y = rect.top() + corner; y <= rect.bottom() - corner; ++y)
        for (int x : {rect.left(), rect.right()}) out.push_back(luminance(picture.pixel(x, y)));
    return out;
}

struct BoxColours {
    double panel = 0; // around the box
    double edge = 0;  // along its edge
    double fill = 0;  // inside it
    double mark = 0;  // the inside's pixel farthest from the fill: the check, when there is one
};

// The colours of `box`'s box as its window draws it over its panel.
BoxColours coloursOf(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    constexpr int around = 3;
    QWidget* window = box->window();
    const QRect grabbed(box->mapTo(window, indicator.topLeft()) - QPoint(around, around),
                        indicator.size() + QSize(2 * around, 2 * around));
    const QImage picture = window->grab(grabbed).toImage().scaled(grabbed.size());
    const QRect inBox = QRect(QPoint(around, around), indicator.size());
    BoxColours c;
    c.panel = median(ring(picture, picture.rect(), 0));
    c.edge = median(ring(picture, inBox, 3));
    std::vector<double> inside;
    for (int y = inBox.top() + 2; y <= inBox.bottom() - 2; ++y)
        for (int x = inBox.left() + 2; x <= inBox.right() - 2; ++x) inside.push_back(luminance(picture.pixel(x, y)));
    c.fill = median(inside);
    for (double l : inside)
        if (contrast(l, c.fill) > contrast(c.mark, c.fill)) c.mark = l;
    return c;
}

} // namespace

TEST(CheckBoxes, TheirBoxesStandOutFromTheDarkPanels) {
    LaunchedApp app({QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb")});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.model().renderer() && !app.model().rendererHost().loading(); }, 120000));
    app.window->resize(1280, 720);
    auto* inspector = app.window->findChild<InspectorPanel*>(QStringLiteral("inspector"));
    ASSERT_TRUE(inspector);
    app.model().select({}, false);
    inspector->sync();
    ASSERT_EQ(inspector->page()->objectName(), "environmentPage");
    app.command("render")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.window->findChild<RenderDialog*>(); }, 5000));
    auto* dialog = app.window->findChild<RenderDialog*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000));

    struct Row {
        const char* name;
        // Sets the checkbox as asked and gives it, in view on its panel.
        std::function<QCheckBox*(bool)> box;
    };
    const Row rows[] = {
        {"Show sky, on the inspector's environment page",
         [&](bool on) -> QCheckBox* {
             app.model().look().set(&ShotLook::skyBehind, on);
             inspector->sync();
             QWidget* row = inspector->page()->findChild<QWidget*>(QStringLiteral("showSky"));
             QCheckBox* box = row ? row->findChild<QCheckBox*>() : nullptr;
             if (box) inspector->ensureWidgetVisible(box);
             return box;
         }},
        {"ID masks, in the render dialog",
         [&](bool on) {
             auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("idMasks"));
             if (box) box->setChecked(on);
             return box;
         }},
        {"Light layers, in the render dialog",
         [&](bool on) {
             auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("lightLayers"));
             if (box) box->setChecked(on);
             return box;
         }},
    };
    for (const Row& r : rows)
        for (const bool on : {false, true}) {
            SCOPED_TRACE(::testing::Message() << r.name << (on ? ", ticked" : ", not ticked"));
            QCheckBox* box = r.box(on);
            ASSERT_TRUE(box);
            QCoreApplication::processEvents();
            ASSERT_TRUE(box->isVisible());
            ASSERT_EQ(box->isChecked(), on);
            const BoxColours c = coloursOf(box);
            EXPECT_GE(contrast(c.edge, c.panel), 3.0) << "edge " << c.edge << " on the panel's " << c.panel;
            if (on) {
                EXPECT_GE(contrast(c.mark, c.fill), 3.0) << "check " << c.mark << " on the box's " << c.fill;
            }
        }
    dialog->close();
    app.answer = DiscardAnswer::dontSave;
}
