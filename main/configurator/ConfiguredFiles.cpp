/*
 * Turns the remote parts of a configured product into things the loader can use: a parsed
 * configuration, and local paths for the textures and the base model. Texture URLs pass from
 * prepare to cached, which answers from a folder keyed by URL and downloads only what is not there
 * yet. The resulting paths are written into a copy of the resolved overrides, which goes back to
 * the caller. An unexpected HTTP status or an unreadable document reaches the awaiting caller as a
 * LibraryError with text fit for display.
 */
#include "configurator/ConfiguredFiles.h"

#include "import/GLBWriter.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/SafePath.h"
#include "kestrava/net/UrlSession.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace kestrava {

namespace {

LibraryError error(const QString& message) { return LibraryError(message.toStdString()); }

} // namespace

ConfiguredFiles::ConfiguredFiles(const net::Endpoints& endpoints, std::filesystem::path cacheFolder, Budgets budgets)
    : m_endpoints(endpoints),
      m_cacheFolder(std::move(cacheFolder)),
      // The reader takes no image file past its file budget, nor one past the texture budget.
      m_textureBytes(std::min(budgets.fileBytes, budgets.textureBytes)),
      m_session(std::make_unique<net::UrlSession>(endpoints,
                                                  QList<QUrl>{endpoints.storageHost, endpoints.storageDownloadHost})) {}

ConfiguredFiles::~ConfiguredFiles() = default;

QCoro::Task<ConfigRef> ConfiguredFiles::fetchConfig(QUrl url) {
    net::Request request{url};
    // Every status comes back as a reply, so the checks below can word 403 and 404 as "not
    // published" and keep the number for the others.
    request.accept = net::StatusRule::Any;
    request.timeout = std::chrono::seconds(30);
    // GCC 12 destroys temporaries of a co_await expression twice: every task is named first.
    QCoro::Task<net::Reply> sending = m_session->send(request);
    const net::Reply reply = co_await std::move(sending);
    if (reply.status == 403 || reply.status == 404)
        throw error(QStringLiteral("This configurator has not been published yet. Publish it on the website first."));
    if (reply.status != 200)
        throw error(QStringLiteral("Could not load the configurator (HTTP %1).").arg(reply.status));
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse);
    if (parse.error != QJsonParseError::NoError)
        throw error(QStringLiteral("The configurator file could not be read: %1.").arg(parse.errorString()));
    // Well-formed JSON may still be an array at the top, which has no members to read.
    if (!document.isObject()) throw error(QStringLiteral("The configurator file is not valid."));
    // The constructor throws too, when "configs" is not an array of objects or when
    // sub-configurations link in a circle, so a returned config has passed both checks.
    co_return std::make_shared<const KestravaConfig>(document.object(), m_endpoints);
}

// The name is 24 hex digits, the first 12 bytes of the hash, plus an extension. The hash covers
// the query as well, so URLs that differ only there get separate files, while the extension comes
// from the path alone: "Oak.JPG?v=2" ends in ".jpg" and "oak" in ".bin".
QString ConfiguredFiles::cacheName(const QUrl& url) {
    const QByteArray digest =
        QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256);
    // The extension comes from outside: anything but a short run of letters and digits is "bin".
    const QString name = url.path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,8}$"));
    if (!plain.match(extension).hasMatch()) extension = QStringLiteral("bin");
    return QString::fromLatin1(digest.left(12).toHex()) + QLatin1Char('.') + extension;
}

QCoro::Task<std::filesystem::path> ConfiguredFiles::cached(QUrl url) {
    const std::filesystem::path folder = m_cacheFolder / "textures";
    const std::optional<std::filesystem::path> target = resolveInside(folder, cacheName(url).toStdString());
    if (!target) throw error(QStringLiteral("The texture cache is not usable."));
    std::error_code ignored;
    // A file in the cache is complete: only finished downloads are moved into place.
    if (std::filesystem::is_regular_file(*target, ignored)) co_return *target;
    // Reached only on a cache miss, when a request is really about to be made.
    if (!net::isStorageURL(m_endpoints, url))
        throw error(QStringLiteral("Refused to download from ") +
                    (url.host().isEmpty() ? QStringLiteral("?") : url.host()));
    std::filesystem::create_directories(folder);
    net::Request request{url};
    request.maxBodyBytes = qint64(m_textureBytes); // streamed to disk, and never more than the reader takes
    try {
        QCoro::Task<net::Reply> downloading = m_session->download(request, *target);
        co_await std::move(downloading);
    } catch (const net::NetError& failure) {
        // Only a refused status is reworded here; other network failures travel on unchanged.
        if (failure.kind() != net::NetError::Kind::Status) throw;
        throw error(QStringLiteral("A fabric texture could not be downloaded (HTTP %1).").arg(failure.status()));
    }
    co_return *target;
}

// Gives products built only from part copies a base file to load: a scene without nodes, written
// on first use and reused afterwards.
std::filesystem::path ConfiguredFiles::emptyGLB() {
    const std::filesystem::path file = m_cacheFolder / "empty-base.glb";
    std::error_code ignored;
    if (std::filesystem::is_regular_file(file, ignored)) return file;
    const std::vector<uint8_t> bytes =
        glbContainer(R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[]}]})", std::nullopt);
    writeFileAtomically(file, bytes);
    return file;
}

// Fabrics and their URLs are matched by position, and the loop ends with the shorter list.
// Downloads run one after another.
QCoro::Task<GLBOverrides> ConfiguredFiles::prepare(ResolvedConfiguration resolved) {
    GLBOverrides overrides = resolved.overrides;
    for (qsizetype i = 0; i < resolved.fabricURLs.size() && size_t(i) < overrides.fabrics.size(); ++i) {
        const ResolvedConfiguration::FabricURLs urls = resolved.fabricURLs[i];
        // This reference stays good across the awaits below, because overrides lives in the
        // coroutine and its fabrics are not resized.
        FabricAction& fabric = overrides.fabrics[size_t(i)];
        // Cleared first, so a fabric without a URL ends with no image instead of whatever the
        // copied overrides held.
        fabric.texture.reset();
        fabric.normal.reset();
        // Pointers are paired so that the path lands in the fabric itself, not in a copy.
        for (auto [url, local] : {std::pair{&urls.texture, &fabric.texture}, std::pair{&urls.normal, &fabric.normal}}) {
            if (!*url) continue;
            QCoro::Task<std::filesystem::path> caching = cached(**url);
            const std::filesystem::path file = co_await std::move(caching);
            *local = file.string();
        }
    }
    co_return overrides;
}

} // namespace kestrava
