// The pictures of a grid's cards: a proxy over a list model that answers ProductCard's image role
// by loading each row's thumbnail address once, from the hosts it is given only (redirects
// included), and keeping the pictures in memory. A picture that cannot be loaded is not asked for
// again, and its card shows the placeholder.
#pragma once

#include "kestrava/net/Endpoints.h"

#include <QCache>
#include <QIdentityProxyModel>
#include <QImage>
#include <QList>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace kestrava {

namespace net {
class UrlSession;
}

class Thumbnails : public QIdentityProxyModel {
    Q_OBJECT
public:
    // `hosts`: the origins thumbnails may come from.
    Thumbnails(const net::Endpoints& endpoints, QList<QUrl> hosts, QObject* parent = nullptr);
    ~Thumbnails() override;

    QVariant data(const QModelIndex& index, int role) const override;

private:
    QCoro::Task<> fetch(QUrl url);

    net::UrlSession* const m_session;
    mutable QCache<QUrl, QImage> m_images;
    mutable QSet<QUrl> m_loading;
    QSet<QUrl> m_failed; // asked for once only
};

} // namespace kestrava
