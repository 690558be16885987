// The material list and editor, on the sample product and on a small product whose three
// materials have no texture, a metal/rough map, and a colour and bump map.
#include "InspectorTestSupport.h"
#include "RendererTestAccess.h"

#include "uikit/ColorRow.h"
#include "uikit/InfoRow.h"
#include "uikit/InspectorSection.h"
#include "uikit/TextureSlotRow.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Follows a material edit through three places: the widgets of the editor, the MaterialEdit kept
// with the item in the model, and the record in the renderer's material buffer. A test opens one
// product, chooses a material by clicking its list row, changes it and compares. The checks read
// the first item and the first object, so a second product opened in the same test would be
// selected but not checked.
class MaterialEditorTest : public InspectorTest {
protected:
    void open(const QUrl& url) {
        addAndWait(url);
        model->select({model->items().last().id}, false);
        panel->sync();
    }
    QList<QWidget*> rows() const {
        panel->sync();
        return page()->findChildren<QWidget*>(QStringLiteral("materialRow"));
    }
    // Clicks the list row of this material and waits for any reload it starts.
    void choose(int material) {
        // Matches the row by its material property and not by its place in the list. A click on
        // the row already chosen closes the editor, so calling this twice with one number undoes
        // the choice.
        for (QWidget* row : rows())
            if (row->property("material").toInt() == material) QTest::mouseClick(row, Qt::LeftButton);
        panel->sync();
    }
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        panel->sync();
    }
    // The record of a material of the first product as the renderer holds it now.
    GPUMaterial live(int material) const {
        // The materials of an object lie together in the buffer from materialStart on, so with a
        // start of 4, material 2 is record 6. The record is returned as a copy, which lets a test
        // keep the loaded state and compare it after later edits.
        const int record = int(model->renderer()->objects()[0].materialStart) + material;
        return static_cast<const GPUMaterial*>(
            RendererTestAccess::materialBuffer(*model->renderer()).contents())[record];
    }
    QString colourLabel() const { return rowLabel(find<ColorRow>(QStringLiteral("materialColour"))); }
    // Unlike find() and rows(), this does not sync the panel first and sees the page as the last
    // sync left it.
    bool hasSection(const QString& title) const {
        for (InspectorSection* s : page()->findChildren<InspectorSection*>())
            if (s->title() == title) return true;
        return false;
    }
};

// The values are the material numbers in the small test product. The enum is unscoped so that they
// convert to int for choose() and for the lookup in the item's materials.
enum Material { plain = 0, mapped = 1, tiled = 2 };

} // namespace

TEST_F(MaterialEditorTest, SampleProductColourReachesTheRendererAndResetRestores) {
    open(sampleProduct());
    const QList<StudioModel::MaterialEntry> entries = model->selectedMaterials();
    ASSERT_FALSE(entries.isEmpty());
    ASSERT_EQ(rows().size(), entries.size());
    EXPECT_EQ(find<QWidget>(QStringLiteral("materialEditor")), nullptr);

    const int material = entries.first().index;
    choose(material);
    EXPECT_EQ(model->selectedMaterial(), material);
    ASSERT_NE(find<QWidget>(QStringLiteral("materialEditor")), nullptr);
    EXPECT_EQ(find<InfoRow>(QStringLiteral("materialName"))->value(), entries.first().name);
    const GPUMaterial loaded = live(material);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("resetMaterial"))->isEnabled());

    find<ColorRow>(QStringLiteral("materialColour"))->pick(QColor::fromRgbF(0.2, 0.4, 0.8));
    panel->sync();
    // The colour is picked in sRGB but the renderer holds it linear: 0.2 becomes about 0.033 and
    // 0.8 about 0.604.
    const float3 linear = srgbToLinear(0.2f, 0.4f, 0.8f);
    EXPECT_NEAR(live(material).baseColor.x, linear.x, 1e-3);
    EXPECT_NEAR(live(material).baseColor.z, linear.z, 1e-3);
    EXPECT_TRUE(rows().first()->findChild<QWidget*>(QStringLiteral("changedMarker"))->isVisible());
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("resetMaterial"))->isEnabled());

    click(find<QPushButton>(QStringLiteral("resetMaterial")));
    settle();
    EXPECT_EQ(live(material).baseColor, loaded.baseColor);
    EXPECT_FALSE(rows().first()->findChild<QWidget*>(QStringLiteral("changedMarker"))->isVisible());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("resetMaterial"))->isEnabled());

    // Clicking the chosen row again puts the editor away.
    choose(material);
    EXPECT_EQ(model->selectedMaterial(), std::nullopt);
    EXPECT_EQ(find<QWidget>(QStringLiteral("materialEditor")), nullptr);
}

TEST_F(MaterialEditorTest, RowsAndSlotsFollowTheMaterialsTextures) {
    open(fileURL(writeMaterialsGLB(dir() / "materials.glb")));
    struct Case {
        Material material;
        const char* colourLabel;
        bool textureNote;
        bool bumpEnabled;
        bool tiling;
        bool mrSlotFaded;
    };
    // The label reads Tint when a colour texture is there to be tinted. Roughness has no number
    // while a metal/rough map supplies it, the bump strength needs a bump map, and the metal/rough
    // slot is faded when it has no map. Tiling shows for a material with either kind of texture,
    // so it is missing from the plain one.
    const Case cases[] = {
        {plain, "Colour", false, false, false, true},
        {mapped, "Colour", true, false, true, false},
        {tiled, "Tint", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.material));
        choose(c.material);
        EXPECT_EQ(colourLabel(), QString::fromLatin1(c.colourLabel));
        EXPECT_EQ(find<SliderRow>(QStringLiteral("roughness"))->number() == nullptr, c.textureNote);
        EXPECT_EQ(find<SliderRow>(QStringLiteral("bumpStrength"))->isEnabled(), c.bumpEnabled);
        EXPECT_EQ(hasSection(QStringLiteral("Tiling")), c.tiling);
        EXPECT_EQ(find<TextureSlotRow>(QStringLiteral("metalRoughSlot"))->graphicsEffect() != nullptr, c.mrSlotFaded);
    }
}

TEST_F(MaterialEditorTest, RemovingAndBringingBackTheColourTexture) {
    open(fileURL(writeMaterialsGLB(dir() / "materials.glb")));
    choose(tiled);
    auto* slot = find<TextureSlotRow>(QStringLiteral("colourSlot"));
    EXPECT_FALSE(slot->removeButton()->isHidden());
    click(slot->removeButton());
    EXPECT_EQ(model->items()[0].materials.value(tiled).useTexture, false);
    EXPECT_EQ(colourLabel(), QStringLiteral("Colour"));
    // isHidden() tells the button's own state, whatever its parents do. The slot is looked up
    // again because the page has been synced since the first lookup.
    EXPECT_TRUE(find<TextureSlotRow>(QStringLiteral("colourSlot"))->removeButton()->isHidden());
    click(find<QPushButton>(QStringLiteral("bringBackColour")));
    // Bringing the texture back leaves an edit equal to a default one, so the material counts as
    // unchanged again.
    EXPECT_EQ(model->items()[0].materials.value(tiled), MaterialEdit());
    EXPECT_EQ(colourLabel(), QStringLiteral("Tint"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("bringBackColour")), nullptr);
    // Two steps, each undone alone.
    model->undo();
    EXPECT_EQ(model->items()[0].materials.value(tiled).useTexture, false);

    // Bump: removed, the strength row is disabled and the link offered.
    model->redo();
    panel->sync();
    click(find<TextureSlotRow>(QStringLiteral("bumpSlot"))->removeButton());
    EXPECT_FALSE(find<SliderRow>(QStringLiteral("bumpStrength"))->isEnabled());
    EXPECT_NE(find<QPushButton>(QStringLiteral("bringBackBump")), nullptr);
}

TEST_F(MaterialEditorTest, MovingRoughnessOfAMappedMaterialSetsOneValue) {
    open(fileURL(writeMaterialsGLB(dir() / "materials.glb")));
    choose(mapped);
    EXPECT_FALSE(find<TextureSlotRow>(QStringLiteral("metalRoughSlot"))->removeButton()->isHidden());
    auto* roughness = find<SliderRow>(QStringLiteral("roughness"));
    // The row has no number field to type into while the map is in use, but its label can still be
    // dragged. That sets a single roughness, and the number appears.
    drag(roughness->label(), 4, 10);
    const std::optional<float> set = model->items()[0].materials.value(mapped).roughness;
    ASSERT_TRUE(set);
    EXPECT_NE(find<SliderRow>(QStringLiteral("roughness"))->number(), nullptr);
    EXPECT_TRUE(find<TextureSlotRow>(QStringLiteral("metalRoughSlot"))->removeButton()->isHidden());
    // The slot stays unfaded although its remove button is gone, unlike the slot of a material
    // that came without a map.
    EXPECT_EQ(find<TextureSlotRow>(QStringLiteral("metalRoughSlot"))->graphicsEffect(), nullptr);
    // The drag was one step.
    model->undo();
    EXPECT_EQ(model->items()[0].materials.value(mapped), MaterialEdit());
}

TEST_F(MaterialEditorTest, RepeatsAreBoundedAndPresetsReplaceTheEdit) {
    open(fileURL(writeMaterialsGLB(dir() / "materials.glb")));
    choose(tiled);
    EXPECT_EQ(find<InfoRow>(QStringLiteral("materialName"))->value(), QStringLiteral("Tiled"));
    // Typing 0 gives the lower bound of 0.05 and does not clear the value; 500 stops at 200, and
    // 10 lies within the range.
    for (const auto& [typed, expected] : {std::pair{"0", 0.05f}, std::pair{"500", 200.0f}, std::pair{"10", 10.0f}}) {
        type(find<NumberRow>(QStringLiteral("repeats"))->number(), QString::fromLatin1(typed));
        EXPECT_FLOAT_EQ(*model->items()[0].materials.value(tiled).tiling, expected);
    }
    const QList<QAction*> presets = find<QToolButton>(QStringLiteral("presets"))->menu()->actions();
    ASSERT_EQ(presets.size(), MaterialEdit::presets().size());
    presets.first()->trigger();
    settle();
    // The whole edit is compared, not just the fields the preset sets, so the 10 repeats typed
    // before may not linger beside it.
    EXPECT_EQ(model->items()[0].materials.value(tiled), MaterialEdit::presets().first().edit);
}

TEST_F(MaterialEditorTest, ColourTextureByChooserAndByDrop) {
    open(fileURL(writeMaterialsGLB(dir() / "materials.glb")));
    const QString picture = QString::fromStdString(writeCheckerPNG(dir() / "weave.png").string());
    // The answer has to be in place before the click, because the replace button asks for a file
    // while the click is handled.
    files.chosen = {QUrl::fromLocalFile(picture)};
    choose(plain);
    click(find<TextureSlotRow>(QStringLiteral("bumpSlot"))->replaceButton());
    settle();
    ASSERT_EQ(files.asked.size(), 1);
    EXPECT_EQ(model->items()[0].materials.value(plain).normalTexture, picture);
    EXPECT_EQ(find<TextureSlotRow>(QStringLiteral("bumpSlot"))->nameLabel()->text(), QStringLiteral("weave.png"));

    // The metal/rough slot turns the file away at drag enter, so dropFile() returns false and
    // sends no drop. The colour slot takes it, and the drop also switches the texture on.
    EXPECT_FALSE(dropFile(find<TextureSlotRow>(QStringLiteral("metalRoughSlot")), picture));
    EXPECT_TRUE(dropFile(find<TextureSlotRow>(QStringLiteral("colourSlot")), picture));
    settle();
    EXPECT_EQ(model->items()[0].materials.value(plain).baseTexture, picture);
    EXPECT_EQ(model->items()[0].materials.value(plain).useTexture, true);
}
