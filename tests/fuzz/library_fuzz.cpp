// libFuzzer harness for what the online libraries are answered: the input's first byte picks a
// request, the rest is the body a loopback HTTP server in this process sends for every request of
// it (a redirect-free 200). Requests: the Poly Haven sky and texture lists, a texture's and a sky's
// file lists with the files they name, and the Amazon catalogue, each through the real service and
// network layer, into a cache folder emptied for every input.
//
// LibraryError (NetError and FileError included) is the documented answer to a bad reply; any
// other exception, a crash, a sanitizer report, a timeout or running out of memory is a fault. The
// cloud library needs a signed-in account and is not reached from here.
//
// Seeds are in tests/fuzz/seeds/library (first byte 0 to 4). Keep the growing corpus outside the
// repository:
//   library_fuzz -fork=2 -timeout=10 -rss_limit_mb=4096 -artifact_prefix=ARTIFACTS/ CORPUS_DIR
//                tests/fuzz/seeds/library

#include "EventLoop.h"

#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/PolyHaven.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace kestrava;

// Answers every request with the same body, on connections it keeps open.
class Answering : public QTcpServer {
public:
    QByteArray body;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        auto* pending = new QByteArray;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
            pending->append(socket->readAll());
            for (qsizetype end; (end = pending->indexOf("\r\n\r\n")) >= 0;) {
                pending->remove(0, end + 4);
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                              body);
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, pending] {
            delete pending;
            socket->deleteLater();
        });
    }
};

Answering* g_server = nullptr;
net::Endpoints g_endpoints;
std::filesystem::path g_cache;

void removeCache() { std::filesystem::remove_all(g_cache); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    g_server = new Answering;
    if (!g_server->listen(QHostAddress::LocalHost)) std::abort();
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(g_server->serverPort()));
    g_endpoints.polyHavenApi = g_endpoints.polyHavenFiles = g_endpoints.polyHavenImages = base;
    g_endpoints.downloadBase = g_endpoints.amazonFileRoot = base;
    g_endpoints.allowLoopbackHttp = true;
    std::string folder = (std::filesystem::temp_directory_path() / "library_fuzz.XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    g_cache = folder;
    std::atexit(removeCache);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    g_server->body = QByteArray(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    std::filesystem::remove_all(g_cache);
    try {
        switch (data[0] % 5) {
        case 0:
        case 1: {
            PolyHaven haven(g_endpoints, g_cache);
            fuzz::runToEnd(haven.load(data[0] % 5 == 0 ? PolyHaven::Kind::hdris : PolyHaven::Kind::textures));
            break;
        }
        case 2: {
            PolyHaven haven(g_endpoints, g_cache);
            fuzz::runToEnd(haven.downloadTexture(PolyHavenAsset{QStringLiteral("texture"), QStringLiteral("T"), {}, {}}));
            break;
        }
        case 3: {
            PolyHaven haven(g_endpoints, g_cache);
            fuzz::runToEnd(haven.downloadSky(PolyHavenAsset{QStringLiteral("sky"), QStringLiteral("S"), {}, {}}));
            break;
        }
        default: {
            AmazonLibrary amazon(g_endpoints, g_cache);
            fuzz::runToEnd(amazon.load());
            break;
        }
        }
    } catch (const LibraryError&) {
    } catch (const FileError&) {
    }
    return 0;
}
