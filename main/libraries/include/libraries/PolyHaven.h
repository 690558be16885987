// Poly Haven's HDR skies and PBR textures: each list fetched once per run and filtered in memory,
// and a sky's HDR file or a texture's colour, normal and ARM maps downloaded into the cache.
//
// Every request goes through one gate that accepts only the service's three hosts (asset API,
// file downloads, thumbnails), redirects included, sends the program's User-Agent and accepts only
// status 200. One object on the main thread for the whole process.
#pragma once

#include "kestrava/net/Endpoints.h"
#include "libraries/DownloadProgress.h"
#include "libraries/SharedFlights.h"
#include "studio/Sky.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>

namespace kestrava {

namespace net {
class Cancellation;
struct Request;
class UrlSession;
} // namespace net

// One asset of a list.
struct PolyHavenAsset {
    QString id; // the key of its list entry, its file list and its cache names
    QString name;
    QStringList categories;
    QStringList tags;
    bool operator==(const PolyHavenAsset&) const = default;
};

// The local files of one downloaded texture.
struct PolyHavenTexture {
    QString color;                 // the colour (albedo) map
    std::optional<QString> normal; // the normal map, OpenGL convention
    std::optional<QString> arm;    // ambient occlusion, roughness and metalness packed
    bool operator==(const PolyHavenTexture&) const = default;
};

class PolyHaven : public QObject {
    Q_OBJECT
public:
    enum class Kind { hdris, textures };
    // The kind's name in the service's requests ("hdris", "textures").
    static QString rawValue(Kind kind);

    // Downloads go to "polyhaven" in the program's cache folder.
    explicit PolyHaven(net::Endpoints endpoints, QObject* parent = nullptr);
    PolyHaven(net::Endpoints endpoints, std::filesystem::path cacheFolder, QObject* parent = nullptr);
    ~PolyHaven() override;

    // ---- Published state ------------------------------------------------------------------
    // The lists, most downloaded first; empty until loaded.
    const QList<PolyHavenAsset>& skies() const { return m_skies; }
    const QList<PolyHavenAsset>& textures() const { return m_textures; }
    const QList<PolyHavenAsset>& list(Kind kind) const { return kind == Kind::hdris ? m_skies : m_textures; }
    // The kinds whose list request is under way.
    const QSet<Kind>& loading() const { return m_loading; }
    // The last list-load failure; cleared by the next successful list load of either kind.
    const std::optional<QString>& error() const { return m_error; }
    // Downloads under way, by asset identifier, with their fraction done (0.1, 0.45, 0.75).
    const QHash<QString, double>& downloading() const { return m_progress->fractions(); }

    // ---- Constants ------------------------------------------------------------------------
    QUrl site() const { return m_endpoints.polyHavenSite; }
    const net::Endpoints& endpoints() const { return m_endpoints; }
    static const QStringList& skyCategories();
    static const QStringList& textureCategories();
    // A category as the pickers show it: each word capitalised, a hyphen starting a word
    // ("sunrise-sunset" shows as "Sunrise-Sunset").
    static QString categoryTitle(const QString& category);
    // The asset's 256 × 256 PNG thumbnail on the image host.
    std::optional<QUrl> thumb(const PolyHavenAsset& asset) const;

    // ---- Operations -----------------------------------------------------------------------
    // Fetches a kind's list unless it is filled or loading. Failures go to error(); cancelling
    // fails the request like a lost connection.
    QCoro::Task<> load(Kind kind, QPointer<net::Cancellation> cancellation = {});
    // The kind's assets, in list order, of `category` (any when absent; exact match) whose
    // lower-cased name or one of whose lower-cased tags holds every space-separated word of the
    // lower-cased query.
    QList<PolyHavenAsset> search(Kind kind, const QString& query, const std::optional<QString>& category) const;
    // The same, as positions in list(kind).
    QList<qsizetype> matches(Kind kind, const QString& query, const std::optional<QString>& category) const;

    // The sky's HDR file (2k, else 1k), fetched once for good. Throws LibraryError (texts for the
    // user), the transfer's NetError and the file system's errors.
    QCoro::Task<Sky> downloadSky(PolyHavenAsset asset);
    // The texture's 2k maps (JPEG preferred to PNG); maps already in the cache are not fetched
    // again, the file list always is.
    QCoro::Task<PolyHavenTexture> downloadTexture(PolyHavenAsset asset);

Q_SIGNALS:
    void skiesChanged();
    void texturesChanged();
    void loadingChanged();
    void errorChanged();
    void downloadingChanged();

private:
    // The gate: every request of the service is made here.
    net::Request request(const QUrl& url) const;
    QCoro::Task<QJsonObject> files(QString id);
    QCoro::Task<> fetch(QUrl url, std::filesystem::path destination);
    QCoro::Task<Sky> fetchSky(PolyHavenAsset asset, std::filesystem::path destination);
    QCoro::Task<PolyHavenTexture> fetchTexture(PolyHavenAsset asset, std::filesystem::path folder);
    void setError(std::optional<QString> error);

    const net::Endpoints m_endpoints;
    const std::filesystem::path m_cacheFolder; // ".../polyhaven"
    net::UrlSession* const m_session;
    SharedFlights<Sky> m_skyFlights;
    SharedFlights<PolyHavenTexture> m_textureFlights;
    DownloadProgress* const m_progress;

    QList<PolyHavenAsset> m_skies;
    QList<PolyHavenAsset> m_textures;
    QSet<Kind> m_loading;
    std::optional<QString> m_error;
};

inline size_t qHash(PolyHaven::Kind kind, size_t seed = 0) { return ::qHash(int(kind), seed); }

} // namespace kestrava
