// What a drop on the live view would do, in the sentence shown beside the
// pointer while files or material links are dragged over it.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrava {

// What lies under the pointer.
struct DropSite {
    // The name of the product material under the pointer ("this material" when it
    // has none); none when no product is there.
    std::optional<QString> material;
    // The studio's own floor is under the pointer (and no product).
    bool floor = false;
};

// Of the dragged URLs, the files and material links, in their order.
QList<QUrl> acceptedURLs(const QList<QUrl>& urls);

// The sentence for a drag of `urls` over `site`; none when the drag is refused.
std::optional<QString> dropPreview(const QList<QUrl>& urls, const DropSite& site);

} // namespace kestrava
