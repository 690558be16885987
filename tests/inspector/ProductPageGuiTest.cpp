// The product page: its rows write the product through the model, each change one undo step, with
// typed values bounded as the rows say.
#include "InspectorTestSupport.h"

#include "uikit/ChoiceRow.h"
#include "uikit/InspectorSection.h"

#include <QComboBox>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// A test puts a model in the scene, selects it and syncs the panel, then types, drags or clicks in
// the page's widgets and reads the outcome from the model's last item. Widgets are found by object
// name, so a name used here has to match the one the page sets. Undo and redo go straight to the
// model and show how the edits were grouped into steps. Loads run in the background, so a step
// that starts one is waited for before the next check.
class ProductPageTest : public InspectorTest {
protected:
    // A failed ASSERT in here ends only this helper, and the calling test runs on. Called a second
    // time it adds another product, and item() then means the new one.
    void selectBox(const QUrl& url) {
        addAndWait(url);
        model->select({model->items().last().id}, false);
        panel->sync();
        ASSERT_EQ(page()->objectName(), QStringLiteral("productPage"));
    }
    // Looks the item up anew on each call, so it shows the latest edit; a test that needs an
    // earlier state has to copy it. The scene must hold at least one item.
    const SceneItem& item() const { return model->items().last(); }
    VectorRow* position() const { return find<VectorRow>(QStringLiteral("position")); }
};

} // namespace

TEST_F(ProductPageTest, TypedValuesAreBoundedAndBadTextChangesNothing) {
    selectBox(box("box.glb"));
    struct Case {
        const char* row;
        int axis; // -1: the scale row
        QString typed;
        float expected;
    };
    // The order matters to the checks after the loop. The last lift typed is 0.5, which the
    // bad-text loop expects to find as "0.50", and the last change of all takes the scale from
    // 0.01 to 100, which is the step undone below.
    const Case cases[] = {
        {"lift below the floor", 1, QStringLiteral("-2"), 0}, {"lift above the ceiling", 1, QStringLiteral("250"), 100},
        {"lift in range", 1, QStringLiteral("0.5"), 0.5f},    {"x has no bound", 0, QStringLiteral("-40"), -40},
        {"z has no bound", 2, QStringLiteral("1234"), 1234},  {"scale zero", -1, QStringLiteral("0"), 0.01f},
        {"scale too large", -1, QStringLiteral("500"), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        if (c.axis < 0) {
            type(find<NumberRow>(QStringLiteral("scale"))->number(), c.typed);
            EXPECT_FLOAT_EQ(item().scale, c.expected);
        } else {
            type(position()->field(c.axis), c.typed);
            EXPECT_FLOAT_EQ((std::array{item().position.x, item().position.y, item().position.z})[size_t(c.axis)],
                            c.expected);
        }
    }
    // Text that is no number, or no text at all, leaves the value and the history alone.
    const SceneItem before = item();
    const bool couldUndo = model->undoHistory().canUndo();
    // One step back and forward again records what the last real edit started from. If bad text
    // added a step of its own, the final undo would land on `before` and not on `undone`.
    model->undo();
    const SceneItem undone = item();
    model->redo();
    for (const QString& text : {QStringLiteral("nan"), QStringLiteral("abc"), QString(), QStringLiteral("inf")}) {
        SCOPED_TRACE(text.toStdString());
        type(position()->field(1), text);
        type(find<NumberRow>(QStringLiteral("scale"))->number(), text);
        EXPECT_EQ(item(), before);
        // The field drops the bad text as well and shows the stored 0.5 again, with two decimals.
        EXPECT_EQ(position()->field(1)->field()->text(), QStringLiteral("0.50"));
    }
    EXPECT_EQ(model->undoHistory().canUndo(), couldUndo);
    model->undo();
    EXPECT_EQ(item(), undone);
}

TEST_F(ProductPageTest, ADragIsOneUndoStepAndRowsFollowIt) {
    selectBox(box("box.glb"));
    auto* scale = find<NumberRow>(QStringLiteral("scale"));
    // 0.01 per 4 points: five moves of 8 points end at 1.10.
    drag(scale->label(), 5, 8);
    EXPECT_NEAR(item().scale, 1.10f, 1e-5);
    EXPECT_EQ(scale->number()->field()->text(), QStringLiteral("1.100"));
    // Far to the left stops at the row's lower bound.
    drag(find<NumberRow>(QStringLiteral("scale"))->label(), 4, -2000);
    // Four moves of -2000 points ask for -8000 / 4 * 0.01 = -20, which would take 1.10 far below
    // zero, so the bound decides the result.
    EXPECT_FLOAT_EQ(item().scale, 0.01f);
    // Each undo takes back a whole drag, however many moves it had: first to 1.10, then to the 1.0
    // the product was added with.
    model->undo();
    EXPECT_NEAR(item().scale, 1.10f, 1e-5);
    model->undo();
    EXPECT_EQ(item().scale, 1.0f);

    // Rotation: only Y takes input; X and Z show 0.
    auto* rotation = find<VectorRow>(QStringLiteral("rotation"));
    EXPECT_FALSE(rotation->field(0)->isEnabled());
    EXPECT_FALSE(rotation->field(2)->isEnabled());
    // 360 is kept as typed and not wrapped to 0, which is what gives the reset button something to
    // do.
    type(rotation->field(1), QStringLiteral("360"));
    EXPECT_EQ(item().rotation, 360.0f);
    EXPECT_EQ(rotation->field(0)->field()->text(), QStringLiteral("0.0"));
    // A full turn is not zero: the page offers to reset it, as one step.
    click(find<QPushButton>(QStringLiteral("resetTurn")));
    EXPECT_EQ(item().rotation, 0.0f);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("resetTurn"))->isEnabled());
    model->undo();
    EXPECT_EQ(item().rotation, 360.0f);
}

TEST_F(ProductPageTest, DropToFloorIsOfferedOnlyAboveTheFloor) {
    selectBox(box("box.glb"));
    // A product just added stands at lift 0, so there is nothing to drop.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("dropToFloor"))->isEnabled());
    // Lifted by less than the field shows, as a drag in the view can leave it.
    model->edit(item().id, [](SceneItem& i) { i.position.y = 0.001f; });
    // Closes the edit made directly on the model, so that the click below is a change of its own.
    model->endEdit();
    EXPECT_EQ(position()->field(1)->field()->text(), QStringLiteral("0.00"));
    // The button goes by the stored lift: 0.001 reads "0.00" in the field and still counts as
    // above the floor.
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("dropToFloor"))->isEnabled());
    click(find<QPushButton>(QStringLiteral("dropToFloor")));
    EXPECT_EQ(item().position.y, 0.0f);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("dropToFloor"))->isEnabled());
}

TEST_F(ProductPageTest, VariantsAreChosenFromTheFilesOwnList) {
    selectBox(box("plain.glb"));
    // A file without variants gets no row at all, not an empty menu.
    EXPECT_EQ(find<QWidget>(QStringLiteral("variant")), nullptr);

    selectBox(fileURL(writeVariantsGLB(dir() / "variants.glb")));
    auto* look = find<ChoiceRow<QString>>(QStringLiteral("variant"));
    ASSERT_NE(look, nullptr);
    QComboBox* menu = look->menu();
    // "Default" comes first, ahead of the names from the file, so index 2 is the file's second
    // variant.
    ASSERT_EQ(menu->count(), 3);
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Default"));
    EXPECT_EQ(menu->itemText(2), QStringLiteral("Blue"));
    // QComboBox sends activated only for a user's choice, so the test emits it itself. The emit
    // does not move the menu's index; the index of 2 checked below has to come from the page
    // following the item.
    Q_EMIT menu->activated(2);
    EXPECT_EQ(item().variant, QStringLiteral("Blue"));
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    // Looked up again after the load, so the check does not depend on a widget from before it.
    look = find<ChoiceRow<QString>>(QStringLiteral("variant"));
    EXPECT_EQ(look->menu()->currentIndex(), 2);
    Q_EMIT look->menu()->activated(0);
    // "Default" is stored as no variant, not as a name.
    EXPECT_EQ(item().variant, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
}

TEST_F(ProductPageTest, DuplicateAndDeleteActOnTheProduct) {
    selectBox(box("box.glb"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("duplicate"))->text(), QStringLiteral("Duplicate Ctrl+D"));
    click(find<QPushButton>(QStringLiteral("duplicate")));
    ASSERT_EQ(model->items().size(), 2);
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    click(find<QPushButton>(QStringLiteral("delete")));
    EXPECT_EQ(model->items().size(), 1);
    panel->sync();
    // With the product deleted, the panel goes back to the page of the scene's surroundings even
    // though another item remains.
    EXPECT_EQ(page()->objectName(), QStringLiteral("environmentPage"));
}
