#include "libraries/Thumbnails.h"

#include "kestrava/net/UrlSession.h"
#include "uikit/ProductCardRoles.h"

#include <QPointer>

#include <chrono>

namespace kestrava {

namespace {

constexpr qint64 kThumbnailBytes = 4 << 20;
constexpr int kSide = 256;           // pixels kept of a picture's longer side
constexpr int kCacheCost = 64 << 20; // bytes of pictures kept in memory

} // namespace

Thumbnails::Thumbnails(const net::Endpoints& endpoints, QList<QUrl> hosts, QObject* parent)
    : QIdentityProxyModel(parent), m_session(new net::UrlSession(endpoints, std::move(hosts), this)) {
    m_images.setMaxCost(kCacheCost);
}

Thumbnails::~Thumbnails() = default;

QVariant Thumbnails::data(const QModelIndex& index, int role) const {
    if (role == ProductCard::ThumbFailedRole)
        return m_failed.contains(QIdentityProxyModel::data(index, ProductCard::ThumbURLRole).toUrl());
    if (role != ProductCard::ThumbImageRole) return QIdentityProxyModel::data(index, role);
    const QUrl url = QIdentityProxyModel::data(index, ProductCard::ThumbURLRole).toUrl();
    if (!url.isValid()) return {};
    if (const QImage* image = m_images.object(url)) return *image;
    if (!m_loading.contains(url) && !m_failed.contains(url)) {
        m_loading.insert(url);
        // Loading changes only what this proxy answers, never the rows.
        const_cast<Thumbnails*>(this)->fetch(url);
    }
    return {};
}

QCoro::Task<> Thumbnails::fetch(QUrl url) {
    QPointer<Thumbnails> self(this);
    net::Request request{url};
    request.timeout = std::chrono::seconds(30);
    request.maxBodyBytes = kThumbnailBytes;
    QImage image;
    try {
        image = QImage::fromData((co_await m_session->send(request)).body);
    } catch (const std::exception&) {
        // A card without its picture keeps its placeholder.
    }
    if (!self) co_return;
    m_loading.remove(url);
    if (image.isNull()) {
        m_failed.insert(url);
        if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {ProductCard::ThumbFailedRole});
        co_return;
    }
    if (image.width() > kSide || image.height() > kSide)
        image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    m_images.insert(url, new QImage(image), int(image.sizeInBytes()));
    // The pictures are few and the rows many: the view repaints what it shows.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {ProductCard::ThumbImageRole});
}

} // namespace kestrava
