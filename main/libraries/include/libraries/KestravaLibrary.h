// The user's cloud library: the organisations and workspaces of the web service, the models and
// product configurators of the current workspace read page by page from the document database,
// the title search of models, and model downloads from cloud storage into the cache.
//
// One object on the main thread for the whole process. Every request first asks the account store
// for a current identity token and sends it as a bearer token, to the web service and to the
// document database alike; nothing else holds credentials.
//
// Lists belong to one user and one reset: a page, a reload or a switch whose reply arrives after a
// newer reset, a workspace switch, a sign-out or another user's sign-in is dropped, and the lists
// are emptied as soon as the signed-in user changes.
#pragma once

#include "kestrava/net/Endpoints.h"
#include "libraries/DownloadProgress.h"
#include "libraries/SharedFlights.h"
#include "studio/LibraryModel.h"
#include "studio/StudioServices.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>

namespace kestrava {

namespace account {
class AccountStore;
}
namespace net {
class Cancellation;
class UrlSession;
} // namespace net

// A workspace of the library: the personal one, or an organisation the user belongs to.
struct Workspace {
    std::optional<QString> orgId; // absent for the personal workspace
    QString name;
    std::optional<QString> role;

    // The organisation's identifier, or "personal".
    QString id() const { return orgId.value_or(QStringLiteral("personal")); }
    static Workspace personal() { return {std::nullopt, QStringLiteral("Personal workspace"), std::nullopt}; }
    bool operator==(const Workspace&) const = default;
};

// A published product configurator of the library.
struct LibraryConfigurator {
    QString id;
    QString name;
    std::optional<QUrl> thumb; // cloud-storage addresses only
    QUrl configURL;            // the published document in cloud storage
    bool operator==(const LibraryConfigurator&) const = default;
};

class KestravaLibrary : public QObject, public LibraryDownloads {
    Q_OBJECT
public:
    // Downloads go to "library" in the program's cache folder (cachesFolder()).
    explicit KestravaLibrary(account::AccountStore& account, QObject* parent = nullptr);
    // Downloads go to "library" in `cacheFolder`.
    KestravaLibrary(account::AccountStore& account, std::filesystem::path cacheFolder, QObject* parent = nullptr);
    ~KestravaLibrary() override;

    // ---- Published state ------------------------------------------------------------------
    // The personal workspace followed by the user's organisations.
    const QList<Workspace>& workspaces() const { return m_workspaces; }
    const std::optional<Workspace>& current() const { return m_current; }
    // Loaded so far for the current workspace and search, in page order.
    const QList<LibraryModel>& models() const { return m_models; }
    const QList<LibraryConfigurator>& configurators() const { return m_configurators; }
    // Another page may exist.
    bool moreModels() const { return m_moreModels; }
    bool moreConfigurators() const { return m_moreConfigurators; }
    // A page request (of either list) is running.
    bool loadingMore() const { return m_loadingMore; }
    // reload() is running.
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    // Model downloads now running, by model identifier, with their fraction done (0 to 1).
    const QHash<QString, double>& downloading() const { return m_progress->fractions(); }
    // Identifiers of entries the library panel is opening; only the panel changes it.
    const QSet<QString>& opening() const { return m_opening; }
    void setOpening(QSet<QString> opening);
    // The active model search, trimmed and lower-cased; empty for none.
    const QString& modelSearch() const { return m_modelSearch; }

    // ---- Operations -----------------------------------------------------------------------
    // Loads the organisations, chooses the current workspace, resets both lists and loads their
    // first pages. Does nothing without a signed-in user. Failures go to error().
    QCoro::Task<> reload();
    // Makes `workspace` the user's current one at the web service, then reloads. Failures go to
    // error().
    QCoro::Task<> switchTo(Workspace workspace);
    // Appends the next page. Does nothing when no page may follow, a page request runs, or no
    // workspace is loaded yet. Throws the request's failure.
    QCoro::Task<> loadMoreModels();
    QCoro::Task<> loadMoreConfigurators();
    // Restarts the model list with the models whose lower-cased title begins with `text` (trimmed
    // and lower-cased). Failures go to error().
    QCoro::Task<> searchModels(QString text);

    // The local GLB file of a model (its source file when it has one), with the first-level files
    // of its progressive levels beside it; a completed download is reused without the network.
    // Two downloads of one model at once make one transfer. Throws LibraryError, the transfer's
    // NetError, the file system's errors and those of reading the GLB.
    QCoro::Task<QUrl> download(LibraryModel model) override;
    // The completed download in the cache, whatever the address (nothing is fetched from it).
    std::optional<QUrl> downloaded(const LibraryModel& model) const override;
    // A bare cloud-storage file, cached like a model named "url-" + its address hash.
    QCoro::Task<QUrl> download(QUrl url, QString title) override;

    const net::Endpoints& endpoints() const { return m_endpoints; }

    // Whether `url` may be fetched as a cloud-storage file (https on one of the two storage hosts).
    bool isStorageURL(const QUrl& url) const;

    // The cache's file-name rule: the 13 characters / \ : ? % * | " < > line feed, carriage
    // return and tab become "-", spaces and tabs are trimmed, at most 80 characters are kept, and
    // an empty name (or one made only of dots) becomes "model".
    static QString safe(const QString& text);
    // 16 lowercase hexadecimal digits of the SHA-256 of the address's text.
    static QString addressHash(const QUrl& url);

Q_SIGNALS:
    void workspacesChanged();
    void currentChanged();
    void modelsChanged();
    void configuratorsChanged();
    void moreModelsChanged();
    void moreConfiguratorsChanged();
    void loadingMoreChanged();
    void loadingChanged();
    void errorChanged();
    void downloadingChanged();
    void openingChanged();

private:
    struct Doc;

    // The authorised request: bearer token, optional JSON body, 30-second time-out, the service's
    // error text on a status outside 2xx.
    QCoro::Task<QByteArray> raw(net::UrlSession& session, QUrl url, QByteArray method, std::optional<QJsonObject> body);
    QCoro::Task<QList<Doc>> runQuery(QJsonObject query);
    QJsonObject modelsQuery() const;
    QJsonObject configuratorsQuery() const;
    std::optional<LibraryConfigurator> configuratorRow(const Doc& doc) const;
    LibraryModel modelRow(const Doc& doc) const;

    // Where a model's download from `address` is kept: its folder and its file; none when the
    // model's identifier cannot name a folder of the cache.
    struct CachePlace {
        std::filesystem::path folder;
        std::filesystem::path file;
    };
    std::optional<CachePlace> cachePlace(const LibraryModel& model, const QUrl& address) const;

    QCoro::Task<QUrl> fetchModel(LibraryModel model, QUrl address, std::filesystem::path folder,
                                 std::filesystem::path file);
    QCoro::Task<> fetch(QUrl url, std::filesystem::path destination, net::Cancellation* cancellation);

    // Empties everything the signed-in user saw when the user changes (a sign-out included).
    void followAccount();
    void resetLists(bool models, bool configurators);
    void setLoading(bool loading);
    void setLoadingMore(bool loadingMore);
    void setMoreModels(bool more);
    void setMoreConfigurators(bool more);

    account::AccountStore& m_account;
    const net::Endpoints m_endpoints;
    const std::filesystem::path m_cacheFolder; // ".../library"
    net::UrlSession* const m_web;
    net::UrlSession* const m_database;
    net::UrlSession* const m_storage;
    SharedFlights<QUrl> m_flights;
    DownloadProgress* const m_progress;

    QList<Workspace> m_workspaces;
    std::optional<Workspace> m_current;
    QList<LibraryModel> m_models;
    QList<LibraryConfigurator> m_configurators;
    bool m_moreModels = false;
    bool m_moreConfigurators = false;
    bool m_loadingMore = false;
    QString m_modelSearch;
    std::optional<QJsonArray> m_modelCursor;
    std::optional<QJsonArray> m_configuratorCursor;
    QString m_parent; // "organizations/<id>" or "customers/<uid>"; empty before the first reload
    QString m_owner;  // names the storage folder of the configurator documents
    // Goes up whenever the lists are reset; a page begun under an older value is dropped.
    quint64 m_listGeneration = 0;
    // Goes up with each reload, switch and change of user; an overtaken one drops its reply.
    quint64 m_reloadGeneration = 0;
    // The user the lists belong to.
    std::optional<QString> m_user;
    QSet<QString> m_opening;
    bool m_loading = false;
    std::optional<QString> m_error;
};

} // namespace kestrava
