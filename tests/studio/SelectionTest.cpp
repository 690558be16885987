// Selecting products one by one or as a group, the pivot and ring drawn around them, and moving,
// turning and scaling a group in one undo step.
#include "StudioTestSupport.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

class SelectionTest : public StudioTest {
protected:
    // Three products of the given widths at the given x, without a renderer.
    QList<QUuid> place(const QList<std::pair<float, float>>& widthsAndX) {
        QList<SceneItem> items;
        for (const auto& [width, x] : widthsAndX) {
            SceneItem item;
            item.url = QUrl::fromLocalFile("/p/" + QString::number(items.size()) + ".glb");
            item.info = {{}, {-width / 2, 0, -0.05f}, {width / 2, 1, 0.05f}};
            item.position = {x, 0, 0};
            items.append(item);
        }
        model->setItems(items);
        QList<QUuid> ids;
        for (const SceneItem& item : items) ids.append(item.id);
        return ids;
    }
};

} // namespace

TEST_F(SelectionTest, TogglingSelectingAndThePrimary) {
    makeModel();
    StudioModel& m = *model;
    const QList<QUuid> ids = place({{1, 0}, {1, 2}, {1, 4}});
    const QUuid a = ids[0], b = ids[1], c = ids[2];

    m.select({a, c, b}, false); // primary: the last named
    EXPECT_EQ(m.selection(), b);
    m.toggleSelection(b); // off goes the primary: the last remaining in list order takes over
    EXPECT_EQ(m.selection(), c);
    EXPECT_EQ(m.selectedIDs(), (QSet<QUuid>{a, c}));
    m.toggleSelection(b);
    EXPECT_EQ(m.selection(), b);
    EXPECT_EQ(m.selectedIndices(), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(m.isGroupSelection());

    m.select({}, true);
    EXPECT_EQ(m.selectedIDs().size(), 3);
    EXPECT_EQ(m.selection(), b);
    m.makePrimary(a);
    EXPECT_EQ(m.selection(), a);
    EXPECT_EQ(m.selectedIDs().size(), 3);
    m.select({}, false);
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_FALSE(m.selection());

    m.select({a}, false);
    m.toggleSelection(a);
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_FALSE(m.selection());

    m.selectAll();
    EXPECT_EQ(m.selection(), c);
    m.setItems({});
    m.selectAll();
    EXPECT_TRUE(m.selectedIDs().isEmpty());
    EXPECT_FALSE(m.selection());
}

TEST_F(SelectionTest, PivotAndRing) {
    makeModel();
    StudioModel& m = *model;
    const QList<QUuid> ids = place({{0.1f, 0}, {1, 2}, {2, 4}});
    EXPECT_EQ(m.selectionRingRadius(), 0.55f); // nothing selected
    m.select({ids[0]}, false);
    EXPECT_EQ(m.selectionRingRadius(), 0.15f); // 1.25 × 0.05 is below the least
    m.edit(ids[1], [](SceneItem& i) { i.position.y = 0.7f; });
    m.select({ids[1]}, false);
    EXPECT_EQ(m.selectionPivot(), float3(2, 0.7f, 0)); // a single product's own position
    EXPECT_EQ(m.selectionRingRadius(), 1.25f * 0.5f);
    // Without a renderer a group has no bounds to centre on.
    m.select({ids[1], ids[2]}, false);
    EXPECT_EQ(m.selectionPivot(), float3(0, 0, 0));
    EXPECT_NEAR(m.selectionRingRadius(), 1.1f * (4 + 1), 1e-5f);
}

TEST_F(SelectionTest, GroupPlacementTurnsScalesAndKeepsToTheFloor) {
    makeModel();
    StudioModel& m = *model;
    const QList<QUuid> ids = place({{1, 1}, {1, -1}});
    std::map<QUuid, StudioModel::Placement> starts{{ids[0], {{1, 0, 0}, 350, 1}}, {ids[1], {{-1, 0, 0}, -30, 1}}};

    m.placeGroup(starts, {0, 0, 0}, {0, 0, 0}, 20, 1);
    EXPECT_NEAR(m.items()[0].rotation, 10, 1e-4f);
    m.placeGroup(starts, {0, 0, 0}, {0, 0, 0}, 0, 1);
    EXPECT_EQ(m.items()[1].rotation, -30);
    m.placeGroup(starts, {0, 0, 0}, {0, 0, 0}, 90, 1);
    EXPECT_NEAR(m.items()[0].position.x, 0, 1e-6f);
    EXPECT_NEAR(m.items()[0].position.z, -1, 1e-6f);
    m.placeGroup(starts, {0, 0, 0}, {0, -5, 0}, 0, 1000);
    EXPECT_EQ(m.items()[0].scale, 100);
    EXPECT_EQ(m.items()[0].position.y, 0);
    m.endEdit();

    m.selectAll();
    m.setGroupScale(0.001f);
    EXPECT_EQ(m.groupFactor(), 0.01f);
    for (const SceneItem& item : m.items()) EXPECT_GE(item.scale, 0.01f);
    m.setGroupPosition({3, -2, 0});
    m.endGroupField();
    EXPECT_EQ(m.groupFactor(), 1);
    for (const SceneItem& item : m.items()) EXPECT_EQ(item.position.y, 0);

    // Two edits without endEdit between them are one undo step; endEdit alone changes nothing.
    const qint64 image = m.rendererHost().imageVersion();
    m.endEdit();
    EXPECT_EQ(m.rendererHost().imageVersion(), image);
}

// Typed far off, dragged past the edge, scaled past the controls or copied beside a product at the
// edge, a product stays within the studio's reach (10,000 km on each axis) and its scale within
// 0.01 to 100; a light likewise, its size and height no more than the reach.
TEST_F(SelectionTest, WhatTheStudioPlacesStaysWithinItsReach) {
    makeModel();
    StudioModel& m = *model;
    const QList<QUuid> ids = place({{1, 0}});
    m.edit(ids[0], [](SceneItem& item) {
        item.position = {3e30f, 5e20f, -3e30f};
        item.scale = 1e9f;
    });
    EXPECT_EQ(m.items()[0].position, float3(1e7f, 1e7f, -1e7f));
    EXPECT_EQ(m.items()[0].scale, 100);
    m.placeGroup({{ids[0], {{9e6f, 0, 0}, 0, 1}}}, {0, 0, 0}, {5e6f, 0, 0}, 0, 1);
    EXPECT_EQ(m.items()[0].position.x, 1e7f);
    m.edit(ids[0], [](SceneItem& item) { item.scale = 0; });
    EXPECT_EQ(m.items()[0].scale, 0.01f);
    m.endEdit();
    m.select({ids[0]}, false);
    m.duplicateSelected();
    ASSERT_EQ(m.items().size(), 2);
    EXPECT_EQ(m.items()[1].position.x, 1e7f);

    m.addLight(StudioLight::Kind::area);
    const QUuid light = m.lights().last().id;
    m.editLight(light, [](StudioLight& l) {
        l.position = {-1e30f, 1e30f, 0};
        l.size = 1e30f;
        l.aspect = 1e30f;
        l.strength = -3;
    });
    const StudioLight held = m.lights().last();
    EXPECT_EQ(held.position, float3(-1e7f, 1e7f, 0));
    EXPECT_EQ(held.size, 1e7f);
    EXPECT_EQ(held.size * held.aspect, 1e7f);
    EXPECT_EQ(held.strength, 0);
    m.endEdit();
}

TEST_F(SelectionTest, TurningTypedTwiceEndsAtTheSecondValue) {
    makeModel();
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"));
    StudioModel& m = *model;
    m.selectAll();
    m.setGroupTurn(30);
    m.setGroupTurn(45);
    m.endGroupField();
    EXPECT_NEAR(m.items()[0].rotation, 45, 1e-4f);
    m.undo();
    EXPECT_EQ(m.items()[0].rotation, 0);
    EXPECT_EQ(m.items()[1].rotation, 0);
    EXPECT_EQ(m.items().size(), 2); // one step for the whole field gesture
}
