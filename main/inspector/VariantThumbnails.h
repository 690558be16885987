// The variant thumbnails of this run: each address is fetched at most once, and its picture (or
// the failure) is kept for every variant list opened after.
#pragma once

#include <QHash>
#include <QImage>
#include <QUrl>

#include <functional>
#include <vector>

namespace kestrava {

class VariantThumbnails {
public:
    // Fetches a picture and hands it over on the main thread: a null image when there is none.
    using Fetch = std::function<void(const QUrl& url, std::function<void(QImage)> done)>;

    static VariantThumbnails& shared();

    // Hands the picture of `url` to `show`, now when it is here, else when it arrives. `fetch`
    // runs only for an address never fetched before; without it nothing is fetched. A failed
    // address hands nothing, now or later.
    void request(const QUrl& url, const Fetch& fetch, std::function<void(const QImage&)> show);

private:
    QHash<QUrl, QImage> m_pictures; // null when the fetch failed
    QHash<QUrl, std::vector<std::function<void(const QImage&)>>> m_waiting;
};

} // namespace kestrava
