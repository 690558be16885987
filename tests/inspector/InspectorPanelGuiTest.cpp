// The inspector column: which page shows for each selection, the page header, a drag that is
// still running when the selection moves on, and angles typed into any page.
#include "InspectorTestSupport.h"

#include "inspector/InspectorHeader.h"
#include "uikit/ElidedLabel.h"
#include "uikit/Points.h"

#include <QLabel>
#include <QPushButton>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// The page shown depends on three things held apart from each other: the selected products, the
// selected light and the page the scene is on. Tests set them on the model and the editor, call
// sync() where the panel has to catch up, and then look at the page by its object name.
class InspectorPanelTest : public InspectorTest {
protected:
    // Two boxes and one spot light, nothing selected.
    void stage() {
        addAndWait(box("a.glb"));
        addAndWait(box("b.glb"));
        model->addLight(StudioLight::Kind::spot);
        // Lights and products have separate selections, so both must be cleared to have nothing
        // selected.
        model->setSelectedLight(std::nullopt);
        model->select({}, false);
        panel->sync();
    }
    QUuid product(int i) const { return model->items()[i].id; }
    // Needs stage() to have run, since first() must not be called on an empty list.
    QUuid light() const { return model->lights().first().id; }
};

} // namespace

TEST_F(InspectorPanelTest, EachSelectionShowsItsPage) {
    stage();
    struct Case {
        const char* what;
        std::function<void()> select;
        const char* page;
    };
    // The expected precedence: products win over a light and over the scene's page, and a light
    // wins over the scene's page. The camera page shows only when nothing is selected.
    const Case cases[] = {
        {"nothing", [&] {}, "environmentPage"},
        {"nothing, camera page", [&] { editor.setPage(ScenePage::camera); }, "cameraPage"},
        {"one product", [&] { model->select({product(0)}, false); }, "productPage"},
        {"one product, camera page",
         [&] {
             editor.setPage(ScenePage::camera);
             model->select({product(1)}, false);
         },
         "productPage"},
        {"a light", [&] { model->setSelectedLight(light()); }, "lightPage"},
        {"two products and a light",
         [&] {
             model->setSelectedLight(light());
             model->select({product(0), product(1)}, true);
         },
         "groupPage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the environment page with nothing selected, so none depends on
        // the one before it.
        editor.setPage(ScenePage::environment);
        model->select({}, false);
        model->setSelectedLight(std::nullopt);
        c.select();
        panel->sync();
        ASSERT_NE(page(), nullptr);
        EXPECT_EQ(page()->objectName(), QString::fromLatin1(c.page));
        EXPECT_LE(panel->widget()->minimumSizeHint().width(), points(InspectorPanel::columnWidth))
            << "the page is wider than the editor's column and its right edge is cut off";
    }
    // Clearing the selection goes back to the page the scene is on.
    editor.setPage(ScenePage::camera);
    model->select({product(0)}, false);
    // Puts the product page up first, so that clearing the selection has a page to come back from.
    panel->sync();
    model->select({}, false);
    panel->sync();
    EXPECT_EQ(page()->objectName(), QStringLiteral("cameraPage"));
}

TEST_F(InspectorPanelTest, DeleteLooksDestructiveOnEveryPage) {
    stage();
    // Whether a button's drawn text has the destructive red in it.
    const auto red = [](QWidget* button) {
        // grab() draws the widget into a pixmap, so the check does not depend on what is visible
        // on the screen.
        const QImage image = button->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The limits are loose because smoothed text blends into its background, and one
                // matching pixel is enough. A grey such as 200, 200, 200 fails on green and blue.
                if (c.red() > 180 && c.green() < 110 && c.blue() < 110) return true;
            }
        return false;
    };
    const struct {
        const char* page;
        std::function<void()> select;
    } cases[] = {
        {"product", [&] { model->select({product(0)}, false); }},
        {"light", [&] { model->setSelectedLight(light()); }},
        {"group", [&] { model->select({product(0), product(1)}, true); }},
    };
    for (const auto& c : cases) {
        model->select({}, false);
        model->setSelectedLight(std::nullopt);
        c.select();
        auto* const remove = find<QPushButton>(QStringLiteral("delete"));
        auto* const duplicate = find<QPushButton>(QStringLiteral("duplicate"));
        ASSERT_TRUE(remove && duplicate) << c.page;
        EXPECT_TRUE(red(remove)) << c.page;
        // The counter-check: if the neighbouring button counted as red too, the test above would
        // prove nothing about delete.
        EXPECT_FALSE(red(duplicate)) << c.page;
    }
}

TEST_F(InspectorPanelTest, HeadersTellWhatIsSelected) {
    addAndWait(fileURL(writeBoxGLB(dir() / "small.glb", {0, 0, 0}, {0.5f, 1, 0.25f})));
    addAndWait(box("other.glb"));
    model->edit(product(0), [](SceneItem& item) { item.scale = 2; });
    model->endEdit();
    model->select({product(0)}, false);
    auto* header = find<InspectorHeader>(QStringLiteral("inspectorHeader"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->title()->text(), QStringLiteral("small"));
    EXPECT_EQ(header->kind()->text(), QStringLiteral("Product"));
    // The box of 0.5 × 1 × 0.25 m at scale 2 measures 1 × 2 × 0.5, so the header gives the size in
    // the scene and not that of the file.
    EXPECT_EQ(header->detail()->text(), QStringLiteral("1.00 × 2.00 × 0.50 m (W × H × D)"));

    model->select({product(0), product(1)}, false);
    // Looked up again after the selection changed, as the header may belong to another page now.
    header = find<InspectorHeader>(QStringLiteral("inspectorHeader"));
    EXPECT_EQ(header->title()->text(), QStringLiteral("2 products"));
    EXPECT_EQ(header->kind()->text(), QStringLiteral("Selection"));

    model->select({}, false);
    header = find<InspectorHeader>(QStringLiteral("inspectorHeader"));
    EXPECT_EQ(header->title()->text(), QStringLiteral("Environment"));
    EXPECT_EQ(header->kind()->text(), QStringLiteral("Scene"));
}

TEST_F(InspectorPanelTest, LongTitleIsShortenedInTheMiddleBesideItsBadge) {
    InspectorHeader header(QStringLiteral("cube"),
                           QStringLiteral("A very long product name ") + QString(60, u'x') +
                               QStringLiteral(" with its end"),
                           QStringLiteral("Product"));
    // Too narrow for the title with its 60 letters x, so it has to be shortened.
    header.resize(330, 60);
    header.show();
    // The title is shortened to the width it gets from the layout, which has to run first.
    QApplication::processEvents();
    EXPECT_TRUE(header.title()->shownText().contains(QStringLiteral("…")));
    EXPECT_TRUE(header.title()->shownText().endsWith(QStringLiteral("end")));
    EXPECT_TRUE(header.kind()->isVisible());
    // However long the title, the badge must stay inside the header.
    EXPECT_LE(header.kind()->geometry().right(), header.width());
    // No detail was passed in, and its label is hidden explicitly instead of being left empty.
    EXPECT_TRUE(header.detail()->isHidden());
}

// A drag still running when the selection moves on ends on the product it began on: its moves
// are one undo step, and the next product's change is a step of its own.
TEST_F(InspectorPanelTest, SelectionChangeMidDragEndsTheDragOnItsProduct) {
    stage();
    model->select({product(0)}, false);
    auto* scale = find<NumberRow>(QStringLiteral("scale"));
    ASSERT_NE(scale, nullptr);
    // The button stays down, so the drag is still open when the selection changes below.
    drag(scale->label(), 3, 8, /*release=*/false);
    // Kept as a value to show that neither the typing nor the first undo touches the first
    // product.
    const float dragged = model->items()[0].scale;
    EXPECT_GT(dragged, 1.0f);

    model->select({product(1)}, false);
    panel->sync();
    ASSERT_EQ(page()->objectName(), QStringLiteral("productPage"));
    // If the drag were still open on the old product, this change could end up in the same undo
    // step.
    type(find<NumberRow>(QStringLiteral("scale"))->number(), QStringLiteral("3"));
    EXPECT_EQ(model->items()[1].scale, 3.0f);
    EXPECT_EQ(model->items()[0].scale, dragged);

    model->undo();
    // The first undo takes back the typed 3 and nothing else; the second takes back all moves of
    // the drag at once.
    EXPECT_EQ(model->items()[1].scale, 1.0f);
    EXPECT_EQ(model->items()[0].scale, dragged);
    model->undo();
    EXPECT_EQ(model->items()[0].scale, 1.0f);
}

// An angle typed into any page, however large, is held within the turn its field shows: the
// sky's turn and the sun's direction from 0 to 360, every other from −360 to 360, each the same
// direction; the field then shows what the studio holds. (The light's tilt and the group's turn
// have fields that stop at their own ends first.)
TEST_F(InspectorPanelTest, EveryTypedAngleIsHeldWithinItsTurn) {
    stage();
    struct Entry {
        const char* what;
        std::function<void()> select;
        // A function, because the field exists only after select() and a sync have brought up its
        // page.
        std::function<ScrubNumber*()> field;
        std::function<float()> held;
        float expected[3]; // for 3e38, −3e38 and 1e30
    };
    // Returns a function that finds the row when it is called. The name is copied as a pointer,
    // which stays good because the callers pass string literals.
    const auto slider = [&](const char* name) {
        return [this, name] { return find<SliderRow>(QString::fromLatin1(name))->number(); };
    };
    const auto number = [&](const char* name) {
        return [this, name] { return find<NumberRow>(QString::fromLatin1(name))->number(); };
    };
    // The values are remainders by 360 of the nearest float, not of the decimal number typed: 1e30
    // as a float leaves 120, while an exact 1e30 would leave 280. For -3e38 the remainder is -152;
    // fields that run from 0 to 360 show it as -152 + 360 = 208.
    const Entry entries[] = {
        {"Sky › Rotation",
         [] {},
         slider("skyRotation"),
         [&] { return model->look().value().skyRotation; },
         {152, 208, 120}},
        {"Sun › Direction",
         [] {},
         slider("sunDirection"),
         [&] { return model->look().value().sunAzimuth; },
         {152, 208, 120}},
        {"Sun › Height",
         [] {},
         slider("sunHeight"),
         [&] { return model->look().value().sunElevation; },
         {152, -152, 120}},
        {"Product › Rotation",
         [&] { model->select({product(0)}, false); },
         [this] { return find<VectorRow>(QStringLiteral("rotation"))->field(1); },
         [&] { return model->items()[0].rotation; },
         {152, -152, 120}},
        {"Light › Aim turn",
         [&] { model->setSelectedLight(light()); },
         number("aimTurn"),
         [&] { return model->lights()[0].aimTurn; },
         {152, -152, 120}},
    };
    const QString typed[] = {QStringLiteral("3e38"), QStringLiteral("-3e38"), QStringLiteral("1e30")};
    for (const Entry& entry : entries)
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(entry.what) + " " + typed[i].toStdString());
            model->select({}, false);
            model->setSelectedLight(std::nullopt);
            entry.select();
            // The field is looked up next, so the page for this selection has to be in place.
            panel->sync();
            type(entry.field(), typed[i]);
            EXPECT_EQ(entry.held(), entry.expected[i]);
            // Parsing the text back checks that the field shows the held angle and not the huge
            // number that was typed.
            EXPECT_EQ(ScrubNumber::parse(entry.field()->field()->text()), entry.expected[i]);
            // Covers the product that was not being edited as well; fabs() is there because
            // rotations may be negative.
            for (const SceneItem& item : model->items()) EXPECT_LE(std::fabs(item.rotation), 360);
        }
}
