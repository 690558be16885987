// Every outside address the program talks to, in one record. The application builds it with
// production(); tests and scripts/dev-services build it with the addresses of loopback stand-ins.
// Nothing else (no environment variable, no setting) changes an address.
//
// Addresses are origins or bases (scheme, host, port and, where the service has one, a base path)
// so that a stand-in on 127.0.0.x with its own port can take any service's place. Services build
// their request addresses by appending paths (see appendPath in UrlSession.h), and build their
// allowed-hosts lists from these fields.
#pragma once

#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kestrava::net {

// A release archive that is checked against its SHA-256 digest before it is used.
struct PackageArchive {
    QUrl url;
    QString sha256; // 64 lowercase hexadecimal characters
};

struct Endpoints {
    // --- The maker's services
    // The web service: sign-in, sign-up and profile pages, code exchange, organisation requests.
    // Ends with "/"; paths are appended to it.
    QUrl webBase;
    // The maker's public web site: footer links of the sign-in screen, the Poly Haven User-Agent.
    QUrl makerSite;
    // The maker's download host (the Amazon catalogue lies at "/abo/catalog-v1.json" on it).
    QUrl downloadBase;

    // --- Identity service: custom-token sign-in and account lookup on the account host, token
    // refresh on the token host. Every request carries the web API key as the query item "key".
    QUrl identityAccountBase;
    QUrl identityTokenBase;
    QString identityApiKey;

    // --- Document database REST interface ("/v1" is appended by its client) and the project.
    QUrl documentDatabaseBase;
    QString documentDatabaseProject;

    // --- Cloud storage: the bucket root ("/Configurators/..." is appended) and the two hosts that
    // serve cloud-storage files (its storage host and its file-download host).
    QUrl storageBucketRoot;
    QUrl storageHost;
    QUrl storageDownloadHost;

    // --- Amazon Berkeley Objects: the dataset's public file root (ends with "/") and the licence.
    QUrl amazonFileRoot;
    QUrl amazonLicense;

    // --- Poly Haven: asset API (lists and file lists), file downloads, thumbnails, public site.
    QUrl polyHavenApi;
    QUrl polyHavenFiles;
    QUrl polyHavenImages;
    QUrl polyHavenSite;

    // --- Model hub: listings and files ("api/models/..." and "<id>/resolve/..." are appended to
    // the base) and the hosts its file downloads redirect to.
    QUrl modelHubBase;
    QList<QUrl> modelHubFileHosts;

    // --- Package manager (uv): the release archive per processor architecture, keyed by
    // QSysInfo::currentCpuArchitecture() ("x86_64", "arm64"), and the hosts its download
    // redirects to.
    QHash<QString, PackageArchive> uvArchives;
    QList<QUrl> uvArchiveHosts;

    // --- The browser. Opens a page in the user's default browser and reports whether it could.
    // QtCore code cannot reach QDesktopServices: the application installs it; tests install a
    // recorder. Unset, opening fails.
    std::function<bool(const QUrl&)> openUrl;

    // --- For tests and stand-ins only.
    // Certificate authorities trusted by the sessions built from this record, in addition to the
    // system's. Nothing else in the process trusts them.
    QList<QSslCertificate> extraCaCertificates;
    // Allows plain http, but only to loopback addresses (127.0.0.0/8, ::1, localhost).
    bool allowLoopbackHttp = false;

    // The real services.
    static Endpoints production();
    // The loopback stand-ins of tests/support/standin (tests, scripts/dev-services), from the JSON
    // of their ready line: {"ca": "<path>", "hosts": {"web": "https://127.0.0.2:40211", ...}}.
    // Host names and the fields they fill: web, site, download, identity, token, firestore,
    // storage, storagefiles, abo, polyhaven, polyhavenfiles, polyhavenimages, hub, hubfiles, uv.
    // Fields without a started host point at an address where nothing listens. Nothing when the
    // text is not such a line or the certificate cannot be read.
    static std::optional<Endpoints> standIns(const QByteArray& readyJson);
};

// The cloud-storage check: true exactly when `url` is https and its host and port are those of the
// storage host or the storage download host. Every other address, plain http included, is refused.
bool isStorageURL(const Endpoints& endpoints, const QUrl& url);

// The identity service's web API key as shipped with the program. The application reads the key
// from the setting "IdentityAPIKey" with this text as its default.
QString builtInIdentityApiKey();

} // namespace kestrava::net
