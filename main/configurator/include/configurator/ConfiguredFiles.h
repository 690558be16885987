// The network and file side of configured products: fetching a published configurator document
// from cloud storage, keeping the fabric textures a configuration names in the texture cache, the
// empty base model that a configuration of part copies alone loads on, and the load overrides with
// every texture URL replaced by a local file.
//
// Transfers go only to the two cloud-storage hosts, redirects included. A download reaches the
// cache whole or not at all. Every operation runs on the main thread's event loop; the object
// must outlive the tasks it hands out.
#pragma once

#include "configurator/ConfigResolver.h"
#include "configurator/KestravaConfig.h"

#include "kestrava/net/Endpoints.h"
#include "modelreading/Budgets.h"
#include "modelreading/GLBOverrides.h"

#include <QUrl>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <memory>

namespace kestrava {

namespace net {
class UrlSession;
}

class ConfiguredFiles {
public:
    // `cacheFolder` is the program's cache folder (textures go into its "textures" folder). A
    // texture larger than the reader takes under `budgets` is not downloaded.
    ConfiguredFiles(const net::Endpoints& endpoints, std::filesystem::path cacheFolder, Budgets budgets = {});
    ~ConfiguredFiles();
    ConfiguredFiles(const ConfiguredFiles&) = delete;
    ConfiguredFiles& operator=(const ConfiguredFiles&) = delete;

    // Downloads and parses a published configurator, never from a local cache. Throws LibraryError
    // for the statuses and documents it refuses, and the transfer's NetError.
    QCoro::Task<ConfigRef> fetchConfig(QUrl url);

    // The local copy of a texture, downloaded the first time its URL is asked for. Throws
    // LibraryError ("Refused to download from <host>" for an address off cloud storage, the
    // download's status), the transfer's NetError (a texture past the budget among them) or the
    // file system's error.
    QCoro::Task<std::filesystem::path> cached(QUrl url);

    // The 84-byte GLB of one empty scene, written the first time. Throws FileError.
    std::filesystem::path emptyGLB();

    // The resolved overrides with every fabric's texture and normal map a local file (or none),
    // downloaded one after another. Throws the first error of `cached`.
    QCoro::Task<GLBOverrides> prepare(ResolvedConfiguration resolved);

    // Where a texture URL is kept: 24 hexadecimal digits of its SHA-256, a full stop and the
    // extension of its path, lower case (1 to 8 of a-z and 0-9, else "bin").
    static QString cacheName(const QUrl& url);

private:
    net::Endpoints m_endpoints;
    std::filesystem::path m_cacheFolder;
    uint64_t m_textureBytes;
    std::unique_ptr<net::UrlSession> m_session;
};

} // namespace kestrava
