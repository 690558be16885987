// Material edits: the inspector's material list and swatches, editing and resetting the selected
// material, and writing edits into a renderer's material records.
#include "studio/Conversions.h"
#include "studio/StudioModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrava {

namespace {

constexpr int slotIndex(Slot s) { return static_cast<int>(s); }

// Material `material` of renderer object `object` as loaded. Only the product's own materials:
// an index past them would reach its neighbour's.
std::optional<StudioModel::LoadedMaterial> loadedMaterial(const Renderer& r, int object, int material) {
    const Renderer::ObjectGeometry& o = r.objects()[size_t(object)];
    if (material < 0 || material >= int(o.materialCount)) return std::nullopt;
    const size_t g = o.materialStart + size_t(material);
    if (g >= r.originalMaterials().size() || (g + 1) * kTexSlots > r.originalTexRefs().size()) return std::nullopt;
    StudioModel::LoadedMaterial loaded{r.originalMaterials()[g], {}};
    std::copy_n(r.originalTexRefs().begin() + ptrdiff_t(g * kTexSlots), kTexSlots, loaded.refs.begin());
    return loaded;
}

// The repeat count along u of the first textured slot; 1 without textures.
float tiling(const StudioModel::LoadedMaterial& loaded) {
    for (const GPUTexRef& ref : loaded.refs)
        if (ref.info.x >= 0) return std::sqrt(ref.row0.x * ref.row0.x + ref.row1.x * ref.row1.x);
    return 1;
}

} // namespace

// The renderer object of item `item` of `list`. The model's own renderer is asked by product
// id, so a renderer built before the latest change of the list still gets the right product;
// another renderer was built from `list` itself, in its order.
std::optional<int> StudioModel::objectIndex(int item, const QList<SceneItem>& list, const Renderer* on) const {
    if (!on || item < 0 || item >= list.size()) return std::nullopt;
    if (on == renderer()) return m_host->indexOf(list[item].id);
    if (item >= int(on->objects().size())) return std::nullopt;
    return item;
}

std::optional<StudioModel::LoadedMaterial> StudioModel::originalMaterial(int item, int material, Renderer* on) const {
    const Renderer* r = on ? on : renderer();
    const std::optional<int> object = objectIndex(item, m_items, r);
    if (!object) return std::nullopt;
    return loadedMaterial(*r, *object, material);
}

float StudioModel::originalTiling(int item, int material, Renderer* on) const {
    const std::optional<LoadedMaterial> loaded = originalMaterial(item, material, on);
    return loaded ? tiling(*loaded) : 1;
}

void StudioModel::applyMaterial(int item, int material, Renderer* on, const std::optional<QList<SceneItem>>& items) {
    Renderer* r = on ? on : renderer();
    const QList<SceneItem>& list = items ? *items : m_items;
    const std::optional<int> object = objectIndex(item, list, r);
    if (!object) return;
    const std::optional<LoadedMaterial> loaded = loadedMaterial(*r, *object, material);
    if (!loaded) return;
    GPUMaterial mat = loaded->material;
    std::array<GPUTexRef, kTexSlots> refs = loaded->refs;
    const bool loadedMR = refs[slotIndex(Slot::metallicRoughness)].info.x >= 0;

    const auto edit = list[item].materials.constFind(material);
    if (edit != list[item].materials.cend()) {
        const MaterialEdit& e = *edit;
        if (e.color) mat.baseColor = float4(*e.color, mat.baseColor.w);
        if (e.useTexture == false) refs[slotIndex(Slot::baseColor)].info.x = -1;
        if (e.metallic || e.roughness) {
            // The loaded metallic-roughness map no longer modulates the factors.
            refs[slotIndex(Slot::metallicRoughness)].info.x = -1;
            if (e.metallic)
                mat.p2.x = *e.metallic;
            else if (loadedMR)
                mat.p2.x = 0;
            if (e.roughness)
                mat.p2.y = *e.roughness;
            else if (loadedMR)
                mat.p2.y = 0.5f;
        } else if (e.mrTexture) {
            // The replacement map, loaded by the reload that brought it, alone decides.
            mat.p2.x = 1;
            mat.p2.y = 1;
        }
        if (e.normalScale) mat.p2.z = *e.normalScale;
        if (e.useNormalMap == false) refs[slotIndex(Slot::normal)].info.x = -1;
        if (e.tiling) {
            const float s = *e.tiling / std::max(tiling(*loaded), 0.0001f);
            for (GPUTexRef& ref : refs) {
                if (ref.info.x < 0) continue;
                ref.row0 = float4(ref.row0.xyz() * s, ref.row0.w);
                ref.row1 = float4(ref.row1.xyz() * s, ref.row1.w);
            }
        }
    }
    r->setMaterial(int(r->objects()[size_t(*object)].materialStart) + material, mat, refs);
}

void StudioModel::applyAllMaterials(Renderer* on, const std::optional<QList<SceneItem>>& items) {
    const QList<SceneItem> list = items ? *items : m_items;
    for (int i = 0; i < list.size(); ++i)
        for (auto it = list[i].materials.cbegin(); it != list[i].materials.cend(); ++it)
            applyMaterial(i, it.key(), on, items);
}

QList<StudioModel::MaterialEntry> StudioModel::selectedMaterials() const {
    const std::optional<int> index = selectedIndex();
    if (!index) return {};
    const std::optional<int> object = m_host->indexOf(m_items[*index].id);
    if (!object) return {};
    const Renderer::ObjectGeometry& o = renderer()->objects()[size_t(*object)];
    QList<MaterialEntry> entries;
    for (int k = 0; k < int(o.materialCount); ++k) {
        const QString name = QString::fromStdString(renderer()->materialNames()[o.materialStart + size_t(k)]);
        // The loader's fallback material, added after the file's own ones, is not the user's.
        if (name == QLatin1String("(default)") && k == int(o.materialCount) - 1) continue;
        entries.append({k, name.isEmpty() ? QStringLiteral("Material %1").arg(k + 1) : name});
    }
    return entries;
}

QImage StudioModel::textureImage(const GPUTexRef& ref) {
    if (ref.info.x < 0 || !renderer()) return {};
    const QString key = QStringLiteral("%1:%2").arg(m_host->rendererVersion()).arg(ref.info.x);
    if (const auto it = m_textureImages.constFind(key); it != m_textureImages.cend()) return *it;
    QImage picture;
    if (const std::optional<Renderer::TextureThumbnail> t = renderer()->textureImage(ref.info.x, 96))
        picture = QImage(t->rgba.data(), t->width, t->height, t->width * 4, QImage::Format_RGBA8888).copy();
    m_textureImages.insert(key, picture); // failures too: they are not asked for again
    return picture;
}

StudioModel::MaterialSwatch StudioModel::materialLook(int item, int material) {
    const std::optional<LoadedMaterial> loaded = originalMaterial(item, material);
    if (!loaded || item < 0 || item >= m_items.size()) return {{0.5f, 0.5f, 0.5f}, {}};
    const QMap<int, MaterialEdit>& edits = std::as_const(m_items)[item].materials;
    const auto edit = edits.constFind(material);
    const bool edited = edit != edits.cend();
    MaterialSwatch swatch;
    swatch.color = linearToSrgb(edited && edit->color ? *edit->color : loaded->material.baseColor.xyz());
    if (!(edited && edit->useTexture == false)) swatch.texture = textureImage(loaded->refs[slotIndex(Slot::baseColor)]);
    return swatch;
}

void StudioModel::editMaterial(const std::function<void(MaterialEdit&)>& change) {
    const std::optional<int> i = selectedIndex();
    if (!i || !m_selected->selectedMaterial()) return;
    const int m = *m_selected->selectedMaterial();
    m_undo->openGesture(sceneState());
    const MaterialEdit old = m_items[*i].materials.value(m);
    MaterialEdit edited = old;
    change(edited);
    if (edited.isEmpty())
        m_items[*i].materials.remove(m);
    else
        m_items[*i].materials.insert(m, edited);
    Q_EMIT itemsChanged();
    if (edited.files() == old.files()) {
        applyMaterial(*i, m);
        m_host->advanceImageVersion();
    } else {
        // New files travel in the settings of a new renderer; the gesture ends here.
        m_undo->closeGesture();
        reload(true);
    }
}

void StudioModel::applyTexture(const QString& color, std::optional<QString> normal, std::optional<QString> arm) {
    if (!selectedIndex() || !m_selected->selectedMaterial()) {
        setError(
            QStringLiteral("Select a material first: Alt-click a part of a product, or pick one under Materials."));
        return;
    }
    editMaterial([&](MaterialEdit& e) {
        e.color = float3(1, 1, 1);
        e.useTexture = true;
        e.baseTexture = color;
        e.normalTexture = normal;
        if (normal) e.useNormalMap.reset();
        e.mrTexture = arm;
        e.metallic.reset();
        e.roughness.reset();
    });
    endEdit();
}

void StudioModel::replaceTexture(bool normal, const QString& path) {
    if (!selectedIndex() || !m_selected->selectedMaterial()) return;
    editMaterial([&](MaterialEdit& e) {
        if (normal) {
            e.normalTexture = path;
        } else {
            e.baseTexture = path;
            e.useTexture = true;
        }
    });
    endEdit();
}

void StudioModel::resetMaterial() {
    const std::optional<int> i = selectedIndex();
    const std::optional<int> material = m_selected->selectedMaterial();
    if (!i || !material || !m_items[*i].materials.contains(*material)) return;
    const int m = *m_selected->selectedMaterial();
    const bool hadFiles = !m_items[*i].materials.value(m).files().isEmpty();
    checkpoint();
    m_items[*i].materials.remove(m);
    Q_EMIT itemsChanged();
    if (hadFiles) {
        reload(true);
    } else {
        applyMaterial(*i, m);
        m_host->advanceImageVersion();
    }
}

} // namespace kestrava
