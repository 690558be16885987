// The camera page: focal length with its presets and field of view, exposure, and the shots.
#include "InspectorTestSupport.h"

#include "uikit/ElidedLabel.h"
#include "uikit/InfoRow.h"

#include <QLabel>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Camera changes are made through the widgets of the page and read back from the model. A test may
// add and select products first, but it has to clear the selection before openCamera(), since a
// selected product takes the panel over from the camera page.
class CameraPageTest : public InspectorTest {
protected:
    void openCamera() {
        editor.setPage(ScenePage::camera);
        panel->sync();
        ASSERT_EQ(page()->objectName(), QStringLiteral("cameraPage"));
    }
};

} // namespace

TEST_F(CameraPageTest, FocalLengthPresetsAndFieldOfView) {
    openCamera();
    // The angles follow from a frame 24 mm high: 2 · atan(12 / focal). So 12 mm gives 2 · 45° =
    // 90.0° and 24 mm gives 2 · 26.57° = 53.1°.
    const std::pair<const char*, const char*> views[] = {{"12", "90.0° vertical"}, {"24", "53.1° vertical"},
                                                         {"35", "37.8° vertical"}, {"50", "27.0° vertical"},
                                                         {"85", "16.1° vertical"}, {"300", "4.6° vertical"}};
    for (const auto& [focal, view] : views) {
        SCOPED_TRACE(focal);
        type(find<NumberRow>(QStringLiteral("focalLength"))->number(), QString::fromLatin1(focal));
        EXPECT_EQ(model->focal(), QString::fromLatin1(focal).toFloat());
        EXPECT_EQ(find<InfoRow>(QStringLiteral("fieldOfView"))->value(), QString::fromUtf8(view));
    }
    // Values outside the range go to its nearer end, the same 12 and 300 that end the table above.
    for (const auto& [typed, expected] : {std::pair{"5", 12.0f}, std::pair{"1000", 300.0f}}) {
        type(find<NumberRow>(QStringLiteral("focalLength"))->number(), QString::fromLatin1(typed));
        EXPECT_EQ(model->focal(), expected);
    }
    // The loop above left 300 mm, so even the first preset has a change to make.
    for (int preset : {24, 35, 50, 85}) {
        auto* button = find<QPushButton>(QStringLiteral("focal%1").arg(preset));
        EXPECT_EQ(button->text(), QString::number(preset));
        click(button);
        EXPECT_EQ(model->focal(), float(preset));
    }
    auto* exposure = find<SliderRow>(QStringLiteral("exposure"));
    // Asking the slider for its own minimum keeps its integer scale out of the test; that end
    // stands for an exposure of 0.2.
    exposure->slider()->setValue(exposure->slider()->minimum());
    EXPECT_FLOAT_EQ(model->look().value().exposure, 0.2f);
    // Typing, presets and the slider have all changed the camera by now, and none of it may be
    // undoable.
    EXPECT_FALSE(model->undoHistory().canUndo());
}

TEST_F(CameraPageTest, ShotsAreListedAndTheCurrentOneMarked) {
    addAndWait(box("box.glb"));
    model->select({}, false);
    openCamera();
    EXPECT_NE(find<QLabel>(QStringLiteral("hint")), nullptr);
    // The two shots get different focal lengths, so that the last check can tell which of them was
    // applied.
    click(find<QPushButton>(QStringLiteral("focal35")));
    click(find<QPushButton>(QStringLiteral("saveShot")));
    click(find<QPushButton>(QStringLiteral("focal85")));
    click(find<QPushButton>(QStringLiteral("saveShot")));
    QList<QWidget*> rows = page()->findChildren<QWidget*>(QStringLiteral("shotRow"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>(QStringLiteral("shotName"))->text(), QStringLiteral("1 · Shot"));
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("shotFocal"))->text(), QStringLiteral("35 mm"));
    EXPECT_FALSE(rows[0]->property("current").toBool());
    // Saving a shot makes it the current one, so the mark is on the later row.
    EXPECT_TRUE(rows[1]->property("current").toBool());

    QTest::mouseClick(rows[0], Qt::LeftButton);
    panel->sync();
    // The rows are fetched again because the sync may have replaced the widgets the old pointers
    // name.
    rows = page()->findChildren<QWidget*>(QStringLiteral("shotRow"));
    EXPECT_TRUE(rows[0]->property("current").toBool());
    EXPECT_FALSE(rows[1]->property("current").toBool());
    // The lens stood at 85 after the second save, so 35 shows that the click applied the shot and
    // did not just move the mark.
    EXPECT_FLOAT_EQ(model->focal(), 35);
}
