// The light page: its rows by kind, the bounds of each, and one undo step per change or drag.
#include "InspectorTestSupport.h"

#include "uikit/ChoiceRow.h"
#include "uikit/ColorRow.h"
#include "uikit/SegmentedControl.h"
#include "uikit/ToggleRow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Drives the light page through its own widgets and checks the outcome in the model. A test adds a
// light, finds rows by object name, acts on them and reads the result back with light(). find()
// syncs the panel before it looks, so a new lookup after a change of kind sees the rows of that
// kind, while a pointer kept from before may no longer belong to the page.
class LightPageTest : public InspectorTest {
protected:
    void addLight(StudioLight::Kind kind) {
        model->addLight(kind);
        panel->sync();
        ASSERT_EQ(page()->objectName(), QStringLiteral("lightPage"));
    }
    // Needs a selected light, because the value is dereferenced at once. The result is a copy, so
    // one taken before an edit still holds the old values afterwards.
    StudioLight light() const { return *model->selectedLightValue(); }
    void pickType(StudioLight::Kind kind) {
        auto* type = find<SegmentRow<StudioLight::Kind>>(QStringLiteral("type"));
        ASSERT_NE(type, nullptr);
        Q_EMIT type->segments()->picked(int(kind));
        panel->sync();
    }
};

} // namespace

TEST_F(LightPageTest, RowsFollowTheKind) {
    addLight(StudioLight::Kind::spot);
    struct Case {
        StudioLight::Kind kind;
        QStringList present;
        QStringList absent;
        float strengthTop;
        QString unit;
    };
    // The light starts as a spot, so listing area first makes each pick a real change of kind.
    const Case cases[] = {
        {StudioLight::Kind::area,
         {"width", "height", "aimTurn", "aimTilt", "aimAtProducts"},
         {"size", "cone", "edgeSoftness"},
         30,
         "nt"},
        {StudioLight::Kind::spot, {"size", "cone", "edgeSoftness", "aimTurn", "aimAtProducts"}, {"width"}, 60, "cd"},
        {StudioLight::Kind::point, {"size"}, {"cone", "aimTurn", "aimTilt", "aimAtProducts", "width"}, 30, "cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        pickType(c.kind);
        ASSERT_EQ(light().kind, c.kind);
        for (const QString& name : c.present) EXPECT_NE(find<QWidget>(name), nullptr) << name.toStdString();
        for (const QString& name : c.absent) EXPECT_EQ(find<QWidget>(name), nullptr) << name.toStdString();
        auto* strength = find<SliderRow>(QStringLiteral("strength"));
        EXPECT_EQ(strength->number()->unitLabel()->text(), c.unit);
        // The slider at its end stands for the top of the range.
        strength->slider()->setValue(strength->slider()->minimum());
        // Going to the minimum first matters: QSlider emits valueChanged when the value differs
        // from the old one, so a slider already at its maximum would write nothing here.
        strength->slider()->setValue(strength->slider()->maximum());
        panel->sync();
        EXPECT_FLOAT_EQ(light().strength, c.strengthTop);
    }
}

TEST_F(LightPageTest, TypeChangeGivesAnAreaLightAUsableSize) {
    addLight(StudioLight::Kind::spot);
    // A size of 0.1 becomes 1 when the spot turns into an area light, while 0.2 and 0.5 are kept.
    // Each round returns to spot first, because the area page has no size row to type into.
    for (const auto& [size, expected] : {std::pair{0.1f, 1.0f}, std::pair{0.2f, 0.2f}, std::pair{0.5f, 0.5f}}) {
        pickType(StudioLight::Kind::spot);
        type(find<SliderRow>(QStringLiteral("size"))->number(), QString::number(size));
        pickType(StudioLight::Kind::area);
        EXPECT_FLOAT_EQ(light().size, expected);
    }
    // Back to a spot above 1 m keeps the size: the slider stands at its end, the field tells it.
    type(find<NumberRow>(QStringLiteral("width"))->number(), QStringLiteral("3"));
    pickType(StudioLight::Kind::point);
    EXPECT_FLOAT_EQ(light().size, 3);
    auto* size = find<SliderRow>(QStringLiteral("size"));
    EXPECT_EQ(size->slider()->value(), size->slider()->maximum());
    EXPECT_EQ(size->number()->field()->text(), QStringLiteral("3.00"));
}

TEST_F(LightPageTest, AreaHeightWritesTheAspect) {
    addLight(StudioLight::Kind::area);
    type(find<NumberRow>(QStringLiteral("width"))->number(), QStringLiteral("2"));
    model->editLight(light().id, [](StudioLight& l) { l.aspect = 0.5f; });
    model->endEdit();
    EXPECT_EQ(find<NumberRow>(QStringLiteral("height"))->number()->field()->text(), QStringLiteral("1.00"));
    type(find<NumberRow>(QStringLiteral("height"))->number(), QStringLiteral("3"));
    // The height is the size times the aspect: 2 × 0.5 reads 1.00 above, and typing 3 stores 3 / 2
    // = 1.5 while the width stays 2.
    EXPECT_FLOAT_EQ(light().aspect, 1.5f);
    EXPECT_FLOAT_EQ(light().size, 2);
}

TEST_F(LightPageTest, BoundsOfTypedValues) {
    addLight(StudioLight::Kind::spot);
    struct Case {
        const char* what;
        std::function<void()> act;
        std::function<float()> read;
        float expected;
    };
    auto* position = find<VectorRow>(QStringLiteral("position"));
    // Typed values outside a range are moved to its nearest end, not refused: a tilt of -120 gives
    // -89 and a height of 400 gives 100. The turn wraps instead, so 725 - 2 × 360 leaves 5. Field
    // 1 of the position is the height and has bounds; field 0 is x and takes -300 as typed.
    const Case cases[] = {
        {"tilt below", [&] { type(find<NumberRow>(QStringLiteral("aimTilt"))->number(), QStringLiteral("-120")); },
         [&] { return light().aimTilt; }, -89},
        {"tilt above", [&] { type(find<NumberRow>(QStringLiteral("aimTilt"))->number(), QStringLiteral("95")); },
         [&] { return light().aimTilt; }, 89},
        {"turn any, as the same direction within one turn",
         [&] { type(find<NumberRow>(QStringLiteral("aimTurn"))->number(), QStringLiteral("725")); },
         [&] { return light().aimTurn; }, 5},
        {"height below", [&] { type(position->field(1), QStringLiteral("0")); }, [&] { return light().position.y; },
         0.05f},
        {"height above", [&] { type(position->field(1), QStringLiteral("400")); }, [&] { return light().position.y; },
         100},
        {"x any", [&] { type(position->field(0), QStringLiteral("-300")); }, [&] { return light().position.x; }, -300},
        {"negative strength",
         [&] { type(find<SliderRow>(QStringLiteral("strength"))->number(), QStringLiteral("-5")); },
         [&] { return light().strength; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_FLOAT_EQ(c.read(), c.expected);
    }
    // Dragging the size to nothing leaves the model's smallest light.
    drag(find<SliderRow>(QStringLiteral("size"))->label(), 3, -400);
    EXPECT_FLOAT_EQ(light().size, 0.01f);
}

TEST_F(LightPageTest, EachDragAndClickIsOneUndoStep) {
    addLight(StudioLight::Kind::spot);
    const StudioLight start = light();
    drag(find<SliderRow>(QStringLiteral("cone"))->label(), 6, 10);
    EXPECT_GT(light().coneDeg, start.coneDeg);
    click(find<ToggleRow>(QStringLiteral("castsShadows"))->checkbox());
    EXPECT_FALSE(light().castShadow);
    find<ColorRow>(QStringLiteral("colour"))->pick(QColor::fromRgbF(1, 0.5, 0.25));
    panel->sync();
    // The picked green of 0.5 is stored as it is, with no conversion from sRGB to linear. The
    // tolerance covers QColor, which keeps each channel in 16 bits.
    EXPECT_NEAR(light().color.y, 0.5f, 1e-4);

    // The undos run backwards through colour, shadow and cone. The last one must restore the whole
    // light, so a second step left by the six-move drag would show here.
    model->undo();
    EXPECT_EQ(light().color, start.color);
    EXPECT_FALSE(light().castShadow);
    model->undo();
    EXPECT_TRUE(light().castShadow);
    EXPECT_GT(light().coneDeg, start.coneDeg);
    model->undo();
    EXPECT_EQ(light(), start);
}

TEST_F(LightPageTest, DeleteLeavesForTheScenePage) {
    addLight(StudioLight::Kind::point);
    click(find<QPushButton>(QStringLiteral("duplicate")));
    EXPECT_EQ(model->lights().size(), 2);
    click(find<QPushButton>(QStringLiteral("delete")));
    EXPECT_EQ(model->lights().size(), 1);
    // One light is still there, yet the page shown is not a light page: deleting does not pass the
    // selection on to the remaining light.
    EXPECT_EQ(page()->objectName(), QStringLiteral("environmentPage"));
}
