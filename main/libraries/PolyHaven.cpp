/*
 * Lists the HDR skies and textures of Poly Haven, filters them in memory and downloads single
 * assets into a cache on disk. Loading fills one list per kind, and searches then read those lists
 * without the network. A download checks the identifier, then runs as a flight keyed by it; inside
 * the flight, progress tracking wraps the fetch of the asset's file list and of the files picked
 * from it. A failed load ends up in the stored error text, while a failed download throws to its
 * caller.
 */
#include "libraries/PolyHaven.h"

#include "import/CacheFolder.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/SafePath.h"
#include "kestrava/net/UrlSession.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrava {

namespace {

// A list of every asset is a few megabytes; a map a few tens.
constexpr qint64 kListBytes = 64ll << 20;
// Caps a single sky or map at 512 MiB, while the smaller cap above goes on the JSON replies.
constexpr qint64 kFileBytes = 512ll << 20;
const QString kUnreachable = QStringLiteral("Could not reach Poly Haven. Check the connection and try again.");
const QString kUnexpected = QStringLiteral("Poly Haven sent something unexpected.");

LibraryError failure(const QString& message) { return LibraryError(message.toStdString()); }

std::filesystem::path localName(const QString& name) { return std::filesystem::path(name.toStdString()); }

// Letters and numbers of any script, "_" and "-": an identifier that is safe in an address and as a
// file name. An empty one names nothing.
void checkId(const QString& id) {
    // Neither a dot nor a slash passes, so an identifier such as "../x" is refused before it can
    // become part of a path.
    const bool plain = !id.isEmpty() && std::all_of(id.begin(), id.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
    });
    if (!plain) throw failure(QStringLiteral("Bad asset id."));
}

// Lenient towards the asset but strict towards the list: a value that is no array, or an array
// with a single entry that is not text, gives an empty list, and the asset itself is still kept by
// load.
QStringList textList(const QJsonValue& value) {
    QStringList texts;
    if (!value.isArray()) return texts;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return {};
        texts.append(entry.toString());
    }
    return texts;
}

// The address at the end of a path of keys through a file list, else none.
std::optional<QUrl> link(const QJsonObject& files, const QStringList& keys) {
    // Each key steps one object deeper, so the keys hdri, 2k, hdr end at files.hdri.2k.hdr, whose
    // "url" member is then read. A missing key or a value that is no object on the way gives none
    // instead of an error, which lets callers try another variant.
    QJsonValue current = files;
    for (const QString& key : keys) {
        if (!current.isObject() || !current.toObject().contains(key)) return std::nullopt;
        current = current.toObject().value(key);
    }
    const QJsonValue url = current.toObject().value(QStringLiteral("url"));
    if (!current.isObject() || !url.isString()) return std::nullopt;
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    return parsed.isValid() ? std::optional(parsed) : std::nullopt;
}

// The first map at NAME → 2k → jpg, else png.
std::optional<QUrl> map2k(const QJsonObject& files, const QString& name) {
    // A jpg entry that exists but holds no valid address also falls through to the png.
    if (auto jpg = link(files, {name, QStringLiteral("2k"), QStringLiteral("jpg")})) return jpg;
    return link(files, {name, QStringLiteral("2k"), QStringLiteral("png")});
}

} // namespace

QString PolyHaven::rawValue(Kind kind) {
    return kind == Kind::hdris ? QStringLiteral("hdris") : QStringLiteral("textures");
}

PolyHaven::PolyHaven(net::Endpoints endpoints, QObject* parent)
    : PolyHaven(std::move(endpoints), cachesFolder(), parent) {}

// The session is built from m_endpoints because the parameter has already been moved from, so
// m_endpoints must stay declared before m_session in the class. The session is given just the
// three Poly Haven hosts.
PolyHaven::PolyHaven(net::Endpoints endpoints, std::filesystem::path cacheFolder, QObject* parent)
    : QObject(parent),
      m_endpoints(std::move(endpoints)),
      m_cacheFolder(std::move(cacheFolder) / "polyhaven"),
      m_session(new net::UrlSession(
          m_endpoints, {m_endpoints.polyHavenApi, m_endpoints.polyHavenFiles, m_endpoints.polyHavenImages}, this)),
      m_progress(new DownloadProgress(this)) {
    connect(m_progress, &DownloadProgress::changed, this, &PolyHaven::downloadingChanged);
}

PolyHaven::~PolyHaven() = default;

const QStringList& PolyHaven::skyCategories() {
    static const QStringList names{"studio", "indoor",   "outdoor", "skies", "sunrise-sunset",
                                   "midday", "overcast", "night",   "urban", "nature"};
    return names;
}

const QStringList& PolyHaven::textureCategories() {
    static const QStringList names{"fabric", "wood",  "floor", "wall",    "plaster-concrete", "brick",
                                   "rock",   "metal", "tiles", "terrain", "outdoor",          "indoor"};
    return names;
}

QString PolyHaven::categoryTitle(const QString& category) {
    QString shown = category.toLower();
    bool start = true;
    for (QChar& c : shown) {
        if (start) c = c.toUpper();
        // The character after a hyphen or space gets the capital: "sunrise-sunset" becomes
        // "Sunrise-Sunset".
        start = c == QLatin1Char('-') || c == QLatin1Char(' ');
    }
    return shown;
}

// Built from the identifier alone, without asking the service. The path replaces whatever path the
// image endpoint has: the identifier "brick_wall" gives /asset_img/thumbs/brick_wall.png, asked
// for at 256 by 256.
std::optional<QUrl> PolyHaven::thumb(const PolyHavenAsset& asset) const {
    QUrl url = m_endpoints.polyHavenImages;
    url.setScheme(QStringLiteral("https"));
    url.setPath(QStringLiteral("/asset_img/thumbs/") + asset.id + QStringLiteral(".png"));
    url.setQuery(QStringLiteral("width=256&height=256"));
    return url.isValid() ? std::optional(url) : std::nullopt;
}

net::Request PolyHaven::request(const QUrl& url) const {
    net::Request request{url};
    request.timeout = std::chrono::seconds(60);
    request.label = QStringLiteral("Poly Haven"); // "Poly Haven: HTTP 404"
    // The version is empty until the application sets one; "1" then keeps the product token in the
    // header well formed.
    const QString version = QCoreApplication::applicationVersion();
    request.setHeader("User-Agent",
                      (QStringLiteral("KestravaStudio/") + (version.isEmpty() ? QStringLiteral("1") : version) +
                       QStringLiteral(" (+") + m_endpoints.makerSite.toString() + QLatin1Char(')'))
                          .toUtf8());
    return request;
}

QCoro::Task<> PolyHaven::load(Kind kind, QPointer<net::Cancellation> cancellation) {
    // A filled list is never loaded again, and a second call during a load returns at once without
    // waiting for it. After a failure the list is still empty, so the next call tries again.
    if (!list(kind).isEmpty() || m_loading.contains(kind)) co_return;
    QPointer<PolyHaven> self(this);
    // Marked before the first co_await, since another call can come in while this one is
    // suspended.
    m_loading.insert(kind);
    Q_EMIT loadingChanged();

    // Stays absent unless the whole reply was understood, which keeps a failure apart from a valid
    // but empty catalogue.
    std::optional<QList<PolyHavenAsset>> assets;
    try {
        QUrl url = net::appendPath(m_endpoints.polyHavenApi, QStringLiteral("assets"));
        url.setQuery(QStringLiteral("t=") + rawValue(kind));
        net::Request listRequest = request(url);
        listRequest.maxBodyBytes = kListBytes;
        listRequest.cancellation = cancellation;
        const QByteArray body = (co_await m_session->send(listRequest)).body;
        const QJsonDocument json = QJsonDocument::fromJson(body);
        if (json.isObject()) {
            QList<std::pair<PolyHavenAsset, qint64>> counted;
            const QJsonObject members = json.object();
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (!it.value().isObject()) {
                    // One malformed member rejects the whole reply: the emptied list no longer has
                    // as many entries as the object, so the size check below fails and the load
                    // ends as an error.
                    counted.clear();
                    break;
                }
                const QJsonObject entry = it.value().toObject();
                const QJsonValue name = entry.value(QStringLiteral("name"));
                const QJsonValue count = entry.value(QStringLiteral("download_count"));
                // A count that is missing, not a number or fractional, such as 12.5, is taken as
                // 0, which sorts the asset behind those with downloads but does not drop it.
                const bool integer = count.isDouble() && std::trunc(count.toDouble()) == count.toDouble();
                counted.append({{it.key(), name.isString() ? name.toString() : it.key(),
                                 textList(entry.value(QStringLiteral("categories"))),
                                 textList(entry.value(QStringLiteral("tags")))},
                                integer ? qint64(count.toDouble()) : 0});
            }
            if (counted.size() == members.size()) {
                // Most downloaded first. Equal counts keep the object's order: 5, 9, 5 becomes 9,
                // then the first 5, then the second.
                std::stable_sort(counted.begin(), counted.end(),
                                 [](const auto& a, const auto& b) { return a.second > b.second; });
                assets.emplace();
                for (auto& [asset, count] : counted) assets->append(std::move(asset));
            }
        }
    } catch (const std::exception&) {
        // Whatever the cause, the user is told the same.
    }
    // The object may have been destroyed during the request; from here on members are touched and
    // signals sent.
    if (!self) co_return;
    if (assets) {
        (kind == Kind::hdris ? m_skies : m_textures) = *assets;
        Q_EMIT(kind == Kind::hdris ? skiesChanged() : texturesChanged());
        setError(std::nullopt);
    } else {
        setError(kUnreachable);
    }
    // Cleared after the list and the error are set, so that whoever hears the last signal sees the
    // final state of both.
    m_loading.remove(kind);
    Q_EMIT loadingChanged();
}

// Every word must occur in the name or in some tag, and different words may match in different
// places: "red brick" finds an asset named "Brick Wall" with the tag "red". An empty query has no
// words and so matches everything in the category. The results are positions in the current list
// and lose their meaning when that list is replaced.
QList<qsizetype> PolyHaven::matches(Kind kind, const QString& query, const std::optional<QString>& category) const {
    const QStringList terms = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QList<PolyHavenAsset>& assets = list(kind);
    QList<qsizetype> rows;
    for (qsizetype i = 0; i < assets.size(); ++i) {
        const PolyHavenAsset& asset = assets[i];
        // The category is compared exactly, case included, unlike the words of the query.
        if (category && !asset.categories.contains(*category)) continue;
        const QString name = asset.name.toLower();
        const bool all = std::all_of(terms.begin(), terms.end(), [&](const QString& term) {
            return name.contains(term) || std::any_of(asset.tags.begin(), asset.tags.end(),
                                                      [&](const QString& tag) { return tag.toLower().contains(term); });
        });
        if (all) rows.append(i);
    }
    return rows;
}

QList<PolyHavenAsset> PolyHaven::search(Kind kind, const QString& query, const std::optional<QString>& category) const {
    QList<PolyHavenAsset> found;
    for (const qsizetype row : matches(kind, query, category)) found.append(list(kind)[row]);
    return found;
}

QCoro::Task<QJsonObject> PolyHaven::files(QString id) {
    checkId(id);
    net::Request listRequest = request(net::appendPath(m_endpoints.polyHavenApi, QStringLiteral("files/") + id));
    listRequest.maxBodyBytes = kListBytes;
    const QByteArray body = (co_await m_session->send(listRequest)).body;
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parse);
    // Broken JSON gets the parser's reason in its message; well-formed JSON that is no object gets
    // the general one.
    if (parse.error != QJsonParseError::NoError)
        throw failure(QStringLiteral("Poly Haven's file list could not be read: %1.").arg(parse.errorString()));
    if (!json.isObject()) throw failure(kUnexpected);
    co_return json.object();
}

QCoro::Task<> PolyHaven::fetch(QUrl url, std::filesystem::path destination) {
    std::error_code ignored;
    // An existing file is taken as complete, so nothing may write to the destination directly. If
    // the check itself fails, the file counts as absent and the download goes ahead.
    if (std::filesystem::exists(destination, ignored)) co_return;
    net::Request file = request(url);
    file.maxBodyBytes = kFileBytes;
    // Streamed into a temporary beside the destination, renamed into place only when whole.
    co_await m_session->download(file, destination);
}

QCoro::Task<Sky> PolyHaven::downloadSky(PolyHavenAsset asset) {
    // The identifier names the cache file: it is checked before the cache is looked at.
    checkId(asset.id);
    // The identifier "dawn_01" is kept as skies/dawn_01_2k.hdr. The name is known in advance, so a
    // cached sky needs no request at all.
    const std::filesystem::path destination = m_cacheFolder / "skies" / localName(asset.id + QStringLiteral("_2k.hdr"));
    std::error_code ignored;
    if (std::filesystem::exists(destination, ignored)) co_return Sky{asset.name, QString::fromStdString(destination)};
    // Named before the co_await: GCC destroys a temporary inside it twice.
    std::function<QCoro::Task<Sky>()> start = [=, this] {
        // Captured by value, so the work owns its asset and path. The ring starts at 0.1, and
        // track removes the entry on success and failure alike.
        return m_progress->track<Sky>(asset.id, 0.1, [=, this] { return fetchSky(asset, destination); });
    };
    const Sky sky = co_await m_skyFlights.run(asset.id, std::move(start));
    co_return sky;
}

QCoro::Task<Sky> PolyHaven::fetchSky(PolyHavenAsset asset, std::filesystem::path destination) {
    const QJsonObject list = co_await files(asset.id);
    std::optional<QUrl> hdr = link(list, {QStringLiteral("hdri"), QStringLiteral("2k"), QStringLiteral("hdr")});
    // The 1k file is a fallback and goes to the same destination, so the "_2k" in a cached name
    // does not prove its resolution.
    if (!hdr) hdr = link(list, {QStringLiteral("hdri"), QStringLiteral("1k"), QStringLiteral("hdr")});
    if (!hdr) throw failure(QStringLiteral("This sky has no HDR file."));
    co_await fetch(*hdr, destination);
    co_return Sky{asset.name, QString::fromStdString(destination)};
}

QCoro::Task<PolyHavenTexture> PolyHaven::downloadTexture(PolyHavenAsset asset) {
    checkId(asset.id);
    const std::filesystem::path folder = m_cacheFolder / "textures" / localName(asset.id);
    // There is no early return for a cached texture as there is for a sky: the map names are known
    // only from the file list, so that is requested each time and fetch then skips the maps
    // already on disk.
    std::function<QCoro::Task<PolyHavenTexture>()> start = [=, this] {
        return m_progress->track<PolyHavenTexture>(asset.id, 0.1, [=, this] { return fetchTexture(asset, folder); });
    };
    const PolyHavenTexture texture = co_await m_textureFlights.run(asset.id, std::move(start));
    co_return texture;
}

QCoro::Task<PolyHavenTexture> PolyHaven::fetchTexture(PolyHavenAsset asset, std::filesystem::path folder) {
    QPointer<PolyHaven> self(this);
    // A map keeps the file name of its address, which comes from the service: one plain name
    // inside the texture's folder.
    const auto destination = [&](const QUrl& url) {
        // Decoding comes before the split, so an encoded slash also separates: "/a/b%2Fc.jpg"
        // gives "c.jpg".
        const QString name = url.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
        const std::optional<std::filesystem::path> inside =
            name.contains(QLatin1Char('/')) ? std::nullopt : resolveInside(folder, localName(name));
        // A lone dot would name the folder itself instead of a file in it.
        if (!inside || name == QLatin1String(".")) throw failure(kUnexpected);
        return *inside;
    };
    PolyHavenTexture texture;
    const QJsonObject list = co_await files(asset.id);
    // "Diffuse" is tried first, then the keys beginning with "col" in any case, in sorted order:
    // "col_02" and "col_01" are tried as col_01, col_02.
    QStringList candidates{QStringLiteral("Diffuse")};
    QStringList named;
    for (const QString& key : list.keys())
        if (key.toLower().startsWith(QLatin1String("col"))) named.append(key);
    named.sort();
    candidates += named;
    std::optional<QUrl> color;
    for (const QString& candidate : candidates)
        if ((color = map2k(list, candidate))) break;
    // The colour map is the one required map, and its absence is found before any file is fetched.
    if (!color) throw failure(QStringLiteral("This texture has no colour map."));
    const std::filesystem::path colorFile = destination(*color);
    co_await fetch(*color, colorFile);
    texture.color = QString::fromStdString(colorFile);
    // The normal and ARM maps, when the texture has them.
    const struct {
        // The pointers in this table lead into the local texture, so filling a row's file fills
        // the result.
        QString name;
        std::optional<QString>* file;
        double progress;
    } optionalMaps[] = {{QStringLiteral("nor_gl"), &texture.normal, 0.45}, {QStringLiteral("arm"), &texture.arm, 0.75}};
    for (const auto& map : optionalMaps) {
        // Each earlier fetch may have outlived the object, and the next line uses a member.
        if (!self) throw failure(QStringLiteral("The download was cancelled."));
        // Reported before the map is looked up, so the ring moves on to 0.45 and 0.75 even when a
        // map does not exist.
        m_progress->report(asset.id, map.progress);
        // A map that is not listed leaves its field empty, but one that is listed and fails to
        // download fails the whole texture. Maps already fetched stay on disk and are reused by
        // the next attempt.
        if (const std::optional<QUrl> url = map2k(list, map.name)) {
            const std::filesystem::path file = destination(*url);
            co_await fetch(*url, file);
            *map.file = QString::fromStdString(file);
        }
    }
    co_return texture;
}

void PolyHaven::setError(std::optional<QString> error) {
    // Setting the same error again sends no signal, so a repeated identical failure goes
    // unannounced.
    if (m_error == error) return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

} // namespace kestrava
