/*
 * Answers thumbnail requests from one shared cache in memory, where callers asking for an address
 * that is still being fetched join the fetch under way.
 */
#include "VariantThumbnails.h"

namespace kestrava {

VariantThumbnails& VariantThumbnails::shared() {
    static VariantThumbnails thumbnails;
    return thumbnails;
}

void VariantThumbnails::request(const QUrl& url, const Fetch& fetch, std::function<void(const QImage&)> show) {
    if (const auto known = m_pictures.constFind(url); known != m_pictures.cend()) {
        if (!known->isNull()) show(*known);
        return;
    }
    if (const auto waiting = m_waiting.find(url); waiting != m_waiting.end()) {
        waiting->push_back(std::move(show));
        return;
    }
    if (!fetch) return;
    // Registered before the fetch starts, so a fetch that answers immediately still finds its
    // caller.
    m_waiting[url].push_back(std::move(show));
    fetch(url, [this, url](QImage image) {
        m_pictures.insert(url, image);
        // Taken out of the map before the callbacks run, so one that calls request again does not
        // disturb this loop.
        const std::vector<std::function<void(const QImage&)>> waiting = m_waiting.take(url);
        if (image.isNull()) return;
        for (const auto& show : waiting) show(image);
    });
}

} // namespace kestrava
