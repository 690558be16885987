#include "kestrava/net/Endpoints.h"

#include "kestrava/net/UrlSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace kestrava::net {

bool isStorageURL(const Endpoints& endpoints, const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("https")) return false;
    return sameOrigin(url, endpoints.storageHost) || sameOrigin(url, endpoints.storageDownloadHost);
}

QString builtInIdentityApiKey() { return QStringLiteral("AIzaSyD4kestravaStudioDesktopSignIn0001"); }

Endpoints Endpoints::production() {
    Endpoints e;
    e.webBase = QUrl(QStringLiteral("https://app.kestrava.com/"));
    e.makerSite = QUrl(QStringLiteral("https://www.kestrava.com"));
    e.downloadBase = QUrl(QStringLiteral("https://downloads.kestrava.com"));

    e.identityAccountBase = QUrl(QStringLiteral("https://identitytoolkit.googleapis.com"));
    e.identityTokenBase = QUrl(QStringLiteral("https://securetoken.googleapis.com"));
    // The key identifies the program to the identity service; it is a setting so that it can be
    // replaced without a new build.
    e.identityApiKey = QSettings().value(QStringLiteral("IdentityAPIKey"), builtInIdentityApiKey()).toString();

    e.documentDatabaseBase = QUrl(QStringLiteral("https://firestore.googleapis.com"));
    e.documentDatabaseProject = QStringLiteral("kestrava-web");

    e.storageBucketRoot = QUrl(QStringLiteral("https://storage.googleapis.com/kestrava-web.appspot.com"));
    e.storageHost = QUrl(QStringLiteral("https://storage.googleapis.com"));
    e.storageDownloadHost = QUrl(QStringLiteral("https://firebasestorage.googleapis.com"));

    e.amazonFileRoot = QUrl(QStringLiteral("https://amazon-berkeley-objects.s3.amazonaws.com/"));
    e.amazonLicense = QUrl(QStringLiteral("https://creativecommons.org/licenses/by/4.0/"));

    e.polyHavenApi = QUrl(QStringLiteral("https://api.polyhaven.com"));
    e.polyHavenFiles = QUrl(QStringLiteral("https://dl.polyhaven.org"));
    e.polyHavenImages = QUrl(QStringLiteral("https://cdn.polyhaven.com"));
    e.polyHavenSite = QUrl(QStringLiteral("https://polyhaven.com"));

    e.modelHubBase = QUrl(QStringLiteral("https://huggingface.co/"));
    e.modelHubFileHosts = {QUrl(QStringLiteral("https://cdn-lfs.huggingface.co")),
                           QUrl(QStringLiteral("https://cdn-lfs-us-1.huggingface.co")),
                           QUrl(QStringLiteral("https://cdn-lfs.hf.co")),
                           QUrl(QStringLiteral("https://cas-bridge.xethub.hf.co"))};

    // uv 0.12.10, the Linux archive for each processor with its SHA-256 digest. An empty digest
    // never matches, so the installer refuses an archive rather than run something unchecked.
    const QString uvRelease = QStringLiteral("https://github.com/astral-sh/uv/releases/download/0.12.10/");
    e.uvArchives.insert(QStringLiteral("x86_64"),
                        {QUrl(uvRelease + QStringLiteral("uv-x86_64-unknown-linux-gnu.tar.gz")),
                         QStringLiteral("173d95a0c32d18c896c46ba6fafbf3cf9c14ab74b033f81b76c883ef492a976b")});
    e.uvArchives.insert(QStringLiteral("arm64"),
                        {QUrl(uvRelease + QStringLiteral("uv-aarch64-unknown-linux-gnu.tar.gz")),
                         QStringLiteral("9ff6b9d4665edcdd3a88dcc73cd1eb641754deb927f14e8c62ebfde6bf4f5f5e")});
    e.uvArchiveHosts = {QUrl(QStringLiteral("https://github.com")),
                        QUrl(QStringLiteral("https://objects.githubusercontent.com")),
                        QUrl(QStringLiteral("https://release-assets.githubusercontent.com"))};
    return e;
}

std::optional<Endpoints> Endpoints::standIns(const QByteArray& readyJson) {
    const QJsonObject ready = QJsonDocument::fromJson(readyJson).object();
    const QJsonObject hosts = ready.value(QStringLiteral("hosts")).toObject();
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(ready.value(QStringLiteral("ca")).toString());
    if (hosts.isEmpty() || ca.isEmpty()) return std::nullopt;
    // A service that was not started fails fast instead of reaching out.
    const QUrl unreachable(QStringLiteral("https://127.0.0.1:9"));
    const auto at = [&](const char* host, const char* path = nullptr) {
        const QJsonValue base = hosts.value(QLatin1String(host));
        if (!base.isString()) return unreachable;
        QUrl url(base.toString());
        if (path) url.setPath(QLatin1String(path));
        return url;
    };
    Endpoints e;
    e.webBase = at("web", "/");
    e.makerSite = at("site");
    e.downloadBase = at("download");
    e.identityAccountBase = at("identity");
    e.identityTokenBase = at("token");
    e.identityApiKey = QStringLiteral("stand-in-key-0123456789-0123456789-0123");
    e.documentDatabaseBase = at("firestore");
    e.documentDatabaseProject = QStringLiteral("stand-in-project");
    e.storageBucketRoot = at("storage", "/stand-in-bucket");
    e.storageHost = at("storage");
    e.storageDownloadHost = at("storagefiles");
    e.amazonFileRoot = at("abo", "/");
    e.amazonLicense = at("site", "/licence");
    e.polyHavenApi = at("polyhaven");
    e.polyHavenFiles = at("polyhavenfiles");
    e.polyHavenImages = at("polyhavenimages");
    e.polyHavenSite = at("site");
    e.modelHubBase = at("hub", "/");
    e.modelHubFileHosts = {at("hubfiles")};
    e.uvArchives.insert(QStringLiteral("x86_64"), {at("uv", "/uv-x86_64.tar.gz"), {}});
    e.uvArchives.insert(QStringLiteral("arm64"), {at("uv", "/uv-arm64.tar.gz"), {}});
    e.uvArchiveHosts = {at("uv")};
    e.extraCaCertificates = ca;
    return e;
}

} // namespace kestrava::net
