// Material links from the shelf, files dropped on the viewport, and products put back on the
// floor.
#include "import/ModelImport.h"
#include "studio/Conversions.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"

#include <QFileInfo>

#include <algorithm>

namespace kestrava {

namespace {

const QString kScheme = QStringLiteral("kestrava-material");

// The characters a URL path allows unencoded beyond the unreserved ones.
const QByteArray kPathCharacters = "!$&'()*+,/:;=@";

} // namespace

// Percent-encoding keeps a name whole as one URL path: "Oak 50%" becomes "Oak%2050%25", and
// shelfMaterial decodes it back before it is compared with the preset names. Left bare, a "?" or
// "#" in a name would end the path early.
QUrl StudioModel::materialLinkForPreset(const QString& name) {
    return QUrl(QStringLiteral("kestrava-material://preset/") +
                QString::fromLatin1(QUrl::toPercentEncoding(name, kPathCharacters)));
}

// The id goes in as it is, so it must already be made of characters that a URL path holds
// unencoded.
QUrl StudioModel::materialLinkForPolyHaven(const QString& id) {
    return QUrl(QStringLiteral("kestrava-material://polyhaven/") + id);
}

// Sorts by the extension alone, without opening the file: the text after the last dot, in lower
// case, so "Chair.GLB" counts as a product.
StudioModel::DropKind StudioModel::dropKind(const QUrl& url) {
    const QString extension = QFileInfo(url.path(QUrl::FullyDecoded)).suffix().toLower();
    if (extension == QLatin1String("glb")) return DropKind::product;
    // The importer's own list decides which other formats count as products, so a format added
    // there is accepted here too.
    for (std::string_view imported : ModelImport::extensions)
        if (extension == QLatin1String(imported.data(), qsizetype(imported.size()))) return DropKind::product;
    if (QStringList{"png", "jpg", "jpeg", "webp", "ktx2"}.contains(extension)) return DropKind::texture;
    if (extension == QLatin1String("hdr")) return DropKind::sky;
    if (extension == QLatin1String("kestrava")) return DropKind::scene;
    return DropKind::none;
}

std::optional<StudioModel::ShelfMaterial> StudioModel::shelfMaterial(const QUrl& url) {
    if (url.scheme() != kScheme || url.host().isEmpty()) return std::nullopt;
    // A URL read strictly is invalid when its path holds a broken escape: no identifier then.
    if (!url.isValid()) return ShelfMaterial{url.host(), QString()};
    return ShelfMaterial{url.host(), url.path(QUrl::FullyDecoded).mid(1)};
}

bool StudioModel::selectHit(const std::optional<Hit>& hit) {
    // The hit names a renderer object; it counts only while that object's product is still here.
    if (!hit || !renderer() || hit->object < 0 || hit->object >= m_host->itemIDs().size()) return false;
    // Renderer objects and itemIDs share their indices, but m_items may have moved on since the
    // renderer was built, so from here on the product is known by its id.
    const QUuid id = m_host->itemIDs()[hit->object];
    if (!m_host->indexOf(id) ||
        std::none_of(m_items.cbegin(), m_items.cend(), [&](const SceneItem& i) { return i.id == id; }))
        return false;
    setSelection(id);
    // The hit counts materials across the whole scene, while the selection counts them within one
    // product: material 7 on an object whose materials start at 5 is selected as 2.
    setSelectedMaterial(hit->material - int(renderer()->objects()[size_t(hit->object)].materialStart));
    return true;
}

// The returned text is a message for the user. Nullopt means there is nothing to tell, which also
// covers a URL that is no shelf link and a preset name that is not found.
std::optional<QString> StudioModel::applyShelf(const QUrl& url, std::optional<Hit> hit) {
    const std::optional<ShelfMaterial> link = shelfMaterial(url);
    if (!link) return std::nullopt;
    // The result is not needed: when the hit names no product, the selection made earlier stays
    // and takes the material.
    selectHit(hit);
    if (!selectedIndex() || !m_selected->selectedMaterial())
        return QStringLiteral("Drop the material on a part of a product, or pick a material in the inspector first.");
    if (link->kind == QLatin1String("preset")) {
        for (const MaterialPreset& preset : MaterialEdit::presets()) {
            if (preset.name != link->id) continue;
            // Every field replaced: earlier overrides, replacement files included, go.
            editMaterial([&](MaterialEdit& e) { e = preset.edit; });
            endEdit();
            break;
        }
    } else if (link->kind == QLatin1String("polyhaven")) {
        // Only a request goes out here. False asks for the selected material, where
        // applyShelfToFloor sends true for the floor.
        Q_EMIT polyHavenTextureRequested(link->id, false);
    }
    return std::nullopt;
}

void StudioModel::applyShelfToFloor(const QUrl& url) {
    const std::optional<ShelfMaterial> link = shelfMaterial(url);
    if (!link) return;
    if (link->kind == QLatin1String("preset")) {
        for (const MaterialPreset& preset : MaterialEdit::presets()) {
            if (preset.name != link->id) continue;
            // The three maps go first, so that the floor shows the preset's plain colour and
            // roughness and not those of an earlier texture.
            m_look->set(&FloorLook::texture, std::nullopt);
            m_look->set(&FloorLook::normalTexture, std::nullopt);
            m_look->set(&FloorLook::roughTexture, std::nullopt);
            // The preset's metallic value and switches do not apply to a floor.
            m_look->set(&FloorLook::color, linearToSrgb(preset.edit.color.value_or(float3(0.8f, 0.8f, 0.8f))));
            // A preset that sets no roughness gives 0.9, and one without a colour gives linear
            // grey 0.8, the same values that resetFloor puts back.
            m_look->set(&FloorLook::roughness, preset.edit.roughness.value_or(0.9f));
            return;
        }
    } else if (link->kind == QLatin1String("polyhaven")) {
        Q_EMIT polyHavenTextureRequested(link->id, true);
    }
}

std::optional<QString> StudioModel::drop(const QList<QUrl>& urls, std::optional<float3> floor, std::optional<Hit> hit) {
    // Links are the viewport's to hand to applyShelf and applyShelfToFloor.
    if (!urls.isEmpty() && shelfMaterial(urls.first())) return std::nullopt;
    // The files are gone through once for each kind, so their order in the list matters only
    // within a kind. A scene comes first and ends the drop: anything dropped with it is ignored.
    for (const QUrl& url : urls) {
        if (dropKind(url) != DropKind::scene) continue;
        Q_EMIT sceneOpenRequested(url);
        return std::nullopt;
    }

    // With a floor point at x = 2, three products land at x = 2, 3 and 4. Without one, each
    // product is added with no point and no spacing.
    std::optional<float3> point = floor;
    int products = 0;
    for (const QUrl& url : urls) {
        if (dropKind(url) != DropKind::product) continue;
        add(url, true, std::nullopt, std::nullopt, point);
        if (point) point->x += 1; // products dropped together stand 1 m apart
        ++products;
    }
    for (const QUrl& url : urls) {
        if (dropKind(url) != DropKind::sky) continue;
        const QString path = localPath(url);
        // Only the first sky is used. It is named after its file without the last extension, so
        // "dusk.v2.hdr" becomes "dusk.v2".
        addSky(Sky{QFileInfo(path).completeBaseName(), path});
        break;
    }
    for (const QUrl& url : urls) {
        if (dropKind(url) != DropKind::texture) continue;
        // Only the first texture counts, since each way out of this block returns. Unlike a
        // preset, it replaces just the base texture and its switch and keeps the material's other
        // edits.
        if (selectHit(hit)) {
            const QString path = localPath(url);
            editMaterial([&](MaterialEdit& e) {
                e.baseTexture = path;
                e.useTexture = true;
            });
            endEdit();
            return std::nullopt;
        }
        // A texture that came along with a model and hit no part is passed over without a message.
        if (products > 0) return std::nullopt;
        return QStringLiteral("Drop a texture on a part of a product to put it on that material.");
    }
    // This holds for an empty list as well, so an empty drop also gets the message. One file of a
    // known kind is enough to suppress it.
    if (std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return dropKind(url) == DropKind::none; }))
        return QStringLiteral("Kestrava Studio opens GLB, OBJ, USDZ, STL and PLY models, PNG, JPEG, WebP or KTX2 "
                              "textures, HDR skies and .kestrava scenes.");
    return std::nullopt;
}

void StudioModel::dropToFloor() {
    QList<QUuid> ids;
    // Ids are gathered before the first edit because they still name the same products if the list
    // changes, which indices would not.
    for (int i : selectedIndices()) ids.append(m_items[i].id);
    if (ids.isEmpty()) return;
    for (const QUuid& id : ids) edit(id, [](SceneItem& item) { item.position.y = 0; });
    // One endEdit closes the edits of all the products together.
    endEdit();
}

} // namespace kestrava
