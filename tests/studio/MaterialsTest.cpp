// Material edits: how each override lands in the renderer's material records, and the editing
// operations of the inspector around them.
#include "RendererTestAccess.h"
#include "StudioTestSupport.h"
#include "studio/FileRequest.h"

#include <QSignalSpy>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Edits materials through the model and reads the result out of the renderer's GPU buffers, so a
// check covers the whole way from an override to the record the shaders see. The fixture loads one
// product with three materials and selects it; edit then changes one material, closes the undo
// step and waits, as some edits rebuild the renderer. Later tests look at undo, reset, swatches
// and thumbnails, and at how materials are listed. Overrides stay on a material until an edit
// clears them.
class MaterialsTest : public StudioTest {
protected:
    // The product of writeMaterialsGLB, loaded and selected.
    void loadMaterials() {
        // The helpers below work through the fixture's model pointer, so makeModel has to run
        // first. The product must be selected too, since edits go to a material of the selected
        // product.
        makeModel();
        addAndWait(fileURL(writeMaterialsGLB(dir() / "materials.glb")));
        model->setSelection(model->items().first().id);
    }

    // A product's records lie one after another from its materialStart, so material 2 is two
    // records further on. Object 0 is the single product loaded here.
    int recordOf(int material) const { return int(model->renderer()->objects()[0].materialStart) + material; }
    GPUMaterial live(int material) const {
        return static_cast<const GPUMaterial*>(
            RendererTestAccess::materialBuffer(*model->renderer()).contents())[recordOf(material)];
    }
    GPUTexRef liveRef(int material, Slot slot) const {
        const auto* refs =
            static_cast<const GPUTexRef*>(RendererTestAccess::texRefBuffer(*model->renderer()).contents());
        // Texture references lie in one flat array with kTexSlots entries for each material
        // record. Slot 0 of record 2 is therefore at 2 * kTexSlots.
        return refs[size_t(recordOf(material)) * kTexSlots + size_t(slot)];
    }
    void edit(int material, const std::function<void(MaterialEdit&)>& change) {
        model->setSelectedMaterial(material);
        model->editMaterial(change);
        model->endEdit();
        waitForRenderer();
    }
};

// The order of the materials in the loaded file; the values serve as indices into the product's
// materials.
enum Material { plain = 0, mapped = 1, tiled = 2 };

} // namespace

TEST_F(MaterialsTest, EachOverrideLandsOnTheLoadedMaterial) {
    loadMaterials();
    StudioModel& m = *model;
    EXPECT_EQ(m.originalTiling(0, tiled), 4);
    EXPECT_EQ(m.originalTiling(0, plain), 1);
    const QString mrFile = QString::fromStdString(writeCheckerPNG(dir() / "mr.png").string());

    struct Row {
        const char* edit;
        Material material;
        std::function<void(MaterialEdit&)> change;
        std::function<void(const GPUMaterial&, const GPUTexRef& base, const GPUTexRef& mr, const GPUTexRef& normal)>
            expect;
    };
    // Rows on the same material add to its earlier edit unless they first assign an empty
    // MaterialEdit. The metallic row does so, or the roughness of 0.3 from the first row would
    // still be there where 0.5 is expected.
    const Row rows[] = {
        {"roughness over a loaded map", mapped, [](MaterialEdit& e) { e.roughness = 0.3f; },
         [](const GPUMaterial& g, const GPUTexRef&, const GPUTexRef& mr, const GPUTexRef&) {
             // An info.x of -1 marks a slot without a texture. The map holds metallic and
             // roughness together, so overriding one of them drops it for both. The other then
             // takes a fixed value: metallic 0 here, roughness 0.5 in the metallic row.
             EXPECT_EQ(mr.info.x, -1);
             EXPECT_EQ(g.p2.y, 0.3f);
             EXPECT_EQ(g.p2.x, 0);
         }},
        {"roughness without a map", plain, [](MaterialEdit& e) { e.roughness = 0.3f; },
         [](const GPUMaterial& g, const GPUTexRef&, const GPUTexRef&, const GPUTexRef&) {
             EXPECT_EQ(g.p2.y, 0.3f);
             EXPECT_EQ(g.p2.x, 0.25f);
         }},
        {"metallic over a loaded map", mapped,
         [](MaterialEdit& e) {
             e = MaterialEdit();
             e.metallic = 1;
         },
         [](const GPUMaterial& g, const GPUTexRef&, const GPUTexRef& mr, const GPUTexRef&) {
             EXPECT_EQ(mr.info.x, -1);
             EXPECT_EQ(g.p2.x, 1);
             EXPECT_EQ(g.p2.y, 0.5f);
         }},
        {"a replacement metallic-roughness file", mapped,
         [&](MaterialEdit& e) {
             e = MaterialEdit();
             e.mrTexture = mrFile;
         },
         [](const GPUMaterial& g, const GPUTexRef&, const GPUTexRef& mr, const GPUTexRef&) {
             EXPECT_GE(mr.info.x, 0);
             // Both factors are 1 so that the values in the new file come through unscaled.
             EXPECT_EQ(g.p2.x, 1);
             EXPECT_EQ(g.p2.y, 1);
         }},
        {"tiling 2 on a texture repeated 4 times", tiled, [](MaterialEdit& e) { e.tiling = 2; },
         [](const GPUMaterial&, const GPUTexRef& base, const GPUTexRef&, const GPUTexRef& normal) {
             // Tiling is the number of repeats, not a factor on the loaded one: 4 becomes 2, not
             // 8. The normal map follows, so that it stays in line with the colour.
             EXPECT_EQ(base.row0.x, 2);
             EXPECT_EQ(normal.row0.x, 2);
             EXPECT_EQ(base.row1.y, 0.5f);
         }},
        {"tiling without textures", plain,
         [](MaterialEdit& e) {
             e = MaterialEdit();
             e.tiling = 2;
         },
         [](const GPUMaterial& g, const GPUTexRef& base, const GPUTexRef&, const GPUTexRef&) {
             EXPECT_EQ(base.info.x, -1);
             // The loaded roughness, which shows that the 0.3 set on this material earlier went
             // away with the empty edit and that tiling changes nothing where there is no texture.
             EXPECT_EQ(g.p2.y, 0.75f);
         }},
        {"maps switched off, normal strength", tiled,
         [](MaterialEdit& e) {
             e = MaterialEdit();
             e.useTexture = false;
             e.useNormalMap = false;
             e.normalScale = 0.5f;
         },
         [](const GPUMaterial& g, const GPUTexRef& base, const GPUTexRef&, const GPUTexRef& normal) {
             EXPECT_EQ(base.info.x, -1);
             EXPECT_EQ(normal.info.x, -1);
             EXPECT_EQ(g.p2.z, 0.5f);
         }},
        {"a colour", plain,
         [](MaterialEdit& e) {
             e = MaterialEdit();
             e.color = float3(1, 0, 0);
         },
         [](const GPUMaterial& g, const GPUTexRef&, const GPUTexRef&, const GPUTexRef&) {
             EXPECT_EQ(g.baseColor, float4(1, 0, 0, 1));
         }},
        {"the colour cleared again: as loaded", plain, [](MaterialEdit& e) { e.color.reset(); },
         [](const GPUMaterial& g, const GPUTexRef&, const GPUTexRef&, const GPUTexRef&) {
             EXPECT_NEAR(g.baseColor.x, 0.2f, 1e-6f);
             EXPECT_EQ(g.p2.x, 0.25f);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.edit);
        edit(r.material, r.change);
        r.expect(live(r.material), liveRef(r.material, Slot::baseColor), liveRef(r.material, Slot::metallicRoughness),
                 liveRef(r.material, Slot::normal));
    }
    EXPECT_FALSE(m.items().first().materials.contains(plain)); // an edit that became empty is dropped
}

TEST_F(MaterialsTest, EditingResettingAndTheInspectorsLists) {
    loadMaterials();
    StudioModel& m = *model;
    EXPECT_EQ(m.selectedMaterials(), (QList<StudioModel::MaterialEntry>{{0, "Plain"}, {1, "Mapped"}, {2, "Tiled"}}));

    // A colour drag of 20 steps: one undo step, no rebuild.
    m.setSelectedMaterial(plain);
    const qint64 generation = m.rendererHost().loadGeneration();
    // The last step is 19, so the red that remains is 19 / 20 = 0.95. The edits stay one undo step
    // because endEdit is called after the loop and not inside it.
    for (int step = 0; step < 20; ++step)
        m.editMaterial([&](MaterialEdit& e) { e.color = float3(step / 20.0f, 0, 0); });
    m.endEdit();
    EXPECT_EQ(m.rendererHost().loadGeneration(), generation);
    EXPECT_NEAR(live(plain).baseColor.x, 0.95f, 1e-6f);
    m.undo(); // the edit's first step: its entry goes, so the renderer is rebuilt
    EXPECT_FALSE(m.items().first().materials.contains(plain));
    waitForRenderer();
    EXPECT_NEAR(live(plain).baseColor.x, 0.2f, 1e-6f);
    m.redo();
    waitForRenderer();
    EXPECT_NEAR(live(plain).baseColor.x, 0.95f, 1e-6f);

    // The swatch shows the override in sRGB; without the base picture when it is switched off.
    m.setSelectedMaterial(tiled);
    m.editMaterial([](MaterialEdit& e) { e.useTexture = false; });
    m.endEdit();
    EXPECT_TRUE(m.materialLook(0, tiled).texture.isNull());
    EXPECT_NEAR(m.materialLook(0, plain).color.x, linearToSrgb({0.95f, 0, 0}).x, 1e-6f);
    // There is no product 5; an index out of range gives a mid grey instead of failing.
    EXPECT_EQ(m.materialLook(5, 0).color, float3(0.5f, 0.5f, 0.5f));

    // Reset with only values: in place; the loaded colour is back at once.
    m.setSelectedMaterial(plain);
    const qint64 before = m.rendererHost().loadGeneration();
    // No wait is needed here, unlike after the undo above: the reset writes the loaded values into
    // the live buffer.
    m.resetMaterial();
    EXPECT_EQ(m.rendererHost().loadGeneration(), before);
    EXPECT_NEAR(live(plain).baseColor.x, 0.2f, 1e-6f);

    // Thumbnails: one per texture and renderer version.
    const GPUTexRef base = m.originalMaterial(0, tiled)->refs[size_t(Slot::baseColor)];
    // The reference comes from the material as loaded, so the picture is there although the edit
    // above switched the texture off. The longer side is scaled to 96 pixels.
    const QImage first = m.textureImage(base);
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(std::max(first.width(), first.height()), 96);
    // Equal cache keys mean that the second call returned the stored image and did not make a new
    // one.
    EXPECT_EQ(m.textureImage(base).cacheKey(), first.cacheKey());
    EXPECT_TRUE(m.textureImage(GPUTexRef{}).isNull());

    // A new colour texture file rebuilds the renderer with the camera kept, and ends the gesture.
    m.renderer()->camera().azimuthDeg = 77;
    const QString file = QString::fromStdString(writeCheckerPNG(dir() / "new.png").string());
    const FileRequest request = FileRequest::texture(false);
    EXPECT_EQ(request.message, "Choose a colour texture");
    EXPECT_FALSE(request.multiple);
    m.replaceTexture(false, file);
    waitForRenderer();
    EXPECT_EQ(m.renderer()->camera().azimuthDeg, 77);
    EXPECT_EQ(m.items().first().materials.value(plain).baseTexture, file);

    // applyTexture without a selected material only reports.
    m.setSelection(std::nullopt);
    m.applyTexture(file, std::nullopt, std::nullopt);
    EXPECT_EQ(m.error(), "Select a material first: Alt-click a part of a product, or pick one under Materials.");
}

TEST_F(MaterialsTest, LoaderFallbackAndUnnamedMaterialsInTheList) {
    makeModel();
    GlbBuilder glb;
    glb.addMaterial({{"name", "Leather"}});
    glb.addMaterial(json::object());
    std::vector<json> primitives{boxPrimitive(glb, {0, 0, 0}, {1, 1, 1}, 0), boxPrimitive(glb, {1, 0, 0}, {2, 1, 1}, 1),
                                 boxPrimitive(glb, {2, 0, 0}, {3, 1, 1}, std::nullopt)};
    const int mesh = glb.addMesh(primitives);
    glb.gltf["scenes"] = json::array({{{"nodes", {glb.addNode({{"mesh", mesh}})}}}});
    glb.gltf["scene"] = 0;
    addAndWait(fileURL(glb.write(dir() / "three.glb")));
    model->setSelection(model->items().first().id);
    // The unnamed material is called by its position counted from 1, so index 1 becomes Material
    // 2. The third box has no material in the file and uses the loader's fallback, which is not
    // listed.
    EXPECT_EQ(model->selectedMaterials(), (QList<StudioModel::MaterialEntry>{{0, "Leather"}, {1, "Material 2"}}));
}
