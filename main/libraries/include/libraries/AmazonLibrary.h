// The Amazon Berkeley Objects catalogue: one JSON catalogue from the maker's download host, kept in
// the cache so that it opens offline, searched in memory, and model files downloaded from the
// dataset's public file root into the cache, one file per model.
//
// One object on the main thread for the whole process. It never uploads anything.
#pragma once

#include "kestrava/net/Endpoints.h"
#include "libraries/DownloadProgress.h"
#include "libraries/SharedFlights.h"
#include "studio/StudioServices.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrava {

namespace net {
class UrlSession;
}

// One entry of the catalogue.
struct AmazonModel {
    QString id;
    QString name;
    std::optional<QString> title; // a shorter display title
    QString category;
    QString brand;
    std::optional<QString> image; // thumbnail path under the file root
    QString glb;                  // model path under the file root
    QList<float> size;            // metres; the browser reads the first three
    qint64 faces = 0;

    // The title when there is one (even an empty one), else the name.
    QString shortName() const { return title.value_or(name); }
    bool operator==(const AmazonModel&) const = default;
};

class AmazonLibrary : public QObject, public CatalogueDownloads {
    Q_OBJECT
public:
    // The catalogue copy and the models go to "amazon" in the program's cache folder.
    explicit AmazonLibrary(net::Endpoints endpoints, QObject* parent = nullptr);
    AmazonLibrary(net::Endpoints endpoints, std::filesystem::path cacheFolder, QObject* parent = nullptr);
    ~AmazonLibrary() override;

    // ---- Published state ------------------------------------------------------------------
    // The catalogue's entries in file order; empty until the first successful load.
    const QList<AmazonModel>& items() const { return m_items; }
    bool loading() const { return m_loading; }
    // The last load failure, cleared by a successful load.
    const std::optional<QString>& error() const { return m_error; }
    // Models being downloaded, by identifier, with their fraction done (0 to 1).
    const QHash<QString, double>& downloading() const { return m_progress->fractions(); }

    // ---- Constants ------------------------------------------------------------------------
    QUrl catalogURL() const;
    // The dataset's file root, under which `image` and `glb` paths lie.
    QUrl base() const { return m_endpoints.amazonFileRoot; }
    QUrl licenseURL() const { return m_endpoints.amazonLicense; }
    const net::Endpoints& endpoints() const { return m_endpoints; }
    static QString credit();
    // The category filter's names, in menu order.
    static const QStringList& categories();

    // ---- Operations -----------------------------------------------------------------------
    // Loads the catalogue once: from the download host, else from the cached copy. Returns at once
    // when it is loaded or a load is running. Failures go to error().
    QCoro::Task<> load();
    // Reads the catalogue again; the old entries stay until the new read succeeds.
    QCoro::Task<> reload();

    // The entries of `category` (any when absent) whose lower-cased name or brand holds every
    // space-separated word of the lower-cased query, in catalogue order.
    QList<AmazonModel> search(const QString& query, const std::optional<QString>& category) const;
    // The same, as positions in items().
    QList<qsizetype> matches(const QString& query, const std::optional<QString>& category) const;

    // The thumbnail's address, none when the model has no image.
    std::optional<QUrl> imageURL(const AmazonModel& model) const;

    // The local GLB file of a model, downloaded when not yet cached. Two downloads of one model at
    // once make one transfer. Throws LibraryError for an identifier or a path it refuses and for a
    // status other than 200, the transfer's NetError and the file system's errors.
    QCoro::Task<QUrl> download(QString id, QString glb) override;

    // The model's identifier with everything but letters and digits removed: its cache name.
    static QString safeId(const QString& id);

    // The parts of the catalogue's entries that search reads, made when the catalogue is read.
    struct SearchIndex;

Q_SIGNALS:
    void itemsChanged();
    void loadingChanged();
    void errorChanged();
    void downloadingChanged();

private:
    QCoro::Task<QUrl> fetchModel(QString id, QUrl address, std::filesystem::path destination);
    void setLoading(bool loading);
    void setError(std::optional<QString> error);

    const net::Endpoints m_endpoints;
    const std::filesystem::path m_cacheFolder; // ".../amazon"
    net::UrlSession* const m_catalogSession;
    net::UrlSession* const m_fileSession;
    SharedFlights<QUrl> m_flights;
    DownloadProgress* const m_progress;

    QList<AmazonModel> m_items;
    std::shared_ptr<const SearchIndex> m_index;
    bool m_loading = false;
    bool m_loaded = false;
    std::optional<QString> m_error;
};

} // namespace kestrava
