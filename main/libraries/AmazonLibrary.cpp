/*
 * Loads a catalogue of 3D models, searches it in memory and downloads single models into a cache
 * folder. load fetches the catalogue, falls back to the saved copy when the request fails, decodes
 * the bytes on a worker thread, and then replaces the items together with a lower-cased index.
 * matches depends on the two having the same row order. download checks the identifier and the
 * path, returns a file already on disk, and otherwise runs fetchModel, whose progress is reported
 * under the model's id.
 */
#include "libraries/AmazonLibrary.h"

#include "import/CacheFolder.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/net/UrlSession.h"
#include "modelreading/Budgets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrava {

// Entry i of both vectors belongs to item i of the catalogue, so the items and the index have to
// be filled and replaced together.
struct AmazonLibrary::SearchIndex {
    // Lower-cased once, so that a keystroke's search only compares.
    std::vector<QString> names, brands;
};

namespace {

// The catalogue of the whole dataset is some tens of megabytes; far more is not a catalogue.
constexpr qint64 kCatalogBytes = 512ll << 20;
const char* const kCatalogFile = "catalog-v1.json";
const QString kOffline = QStringLiteral("Could not load the Amazon library. Check the connection and try again.");
const QString kUnreadable = QStringLiteral("The Amazon library could not be read.");

LibraryError failure(const QString& message) { return LibraryError(message.toStdString()); }

// Carries the decoded result back from the worker thread; the index is shared and constant, so
// handing it on copies only a pointer.
struct Catalog {
    QList<AmazonModel> items;
    std::shared_ptr<const AmazonLibrary::SearchIndex> index;
};

// Reads a whole catalogue; one entry of the wrong shape fails it all.
std::optional<Catalog> decodeCatalog(const QByteArray& bytes) {
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parse);
    const QJsonObject root = json.object();
    if (parse.error != QJsonParseError::NoError || !json.isObject() ||
        !root.value(QStringLiteral("version")).isDouble() || !root.value(QStringLiteral("base")).isString() ||
        !root.value(QStringLiteral("credit")).isString() || !root.value(QStringLiteral("items")).isArray())
        return std::nullopt;
    // Takes 3 and 3.0 but not 3.5. The limit lies just under 2^53, up to which a double holds
    // whole numbers exactly, so the later cast to qint64 loses nothing.
    const auto isInteger = [](const QJsonValue& v) {
        return v.isDouble() && std::trunc(v.toDouble()) == v.toDouble() && std::abs(v.toDouble()) < 9.0e15;
    };
    // Only the kind of the version is checked; its value is not compared with anything.
    if (!isInteger(root.value(QStringLiteral("version")))) return std::nullopt;

    const QJsonArray entries = root.value(QStringLiteral("items")).toArray();
    Catalog catalog;
    auto index = std::make_shared<AmazonLibrary::SearchIndex>();
    catalog.items.reserve(entries.size());
    index->names.reserve(size_t(entries.size()));
    index->brands.reserve(size_t(entries.size()));
    for (const QJsonValue& value : entries) {
        // A value that is not an object gives an empty one here, and the isObject test below then
        // rejects the entry.
        const QJsonObject entry = value.toObject();
        const auto text = [&](const char* key) { return entry.value(QLatin1String(key)); };
        // An optional text may be absent or null, never of another kind.
        const auto optionalText = [&](const char* key, std::optional<QString>& out) {
            const QJsonValue v = text(key);
            if (v.isString()) out = v.toString();
            return v.isString() || v.isUndefined() || v.isNull();
        };
        AmazonModel model;
        // The two optionalText calls write into the model while they check it. That does no harm
        // on failure, because the half-filled model is dropped with the whole catalogue.
        if (!value.isObject() || !text("id").isString() || !text("name").isString() || !text("category").isString() ||
            !text("brand").isString() || !text("glb").isString() || !text("size").isArray() ||
            !isInteger(text("faces")) || !optionalText("title", model.title) || !optionalText("image", model.image))
            return std::nullopt;
        model.id = text("id").toString();
        model.name = text("name").toString();
        model.category = text("category").toString();
        model.brand = text("brand").toString();
        model.glb = text("glb").toString();
        model.faces = qint64(text("faces").toDouble());
        // The number of dimensions is not checked, so code that reads size has to look at its
        // length.
        for (const QJsonValue& dimension : text("size").toArray()) {
            if (!dimension.isDouble()) return std::nullopt;
            model.size.append(float(dimension.toDouble()));
        }
        // The index is filled before the model is moved into the list, since its strings may be
        // gone afterwards.
        index->names.push_back(model.name.toLower());
        index->brands.push_back(model.brand.toLower());
        catalog.items.append(std::move(model));
    }
    catalog.index = std::move(index);
    return catalog;
}

} // namespace

AmazonLibrary::AmazonLibrary(net::Endpoints endpoints, QObject* parent)
    : AmazonLibrary(std::move(endpoints), cachesFolder(), parent) {}

AmazonLibrary::AmazonLibrary(net::Endpoints endpoints, std::filesystem::path cacheFolder, QObject* parent)
    : QObject(parent),
      m_endpoints(std::move(endpoints)),
      m_cacheFolder(std::move(cacheFolder) / "amazon"),
      m_catalogSession(new net::UrlSession(m_endpoints, {m_endpoints.downloadBase}, this)),
      m_fileSession(new net::UrlSession(m_endpoints, {m_endpoints.amazonFileRoot}, this)),
      m_progress(new DownloadProgress(this)) {
    // Passes the change on signal to signal, so users of the library need not know the progress
    // object.
    connect(m_progress, &DownloadProgress::changed, this, &AmazonLibrary::downloadingChanged);
}

AmazonLibrary::~AmazonLibrary() = default;

QUrl AmazonLibrary::catalogURL() const {
    return net::appendPath(m_endpoints.downloadBase, QStringLiteral("abo/catalog-v1.json"));
}

QString AmazonLibrary::credit() {
    return QStringLiteral("3D models from Amazon Berkeley Objects (ABO) by Amazon.com, licensed under CC BY 4.0.");
}

const QStringList& AmazonLibrary::categories() {
    static const QStringList names{"Sofas",    "Chairs", "Tables", "Beds", "Storage",
                                   "Lighting", "Rugs",   "Decor",  "Other"};
    return names;
}

QCoro::Task<> AmazonLibrary::load() {
    // A call made during a load returns at once; it does not wait for the load under way.
    if (m_loaded || m_loading) co_return;
    // The library can be deleted while the coroutine is suspended, so this pointer is tested after
    // each suspension before a member is touched.
    QPointer<AmazonLibrary> self(this);
    setLoading(true);

    std::optional<QByteArray> bytes;
    bool refused = false; // the host sent something far larger than a catalogue
    net::Request request{catalogURL()};
    request.timeout = std::chrono::seconds(30);
    // 512 * 1,048,576 = 536,870,912 bytes; the same limit applies when the saved copy is read
    // back.
    request.maxBodyBytes = kCatalogBytes;
    try {
        bytes = (co_await m_catalogSession->send(request)).body;
    } catch (const net::NetError& failure) {
        // bytes stays empty for every network error. The kind matters only for the message, should
        // the saved copy fail as well.
        refused = failure.kind() == net::NetError::Kind::TooLarge;
    }
    if (!self) co_return;
    const std::filesystem::path cached = m_cacheFolder / kCatalogFile;
    if (bytes) {
        // Written before it is read: an unreadable fresh catalogue replaces the copy too.
        try {
            // A failed write is ignored, because the catalogue in memory can be used without a
            // copy on disk.
            writeFileAtomically(cached, std::string_view(bytes->constData(), size_t(bytes->size())));
        } catch (const std::exception&) {}
    } else {
        try {
            // Reached only when the request failed; a saved copy then stands in for the reply and
            // is decoded the same way, with no error shown.
            const std::vector<uint8_t> copy = readRegularFile(cached, uint64_t(kCatalogBytes));
            bytes = QByteArray(reinterpret_cast<const char*>(copy.data()), qsizetype(copy.size()));
        } catch (const std::exception&) {
            // m_loaded is still false here, so a later call to load tries again.
            setError(refused ? kUnreadable : kOffline);
            setLoading(false);
            co_return;
        }
    }

    // Tens of thousands of entries: read off the main thread.
    const std::optional<Catalog> catalog = co_await QtConcurrent::run(decodeCatalog, *bytes);
    if (!self) co_return;
    if (catalog) {
        // Items, index and m_loaded are all in place before itemsChanged goes out, so a slot may
        // search straight away.
        m_items = catalog->items;
        m_index = catalog->index;
        m_loaded = true;
        Q_EMIT itemsChanged();
        setError(std::nullopt);
    } else {
        // Items from an earlier load stay as they were, and m_loaded stays false.
        setError(kUnreadable);
    }
    setLoading(false);
}

QCoro::Task<> AmazonLibrary::reload() {
    // Only the flag is cleared, so the old items remain searchable until new ones are decoded. If
    // a load is already running, the call below returns at once.
    m_loaded = false;
    co_await load();
}

QList<qsizetype> AmazonLibrary::matches(const QString& query, const std::optional<QString>& category) const {
    // Each term must occur in the name or the brand, and different terms may match different
    // fields: "Oak  birch" finds the name "Oak table" of the brand "Birch". An empty query has no
    // terms, so every row of the category passes.
    const QStringList terms = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<qsizetype> rows;
    // Before the first successful load there is no index, and the result is empty.
    if (!m_index) return rows;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // The category is compared exactly, including case, unlike the search terms.
        if (category && m_items[i].category != *category) continue;
        const QString& name = m_index->names[size_t(i)];
        const QString& brand = m_index->brands[size_t(i)];
        bool all = true;
        for (const QString& term : terms)
            if (!name.contains(term) && !brand.contains(term)) {
                all = false;
                break;
            }
        if (all) rows.append(i);
    }
    return rows;
}

QList<AmazonModel> AmazonLibrary::search(const QString& query, const std::optional<QString>& category) const {
    QList<AmazonModel> found;
    for (const qsizetype row : matches(query, category)) found.append(m_items[row]);
    return found;
}

std::optional<QUrl> AmazonLibrary::imageURL(const AmazonModel& model) const {
    if (!model.image) return std::nullopt;
    return net::appendPath(base(), *model.image);
}

QString AmazonLibrary::safeId(const QString& id) {
    // Keeps letters and digits of any script and drops the rest: "B07-X_1" becomes "B07X1".
    QString safe;
    for (const QChar c : id)
        if (c.isLetterOrNumber()) safe.append(c);
    return safe;
}

QCoro::Task<QUrl> AmazonLibrary::download(QString id, QString glb) {
    // The shortened form names the file only; the checks below look at the identifier as it was
    // given.
    const QString safe = safeId(id);
    // Without a letter or a digit there is nothing to name the model's file by; an identifier that
    // reads as a path or holds control characters would name another model's file by chance.
    const bool pathLike =
        id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) || id.contains(QLatin1String("..")) ||
        std::any_of(id.begin(), id.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (safe.isEmpty() || pathLike)
        throw failure(QStringLiteral("\"%1\" is not a model of the Amazon catalogue.").arg(id));
    const std::filesystem::path destination =
        m_cacheFolder / "models" / std::filesystem::path((safe + QStringLiteral(".glb")).toStdString());
    std::error_code ignored;
    // This overload of exists reports no exception: an error counts as "not there" and leads on to
    // the download. A file that is present is returned without any request.
    if (std::filesystem::exists(destination, ignored))
        co_return QUrl::fromLocalFile(QString::fromStdString(destination));

    // An absolute glb would replace the whole base address when resolved, a relative one only its
    // path, so the host is compared as well. A path such as "3dmodels/original/A/B1.glb" passes;
    // the prefix and the ending are case-sensitive.
    const QUrl address = base().resolved(QUrl(glb));
    const bool sameHost = address.host() == base().host();
    if (!glb.startsWith(QLatin1String("3dmodels/original/")) || !glb.endsWith(QLatin1String(".glb")) ||
        glb.contains(QLatin1String("..")) || !QUrl(glb).isValid() || !address.isValid() || !sameHost)
        throw failure(QStringLiteral("Refused to download ") + glb + QLatin1Char('.'));
    // Named before the co_await: GCC destroys a temporary inside it twice.
    std::function<QCoro::Task<QUrl>()> start = [=, this] {
        // The captures are copies, so the task does not depend on the frame of this call. The id
        // given here is the key fetchModel reports under.
        return m_progress->track<QUrl>(id, 0.0, [=, this] { return fetchModel(id, address, destination); });
    };
    // The key is the destination path and not the id, so it stands for the file being written.
    const QUrl file = co_await m_flights.run(QString::fromStdString(destination.string()), std::move(start));
    co_return file;
}

QCoro::Task<QUrl> AmazonLibrary::fetchModel(QString id, QUrl address, std::filesystem::path destination) {
    // Does nothing when the folder exists; a failure throws and ends the task before any request
    // is sent.
    std::filesystem::create_directories(destination.parent_path());
    net::Request request{address};
    request.maxBodyBytes = qint64(Budgets{}.fileBytes);
    // The callback holds a guarded pointer, so a report that comes after the progress object is
    // gone is dropped. A total of zero or less gives no fraction and is skipped; 50 of 200 bytes
    // reports 0.25.
    request.progress = [progress = QPointer<DownloadProgress>(m_progress), id](qint64 received, qint64 total) {
        if (progress && total > 0) progress->report(id, double(received) / total);
    };
    co_await m_fileSession->download(request, destination);
    co_return QUrl::fromLocalFile(QString::fromStdString(destination));
}

void AmazonLibrary::setLoading(bool loading) {
    // The signal goes out only on a real change, and after the member is set, so slots read the
    // new value.
    if (m_loading == loading) return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void AmazonLibrary::setError(std::optional<QString> error) {
    if (m_error == error) return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

} // namespace kestrava
