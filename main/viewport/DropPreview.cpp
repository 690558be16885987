/*
 * Filters dragged URLs and words the hint for dropping them at a given site. A shelf link in first
 * place decides the hint alone; otherwise the kinds of the URLs do, in a fixed order of
 * precedence.
 */
#include "viewport/DropPreview.h"

#include "studio/StudioModel.h"

#include <algorithm>

namespace kestrava {

QList<QUrl> acceptedURLs(const QList<QUrl>& urls) {
    QList<QUrl> kept;
    for (const QUrl& url : urls)
        if (url.isLocalFile() || StudioModel::shelfMaterial(url)) kept.append(url);
    return kept;
}

std::optional<QString> dropPreview(const QList<QUrl>& urls, const DropSite& site) {
    const QString elsewhere = QStringLiteral("Drop on a part or the floor");
    if (!urls.isEmpty()) {
        // Only the first URL is tried as a shelf link; one further down the list goes through the
        // kind checks below.
        if (const std::optional<StudioModel::ShelfMaterial> link = StudioModel::shelfMaterial(urls.first())) {
            if (site.material) {
                if (link->kind == QLatin1String("preset")) return "Make " + *site.material + " " + link->id;
                return "Put the Poly Haven texture on " + *site.material;
            }
            if (site.floor) return QStringLiteral("Use it for the floor");
            return elsewhere;
        }
    }
    const auto count = [&](StudioModel::DropKind kind) {
        return std::count_if(urls.begin(), urls.end(), [&](const QUrl& u) { return StudioModel::dropKind(u) == kind; });
    };
    // The order of these tests is the precedence: two products and a sky together read "Add 2
    // products here", and the sky goes unmentioned.
    if (count(StudioModel::DropKind::scene) > 0) return QStringLiteral("Open the scene");
    const auto products = count(StudioModel::DropKind::product);
    if (products == 1) return QStringLiteral("Add the product here");
    if (products > 1) return QStringLiteral("Add %1 products here").arg(products);
    if (count(StudioModel::DropKind::sky) > 0) return QStringLiteral("Use as the sky");
    const auto texture = std::find_if(urls.begin(), urls.end(), [](const QUrl& u) {
        return StudioModel::dropKind(u) == StudioModel::DropKind::texture;
    });
    // No value means nothing in the drag is usable, while the text in elsewhere means the texture
    // is usable but not at this site.
    if (texture == urls.end()) return std::nullopt;
    const QString name = texture->fileName();
    if (site.material) return "Put " + name + " on " + *site.material;
    if (site.floor) return "Put " + name + " on the floor";
    return elsewhere;
}

} // namespace kestrava
