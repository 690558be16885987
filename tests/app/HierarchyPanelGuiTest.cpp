// The scene tree: its rows follow the studio model (pages, products with their node trees from
// the live renderer, the sun and the lights), clicks select, triangles open, and the product and
// light menus frame, duplicate and delete.
#include "LeftColumnTestSupport.h"

#include "app/HierarchyPanel.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>

using namespace kestrava;
using namespace kestrava::test;
using Kind = HierarchyRow::Kind;

namespace {

// Matches the kind and the exact text, and the topmost match wins when several rows share both.
// The result is an index into the rows as they stand now: opening, closing, adding or deleting
// moves the rows below, so the tests look a row up again after such a step. With no match it gives
// -1, which is no valid row.
int find(const HierarchyPanel& panel, Kind kind, const QString& text) {
    const QList<HierarchyRow>& rows = panel.rows().rows();
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i].kind == kind && rows[i].text == text) return i;
    return -1;
}

// Keeps the order of the tree from top to bottom, so a comparison with a list tests the order as
// well as the presence. The nodes of a closed parent have no row at all, so an empty list of nodes
// means that no tree is open.
QStringList texts(const HierarchyPanel& panel, Kind kind) {
    QStringList out;
    for (const HierarchyRow& row : panel.rows().rows())
        if (row.kind == kind) out.append(row.text);
    return out;
}

// Takes every action in menu order, so comparing the whole list also catches an additional entry
// or a separator.
QStringList menuTitles(QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) out.append(action->text());
    return out;
}

// Sets the action off directly, without popping the menu up, which would wait for the user. A
// missing title is a failure that does not stop the test, so the expectations after it still run.
void trigger(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action->trigger();
    ADD_FAILURE() << "no menu item " << title.toStdString();
}

// A left click on a row's text, or on its triangle, as the user does it.
void click(HierarchyPanel& panel, int row, Qt::KeyboardModifiers modifiers = {}, bool onTriangle = false) {
    QListView* view = panel.view();
    const QModelIndex index = view->model()->index(row, 0);
    // visualRect gives a place in the viewport as it is scrolled now, so the row has to be in view
    // before its rectangle is read, or the click would land outside.
    view->scrollTo(index);
    const QRect rect = HierarchyDelegate::rowRect(view->visualRect(index), index);
    // The triangle moves with the row's indent, so its place comes from the delegate. For the
    // text, a point 20 pixels in from the right end keeps away from the triangle.
    const QPoint at = onTriangle ? HierarchyDelegate::triangleRect(rect, panel.rows().row(row).indent).center()
                                 : QPoint(rect.right() - 20, rect.center().y());
    // An item view receives its mouse events on its viewport, and the point is in the viewport's
    // coordinates, so the click goes there and not to the view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at);
}

// Adds nothing to the shared fixture but the name of the suite; the model and the editor state
// that the tests hand to the panel come from the base.
class HierarchyPanelTest : public LeftColumnTest {};

} // namespace

// The tree without products: two pages, the two headers and the Sun. The sun is counted as a
// light, so the Lights header says 1 while the Products header says 0.
TEST_F(HierarchyPanelTest, EmptySceneShowsPagesHeadersAndTheSun) {
    HierarchyPanel panel(*model, editor, false);
    model->setFocal(35);
    editor.setPage(ScenePage::camera);
    const QList<HierarchyRow>& rows = panel.rows().rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[0].text.startsWith(QStringLiteral("Environment · ")));
    EXPECT_EQ(rows[1].text, QStringLiteral("Camera · 35 mm"));
    EXPECT_EQ(rows[2].text, QStringLiteral("PRODUCTS"));
    EXPECT_EQ(rows[2].count, 0);
    EXPECT_EQ(rows[3].text, QStringLiteral("LIGHTS"));
    EXPECT_EQ(rows[3].count, 1);
    EXPECT_EQ(rows[4].text, QStringLiteral("Sun"));
    // Only the page shown is highlighted; the Sun row selects nothing and shows the environment.
    EXPECT_FALSE(rows[0].selected);
    EXPECT_TRUE(rows[1].selected);
    click(panel, 4);
    EXPECT_EQ(editor.page(), ScenePage::environment);
    EXPECT_TRUE(panel.rows().row(0).selected);
    EXPECT_FALSE(panel.rows().row(4).selected);

    struct Case {
        float intensity, elevation;
        const char* detail;
    };
    // An intensity of 0 reads "off" whatever the elevation, here still 40, and 12.4 degrees are
    // shown rounded as 12. The detail is read straight after each change, with no turn of the
    // event loop, so the rows have to follow the look at once.
    for (const Case& c : {Case{2.5f, 40, "40° up"}, Case{0, 40, "off"}, Case{1, 12.4f, "12° up"}}) {
        model->look().set(&ShotLook::sunIntensity, c.intensity);
        model->look().set(&ShotLook::sunElevation, c.elevation);
        EXPECT_EQ(panel.rows().row(4).detail, QString::fromUtf8(c.detail));
    }
}

// Follows one product through closed, open, node selected, product selected and closed again. The
// product's index stays good throughout, because its nodes appear below it.
TEST_F(HierarchyPanelTest, SampleProductListsItsNodeTreeAndSelectsNodes) {
    HierarchyPanel panel(*model, editor, false);
    const QUuid sofa = addAndWait("GlamVelvetSofa.glb");
    const int product = find(panel, Kind::product, QStringLiteral("GlamVelvetSofa"));
    ASSERT_GE(product, 0);
    EXPECT_EQ(panel.rows().row(product).icon, QStringLiteral("cube"));
    EXPECT_EQ(panel.rows().row(product).disclosure, false);
    // The sofa is the one product here, so the row right above it is the header.
    EXPECT_EQ(panel.rows().row(product - 1).count, 1); // the Products header
    EXPECT_TRUE(texts(panel, Kind::node).isEmpty());

    click(panel, product, {}, true);
    EXPECT_EQ(texts(panel, Kind::node),
              (QStringList{"GlamVelvetSofa_legs", "GlamVelvetSofa_fabric", "GlamVelvetSofa_feet", "Key_Light"}));
    // Looked up after the opening click, since the node rows do not exist before it.
    const int legs = find(panel, Kind::node, QStringLiteral("GlamVelvetSofa_legs"));
    const int light = find(panel, Kind::node, QStringLiteral("Key_Light"));
    EXPECT_EQ(panel.rows().row(legs).icon, QStringLiteral("cube.transparent"));
    EXPECT_EQ(panel.rows().row(legs).indent, 2);
    EXPECT_FALSE(panel.rows().row(legs).disclosure);
    EXPECT_EQ(panel.rows().row(light).icon, QStringLiteral("folder"));
    EXPECT_EQ(panel.rows().row(legs).tooltip, QStringLiteral("GlamVelvetSofa_legs"));

    // Adding selected the product; a click on a node moves the highlight to the node.
    EXPECT_TRUE(panel.rows().row(product).selected);
    click(panel, legs);
    // Selecting a node keeps its product as the model's selection and sets the node besides, yet
    // the highlight is on one of the two rows, not on both.
    EXPECT_EQ(model->selection(), sofa);
    EXPECT_EQ(model->selectedNode(), panel.rows().row(legs).node);
    EXPECT_FALSE(panel.rows().row(product).selected);
    EXPECT_TRUE(panel.rows().row(legs).selected);
    click(panel, product);
    // A click on the product's own row drops the node, so the highlight returns to the product.
    EXPECT_EQ(model->selectedNode(), std::nullopt);
    EXPECT_TRUE(panel.rows().row(product).selected);

    // The triangle closes the tree again without selecting anything.
    model->setSelection(std::nullopt);
    // The selection was cleared just before, so a triangle click that also selected the product
    // would show up here.
    click(panel, product, {}, true);
    EXPECT_TRUE(texts(panel, Kind::node).isEmpty());
    EXPECT_EQ(model->selection(), std::nullopt);
}

// Opening is remembered per node, even while the closed product leaves the node without a row.
TEST_F(HierarchyPanelTest, NestedNodesKeepTheirOpenStateWhileTheProductCloses) {
    HierarchyPanel panel(*model, editor, false);
    addAndWait("CesiumMilkTruck-Draco.glb");
    panel.toggle(find(panel, Kind::product, QStringLiteral("CesiumMilkTruck-Draco")));
    EXPECT_EQ(texts(panel, Kind::node), QStringList{"Yup2Zup"});
    // Each toggle brings in the row that the next lookup needs, so these steps cannot change
    // places.
    panel.toggle(find(panel, Kind::node, QStringLiteral("Yup2Zup")));
    panel.toggle(find(panel, Kind::node, QStringLiteral("Cesium_Milk_Truck")));
    EXPECT_EQ(texts(panel, Kind::node), (QStringList{"Yup2Zup", "Cesium_Milk_Truck", "Node", "Node001"}));
    // Top-level nodes stand at indent 2 and each level adds one: Yup2Zup 2, Cesium_Milk_Truck 3,
    // Node 4.
    EXPECT_EQ(panel.rows().row(find(panel, Kind::node, QStringLiteral("Node"))).indent, 4);

    const int product = find(panel, Kind::product, QStringLiteral("CesiumMilkTruck-Draco"));
    panel.toggle(product);
    EXPECT_TRUE(texts(panel, Kind::node).isEmpty());
    // The same index serves for closing and reopening, as both change the rows below the product
    // and not those above it. The one toggle brings back all four nodes, not just Yup2Zup.
    panel.toggle(product);
    EXPECT_EQ(texts(panel, Kind::node), (QStringList{"Yup2Zup", "Cesium_Milk_Truck", "Node", "Node001"}));
}

// With the panel's last argument true, the product's top-level nodes are listed without a toggle,
// while Yup2Zup keeps its children folded away. Toggling the product twice ends at the same list.
TEST_F(HierarchyPanelTest, ExpandFromTheStartListsTopLevelNodesOnly) {
    HierarchyPanel panel(*model, editor, true);
    addAndWait("CesiumMilkTruck-Draco.glb");
    const int product = find(panel, Kind::product, QStringLiteral("CesiumMilkTruck-Draco"));
    EXPECT_EQ(panel.rows().row(product).disclosure, false);
    EXPECT_EQ(texts(panel, Kind::node), QStringList{"Yup2Zup"});
    panel.toggle(product);
    panel.toggle(product);
    EXPECT_EQ(texts(panel, Kind::node), QStringList{"Yup2Zup"});
}

TEST_F(HierarchyPanelTest, ShiftOrCtrlClickTogglesGroupMembership) {
    HierarchyPanel panel(*model, editor, false);
    const QUuid a = addAndWait("Box.glb");
    const QUuid b = addAndWait("BoxTextured.glb");
    click(panel, find(panel, Kind::product, QStringLiteral("Box")));
    // The plain click before left Box alone selected, so Shift extends the set from {a} to {a, b}.
    click(panel, find(panel, Kind::product, QStringLiteral("BoxTextured")), Qt::ShiftModifier);
    EXPECT_EQ(model->selectedIDs(), (QSet<QUuid>{a, b}));
    EXPECT_TRUE(panel.rows().row(find(panel, Kind::product, QStringLiteral("Box"))).selected);
    EXPECT_TRUE(panel.rows().row(find(panel, Kind::product, QStringLiteral("BoxTextured"))).selected);
    // Box is already in the group, so the same kind of click takes it out and leaves {b}.
    click(panel, find(panel, Kind::product, QStringLiteral("Box")), Qt::ControlModifier);
    EXPECT_EQ(model->selectedIDs(), QSet<QUuid>{b});
}

TEST_F(HierarchyPanelTest, TheHeaderShowsAddWithItsSymbolAndRowsKeepAPointBetweenThem) {
    HierarchyPanel panel(*model, editor, false);
    panel.resize(260, 400);
    panel.show();
    auto* const add = panel.findChild<QToolButton*>(QStringLiteral("hierarchyAddButton"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("Add"));
    EXPECT_EQ(add->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_FALSE(add->icon().isNull());
    ASSERT_NE(add->menu(), nullptr);
    EXPECT_EQ(add->menu()->actions().first()->text(), QStringLiteral("Product (GLB, OBJ, USDZ, STL)…"));

    // Two selected products one under the other: the panel's own colour shows between their
    // highlights.
    addAndWait("Box.glb");
    addAndWait("BoxTextured.glb");
    model->select({model->items()[0].id, model->items()[1].id}, true);
    const int first = find(panel, Kind::product, QStringLiteral("Box"));
    // Both products are closed, so no node row lies between them; the comparison of pixels below
    // needs the two highlights to be neighbours.
    ASSERT_EQ(find(panel, Kind::product, QStringLiteral("BoxTextured")), first + 1);
    QListView* view = panel.view();
    const QImage picture = view->viewport()->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    const QRect upper = view->visualRect(view->model()->index(first, 0));
    const QRect lower = view->visualRect(view->model()->index(first + 1, 0));
    // Rectangles are in widget coordinates and the grabbed picture in device pixels: at a ratio of
    // 2, the point x = 100 is read from pixel 200.
    const auto colour = [&](int x, int y) { return picture.pixel(int(x * scale), int(y * scale)); };
    const QRgb selected = Theme::selected().rgb();
    const int right = upper.right() - points(12), middle = upper.center().x(); // clear of the names
    EXPECT_EQ(colour(right, upper.center().y()), selected);
    EXPECT_EQ(colour(right, lower.center().y()), selected);
    // The gap belongs to the lower row's own rectangle: its top line still has another colour, and
    // one point further down the highlight has begun.
    EXPECT_NE(colour(middle, lower.top()), selected) << "no space between the rows";
    EXPECT_EQ(colour(middle, lower.top() + points(1)), selected);
}

// The menu depends on the row it is opened on: a member of the selected group acts on the whole
// group, while a product outside it acts on itself, even though a group is selected.
TEST_F(HierarchyPanelTest, ProductMenusActOnTheGroupOrOnTheProductAlone) {
    HierarchyPanel panel(*model, editor, false);
    const QUuid a = addAndWait("Box.glb");
    const QUuid b = addAndWait("BoxTextured.glb");
    const QUuid c = addAndWait("BoxVertexColors.glb");
    const QUuid outside = addAndWait("VertexColorTest.glb");
    model->setGroup({a, b, c}, a);

    std::unique_ptr<QMenu> member = panel.contextMenu(find(panel, Kind::product, QStringLiteral("BoxTextured")));
    ASSERT_TRUE(member);
    EXPECT_EQ(menuTitles(*member), (QStringList{"Frame 3 Products", "Duplicate 3 Products", "Delete 3 Products"}));
    trigger(*member, QStringLiteral("Duplicate 3 Products"));
    // Four products and three copies make 7; deleting the single one below leaves 6.
    EXPECT_EQ(model->items().size(), 7);

    std::unique_ptr<QMenu> alone = panel.contextMenu(find(panel, Kind::product, QStringLiteral("VertexColorTest")));
    ASSERT_TRUE(alone);
    EXPECT_EQ(menuTitles(*alone), (QStringList{"Frame", "Duplicate", "Delete"}));
    trigger(*alone, QStringLiteral("Delete"));
    EXPECT_EQ(model->items().size(), 6);
    for (const SceneItem& item : model->items()) EXPECT_NE(item.id, outside);
    EXPECT_EQ(find(panel, Kind::product, QStringLiteral("VertexColorTest")), -1);

    // The Sun and the page rows have nothing to duplicate or delete, so they give a null menu.
    EXPECT_FALSE(panel.contextMenu(find(panel, Kind::sun, QStringLiteral("Sun"))));
    EXPECT_FALSE(panel.contextMenu(0));
}

TEST_F(HierarchyPanelTest, LightRowsSelectDuplicateAndDelete) {
    HierarchyPanel panel(*model, editor, false);
    model->addLight(StudioLight::Kind::spot);
    // Deselects the new light, so that the selection tested below can come from the click alone.
    model->setSelectedLight(std::nullopt);
    const int spot = find(panel, Kind::light, QStringLiteral("Spot light"));
    ASSERT_GE(spot, 0);
    EXPECT_EQ(panel.rows().row(spot).icon, icon(StudioLight::Kind::spot));
    // The rows run header, Sun, spot light, which puts the header two above; its count is the sun
    // and the one light.
    EXPECT_EQ(panel.rows().row(spot - 2).count, 2); // the Lights header counts the sun
    click(panel, spot);
    EXPECT_EQ(model->selectedLight(), model->lights().first().id);
    EXPECT_TRUE(panel.rows().row(spot).selected);

    std::unique_ptr<QMenu> menu = panel.contextMenu(spot);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTitles(*menu), (QStringList{"Duplicate", "Delete"}));
    trigger(*menu, QStringLiteral("Duplicate"));
    EXPECT_EQ(texts(panel, Kind::light).size(), 2);
    // The temporary menu lives until the end of the whole statement, so it outlasts the action it
    // triggers.
    trigger(*panel.contextMenu(find(panel, Kind::light, QStringLiteral("Spot light"))), QStringLiteral("Delete"));
    EXPECT_EQ(texts(panel, Kind::light).size(), 1);
}

// In a low window the tree is short: a light selected below its fold comes into view, and the
// tree stays where the user scrolled it while the selection stays.
TEST_F(HierarchyPanelTest, ANewlySelectedRowComesIntoView) {
    HierarchyPanel panel(*model, editor, false);
    panel.resize(points(260), points(150));
    panel.show();
    // Two pages, two headers, the Sun and five lights make ten rows, more than a panel 150 points
    // high can show.
    for (int i = 0; i < 5; ++i) model->addLight(StudioLight::Kind::point);
    model->setSelectedLight(std::nullopt); // the environment page, at the top
    QListView* view = panel.view();
    // Finds the row by the light's id, as the lights are all of one kind, and wants the whole row
    // inside the viewport: a row cut at the edge counts as not shown, and so does a light without
    // a row.
    const auto shown = [&](const QUuid& light) {
        const QList<HierarchyRow>& rows = panel.rows().rows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].light == light)
                return view->viewport()->rect().contains(view->visualRect(view->model()->index(i, 0)));
        return false;
    };
    view->verticalScrollBar()->setValue(0);
    model->setSelectedLight(model->lights().last().id);
    QCoreApplication::processEvents();
    // Without a scroll range every row would fit, and the expectation after it would hold without
    // any scrolling.
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0) << "the tree is too short for its rows";
    EXPECT_TRUE(shown(model->lights().last().id));

    view->verticalScrollBar()->setValue(0);
    // Changes the Sun's row while the selected light stays the same. An update that scrolled to
    // the selection each time would pull the tree down from 0.
    model->look().set(&ShotLook::sunIntensity, 1.0f);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->verticalScrollBar()->value(), 0) << "the same selection moved the tree";
}

// Deletes a product in the hardest state, opened two levels deep with one of its nodes selected,
// while another opened product stays behind it.
TEST_F(HierarchyPanelTest, RemovingAnExpandedSelectedProductLeavesNoStaleRows) {
    HierarchyPanel panel(*model, editor, false);
    const QUuid truck = addAndWait("CesiumMilkTruck-Draco.glb");
    const QUuid sofa = addAndWait("GlamVelvetSofa.glb");
    panel.toggle(find(panel, Kind::product, QStringLiteral("CesiumMilkTruck-Draco")));
    panel.toggle(find(panel, Kind::node, QStringLiteral("Yup2Zup")));
    panel.toggle(find(panel, Kind::product, QStringLiteral("GlamVelvetSofa")));
    click(panel, find(panel, Kind::node, QStringLiteral("Cesium_Milk_Truck")));
    ASSERT_EQ(model->selection(), truck);

    trigger(*panel.contextMenu(find(panel, Kind::product, QStringLiteral("CesiumMilkTruck-Draco"))),
            QStringLiteral("Delete"));
    // Checked at once, while the renderer still holds the removed product: the sofa keeps its own
    // node tree and nothing of the truck is left.
    for (const HierarchyRow& row : panel.rows().rows()) {
        EXPECT_NE(row.product, truck) << row.text.toStdString();
        // The selected node went with the truck, so no node row may keep a highlight, the sofa's
        // included.
        EXPECT_FALSE(row.selected && row.kind == Kind::node) << row.text.toStdString();
    }
    EXPECT_EQ(texts(panel, Kind::node),
              (QStringList{"GlamVelvetSofa_legs", "GlamVelvetSofa_fabric", "GlamVelvetSofa_feet", "Key_Light"}));
    // Once the renderer has caught up, the rows must still be the sofa's four, belong to the sofa,
    // and agree in number with what the view's model reports.
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    EXPECT_EQ(texts(panel, Kind::node).size(), 4);
    EXPECT_EQ(panel.rows().row(find(panel, Kind::node, QStringLiteral("Key_Light"))).product, sofa);
    EXPECT_EQ(panel.view()->model()->rowCount(), panel.rows().rows().size());
}

TEST_F(HierarchyPanelTest, NodesHiddenByTheConfigurationShowDimmed) {
    HierarchyPanel panel(*model, editor, false);
    const QUuid sofa = addAndWait("GlamVelvetSofa.glb");
    // Works on a copy of the list: the change to the overrides reaches the model through setItems,
    // and the reload then has to finish before the node rows are read.
    QList<SceneItem> items = model->items();
    items[0].overrides.hiddenNodes.insert("GlamVelvetSofa_feet");
    model->setItems(items);
    model->reload(true);
    ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
    panel.toggle(find(panel, Kind::product, QStringLiteral("GlamVelvetSofa")));
    // A reference into the panel's rows, taken after the last toggle; nothing below changes the
    // tree while it is in use.
    const HierarchyRow& feet = panel.rows().row(find(panel, Kind::node, QStringLiteral("GlamVelvetSofa_feet")));
    EXPECT_TRUE(feet.dimmed);
    EXPECT_EQ(feet.detail, QStringLiteral("hidden"));
    EXPECT_EQ(feet.tooltip, QStringLiteral("GlamVelvetSofa_feet: hidden by the configuration"));
    EXPECT_EQ(feet.product, sofa);
    // A sibling in the same product stays undimmed, so the mark belongs to the node named in the
    // overrides and not to the product.
    EXPECT_FALSE(panel.rows().row(find(panel, Kind::node, QStringLiteral("GlamVelvetSofa_legs"))).dimmed);
}
