// The group page: products moved, turned and scaled together, one undo step per gesture, and the
// list of the selected products.
#include "InspectorTestSupport.h"

#include <QToolButton>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Gestures on the group are typed or dragged in the page and then read from the individual
// products. The turn and scale fields are relative: they go back to 0 and 1 after each gesture,
// and the result stays in the products.
class GroupPageTest : public InspectorTest {
protected:
    // Two boxes one metre either side of the origin, both selected.
    void selectPair() {
        addAndWait(box("left.glb"));
        addAndWait(box("right.glb"));
        model->edit(model->items()[0].id, [](SceneItem& i) { i.position = {-1, 0, 0}; });
        model->edit(model->items()[1].id, [](SceneItem& i) { i.position = {1, 0, 0}; });
        // Closes the placement as an edit of its own, so that an undo in a test does not reach
        // back into it.
        model->endEdit();
        model->selectAll();
        panel->sync();
        ASSERT_EQ(page()->objectName(), QStringLiteral("groupPage"));
    }
    // Index 0 is the left box and 1 the right one, in the order they were added. The reference
    // points into the model's list, so take it afresh after a change.
    const SceneItem& at(int i) const { return model->items()[i]; }
};

} // namespace

TEST_F(GroupPageTest, TypedTurnsAddUpAndTheFieldReadsZeroAgain) {
    selectPair();
    for (int i = 0; i < 2; ++i) {
        type(find<NumberRow>(QStringLiteral("turn"))->number(), QStringLiteral("45"));
        EXPECT_EQ(find<NumberRow>(QStringLiteral("turn"))->number()->field()->text(), QStringLiteral("0.0"));
    }
    EXPECT_NEAR(at(0).rotation, 90, 1e-4);
    // The pair turns about its middle, the origin: after 90 degrees the box from x = -1 is at z =
    // 1 and the one from x = 1 at z = -1.
    EXPECT_NEAR(at(0).position.z, 1, 1e-5);
    EXPECT_NEAR(at(1).position.z, -1, 1e-5);
    model->undo();
    // Each typed turn is a step, so one undo takes back the second 45 and leaves the first.
    EXPECT_NEAR(at(0).rotation, 45, 1e-4);

    click(find<QPushButton>(QStringLiteral("turn90")));
    EXPECT_NEAR(at(0).rotation, 135, 1e-4);
}

TEST_F(GroupPageTest, ScaleAndPositionAreBounded) {
    selectPair();
    type(find<NumberRow>(QStringLiteral("scale"))->number(), QStringLiteral("2"));
    // The distance from the middle scales along with the products, so x goes from -1 to -2.
    EXPECT_NEAR(at(0).position.x, -2, 1e-5);
    EXPECT_FLOAT_EQ(at(1).scale, 2);
    EXPECT_EQ(find<NumberRow>(QStringLiteral("scale"))->number()->field()->text(), QStringLiteral("1.000"));
    // The limits of 0.05 and 20 apply to the factor of one gesture and not to the scale a product
    // ends up with.
    type(find<NumberRow>(QStringLiteral("scale"))->number(), QStringLiteral("0"));
    EXPECT_FLOAT_EQ(at(1).scale, 0.1f); // 2 × 0.05
    type(find<NumberRow>(QStringLiteral("scale"))->number(), QStringLiteral("90"));
    EXPECT_FLOAT_EQ(at(1).scale, 2.0f); // 0.1 × 20

    type(find<VectorRow>(QStringLiteral("position"))->field(1), QStringLiteral("-3"));
    // A height below the floor is held at 0.
    EXPECT_EQ(at(0).position.y, 0);
    type(find<VectorRow>(QStringLiteral("position"))->field(1), QStringLiteral("0.5"));
    EXPECT_FLOAT_EQ(at(0).position.y, 0.5f);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("dropToFloor"))->isEnabled());
}

TEST_F(GroupPageTest, ADragOfTheTurnIsOneStep) {
    selectPair();
    // A copy of the whole list, so the comparison at the end covers positions as well as
    // rotations.
    const QList<SceneItem> before = model->items();
    drag(find<NumberRow>(QStringLiteral("turn"))->label(), 5, 12);
    EXPECT_NE(at(0).rotation, 0);
    // The group's own turn is back at zero once the drag has been released.
    EXPECT_EQ(model->groupTurn(), 0);
    model->undo();
    EXPECT_EQ(model->items(), before);
}

TEST_F(GroupPageTest, MembersAreTakenOutOrEditedAlone) {
    selectPair();
    addAndWait(box("third.glb"));
    // Brings the third box into the selection together with the pair.
    model->selectAll();
    panel->sync();
    QList<QWidget*> members = page()->findChildren<QWidget*>(QStringLiteral("member"));
    ASSERT_EQ(members.size(), 3);
    EXPECT_EQ(members[0]->toolTip(), QStringLiteral("Click to edit left alone"));
    click(members[2]->findChild<QToolButton*>(QStringLiteral("takeOut")));
    EXPECT_EQ(model->selectedIDs().size(), 2);
    EXPECT_EQ(page()->findChildren<QWidget*>(QStringLiteral("member")).size(), 2);

    // Fetched again, because taking a product out changed the list of rows.
    members = page()->findChildren<QWidget*>(QStringLiteral("member"));
    QTest::mouseClick(members[1], Qt::LeftButton);
    panel->sync();
    EXPECT_EQ(page()->objectName(), QStringLiteral("productPage"));
    // Rows follow the order of the scene, so the second row belongs to the second product.
    EXPECT_EQ(model->selection(), at(1).id);
    EXPECT_EQ(model->selectedIDs().size(), 1);
}
