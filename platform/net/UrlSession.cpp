#include "kestrava/net/UrlSession.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <optional>

namespace kestrava::net {

namespace {

constexpr int kMaxRedirects = 10;
// What a refused status keeps of its body: enough for a service's error text.
constexpr qint64 kErrorBodyBytes = 64 << 10;

std::string text(const QString& s) { return s.toStdString(); }

QString hostOf(const QUrl& url) { return url.host().isEmpty() ? QStringLiteral("?") : url.host(); }

QString lastComponent(const QUrl& url) {
    const QString path = url.path();
    const QString name = path.section(QLatin1Char('/'), -1);
    return name.isEmpty() ? hostOf(url) : name;
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A redirect without an address is an ordinary reply with that status, as in browsers.
bool isRedirect(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           !reply->rawHeader("Location").isEmpty();
}

bool accepts(StatusRule rule, int status) {
    switch (rule) {
    case StatusRule::Exactly200:
        return status == 200;
    case StatusRule::Any2xx:
        return status >= 200 && status <= 299;
    case StatusRule::Any:
        return true;
    }
    return false;
}

// Errors of the connection itself, as opposed to those Qt derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolFailure;
}

// Our own sentences: Qt's error strings may carry the whole address, query included.
std::string transportMessage(QNetworkReply::NetworkError error, const QUrl& url) {
    const QString host = hostOf(url);
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return text(QStringLiteral("Could not connect to %1.").arg(host));
    case QNetworkReply::HostNotFoundError:
        return text(QStringLiteral("Could not find the server %1.").arg(host));
    case QNetworkReply::RemoteHostClosedError:
        return text(QStringLiteral("%1 closed the connection.").arg(host));
    case QNetworkReply::SslHandshakeFailedError:
        return text(QStringLiteral("Could not make a secure connection to %1.").arg(host));
    case QNetworkReply::TimeoutError:
        return text(QStringLiteral("%1 did not answer in time.").arg(host));
    default:
        return text(QStringLiteral("Could not reach %1 (network error %2).").arg(host).arg(int(error)));
    }
}

qint64 contentLength(QNetworkReply* reply) {
    const QVariant value = reply->header(QNetworkRequest::ContentLengthHeader);
    return value.isValid() ? value.toLongLong() : -1;
}

// Content-Length counts the bytes on the wire; Qt unpacks a compressed body before we see it.
bool bodyIsEncoded(QNetworkReply* reply) {
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

} // namespace

void Cancellation::cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

void Request::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [key, existing] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    headers.append({name, value});
}

QByteArray Reply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// What one request hop shares with the signal handlers that feed it. Held by shared pointer: a
// handler that aborts the reply may resume (and end) the coroutine before it returns.
struct HopState {
    std::optional<NetError> failure;
    QByteArray body, errorBody;
    qint64 received = 0;
    std::optional<AtomicFile> file;

    void fail(NetError error) {
        if (!failure) failure = std::move(error);
    }
};

struct UrlSession::Transfer {
    std::optional<std::filesystem::path> target; // set for downloads
};

namespace {

// Where one hop goes and what it sends; a redirect turns it into the next.
struct Hop {
    QUrl url;
    QByteArray method;
    QByteArray body;
    bool sendAuthorization = true;
};

// Fails the hop with the error and aborts its reply, which may finish the hop at once: nothing
// may follow the call.
using AbortHop = std::function<void(NetError)>;

NetError tooLarge(const QString& label, qint64 cap) {
    const QString limit = cap >= (1 << 20) && cap % (1 << 20) == 0 ? QStringLiteral("%1 MB").arg(cap >> 20)
                                                                   : QStringLiteral("%1 bytes").arg(cap);
    return NetError(NetError::Kind::TooLarge,
                    text(QStringLiteral("%1: the reply is larger than %2.").arg(label, limit)));
}

// The request for one hop: redirects left to us, never cached, the extra certificates trusted,
// and the request's headers but for a withheld "Authorization".
QNetworkRequest networkRequest(const Request& request, const Hop& hop, bool toFile,
                               const QList<QSslCertificate>& extraCa) {
    QNetworkRequest networkRequest(hop.url);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (!extraCa.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(extraCa);
        networkRequest.setSslConfiguration(ssl);
    }
    for (const auto& [name, value] : request.headers) {
        if (!hop.sendAuthorization && name.compare("Authorization", Qt::CaseInsensitive) == 0) continue;
        networkRequest.setRawHeader(name, value);
    }
    // A file must arrive byte for byte as announced, so that its length can be checked.
    if (toFile) networkRequest.setRawHeader("Accept-Encoding", "identity");
    return networkRequest;
}

// Stops the hop when it idles past the request's time-out, when the caller cancels or when
// `closing` is (the session goes away). Returns the idle timer, which data arriving restarts.
QTimer* watch(QNetworkReply* reply, const Request& request, const QUrl& url, Cancellation& closing,
              const AbortHop& abortWith) {
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    if (request.timeout.count() > 0) {
        idle->setInterval(request.timeout);
        idle->start();
    }
    QObject::connect(idle, &QTimer::timeout, reply, [abortWith, url] {
        abortWith(
            NetError(NetError::Kind::Timeout, text(QStringLiteral("%1 did not answer in time.").arg(hostOf(url)))));
    });
    const auto cancel = [abortWith] { abortWith(NetError(NetError::Kind::Cancelled, "The transfer was cancelled.")); };
    if (request.cancellation) QObject::connect(request.cancellation.data(), &Cancellation::cancelled, reply, cancel);
    QObject::connect(&closing, &Cancellation::cancelled, reply, cancel);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, [idle] {
        if (idle->interval() > 0 && idle->isActive()) idle->start();
    });
    return idle;
}

// Turns the hop into the redirect's: 301, 302 and 303 go on as a GET without a body, and once
// the credentials have left their origin they stay behind, even on the way back.
void follow(Hop& hop, QNetworkReply* reply, int status, const QUrl& first) {
    const QUrl next = hop.url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    if (status == 301 || status == 302 || status == 303) {
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        hop.body.clear();
    }
    if (!sameOrigin(next, first)) hop.sendAuthorization = false;
    hop.url = next;
}

// Takes the reply's data as it arrives: a refused status keeps the start of its body, an accepted
// one goes to the body or the file, and a reply past the cap stops.
void receive(QNetworkReply* reply, QTimer* idle, const std::shared_ptr<HopState>& state, const Request& request,
             const std::optional<std::filesystem::path>& target, const QString& label, const AbortHop& abortWith) {
    const qint64 cap = request.maxBodyBytes;
    const StatusRule rule = request.accept;
    const auto progress = request.progress;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [=] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!isRedirect(reply) && accepts(rule, status) && cap > 0 && contentLength(reply) > cap)
            abortWith(tooLarge(label, cap));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
        if (state->failure) return;
        if (idle->interval() > 0) idle->start();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = reply->readAll();
        if (isRedirect(reply)) return;
        if (!accepts(rule, status)) {
            state->errorBody.append(chunk.left(kErrorBodyBytes - state->errorBody.size()));
            return;
        }
        state->received += chunk.size();
        if (cap > 0 && state->received > cap) return abortWith(tooLarge(label, cap));
        if (target) {
            try {
                if (!state->file) state->file.emplace(*target);
                state->file->write(chunk.constData(), size_t(chunk.size()));
            } catch (const FileError& error) {
                return abortWith(NetError(NetError::Kind::File, error.what()));
            }
        } else {
            state->body.append(chunk);
        }
        if (progress) progress(state->received, contentLength(reply));
    });
}

// The finished reply of the last hop: its status, address and headers, and the body (or the file
// put in place), once the status and the body's length check out.
Reply finish(QNetworkReply* reply, HopState& state, const QUrl& url, const QString& label, StatusRule rule,
             const std::optional<std::filesystem::path>& target) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Reply result;
    result.status = status;
    result.url = url;
    for (const auto& pair : reply->rawHeaderPairs()) result.headers.append(pair);
    if (!accepts(rule, status))
        throw NetError(NetError::Kind::Status, text(QStringLiteral("%1: HTTP %2").arg(label).arg(status)), status,
                       state.errorBody);

    const qint64 expected = contentLength(reply);
    if (expected >= 0 && !bodyIsEncoded(reply) && expected != state.received)
        throw NetError(NetError::Kind::Transport,
                       text(QStringLiteral("%1: the reply from %2 was cut off.").arg(label, hostOf(url))));
    if (target) {
        try {
            if (!state.file) state.file.emplace(*target); // an empty file
            state.file->commit();
        } catch (const FileError& error) {
            throw NetError(NetError::Kind::File, error.what());
        }
    } else {
        result.body = std::move(state.body);
    }
    return result;
}

} // namespace

UrlSession::UrlSession(const Endpoints& endpoints, QList<QUrl> allowed, QObject* parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_allowed(std::move(allowed)),
      m_extraCa(endpoints.extraCaCertificates),
      m_allowLoopbackHttp(endpoints.allowLoopbackHttp) {
    // Redirects are followed by hand so that each one is checked; no cookies are kept.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setCookieJar(nullptr);
}

UrlSession::~UrlSession() {
    // Still under way, a transfer ends now: its reply goes with the manager, never to finish.
    m_closing.cancel();
}

bool UrlSession::allows(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    const bool loopbackHttp = scheme == QLatin1String("http") && m_allowLoopbackHttp && isLoopback(url.host());
    if (!secure && !loopbackHttp) return false;
    const int port = url.port(secure ? 443 : 80);
    for (const QUrl& origin : m_allowed) {
        const int allowedPort = origin.port(origin.scheme().toLower() == QLatin1String("http") ? 80 : 443);
        if (origin.host().compare(url.host(), Qt::CaseInsensitive) == 0 && allowedPort == port) return true;
    }
    return false;
}

QCoro::Task<Reply> UrlSession::send(Request request) {
    Transfer transfer;
    co_return co_await run(std::move(request), transfer);
}

QCoro::Task<Reply> UrlSession::download(Request request, std::filesystem::path target) {
    Transfer transfer;
    transfer.target = std::move(target);
    co_return co_await run(std::move(request), transfer);
}

QCoro::Task<Reply> UrlSession::run(Request request, Transfer& transfer) {
    const QUrl first = request.url;
    const QString label = request.label.isEmpty() ? lastComponent(first) : request.label;
    Hop hop{first, request.method, request.body};

    for (int count = 0;; ++count) {
        if (!allows(hop.url))
            throw NetError(NetError::Kind::RefusedHost,
                           text(QStringLiteral("Refused to download from ") + hostOf(hop.url)));
        if (m_closing.isCancelled() || (request.cancellation && request.cancellation->isCancelled()))
            throw NetError(NetError::Kind::Cancelled, "The transfer was cancelled.");

        const QNetworkRequest hopRequest = networkRequest(request, hop, transfer.target.has_value(), m_extraCa);
        QNetworkReply* reply = m_manager->sendCustomRequest(hopRequest, hop.method, hop.body);
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
            reply, [](QNetworkReply* r) { r->deleteLater(); });
        auto state = std::make_shared<HopState>();
        // The handlers outlive the hop until the reply is deleted: drop an unfinished file now.
        const std::unique_ptr<HopState, void (*)(HopState*)> closeFile(state.get(),
                                                                       [](HopState* s) { s->file.reset(); });
        const AbortHop abortWith = [state, reply](NetError error) {
            state->fail(std::move(error));
            reply->abort();
        };
        QTimer* idle = watch(reply, request, hop.url, m_closing, abortWith);
        receive(reply, idle, state, request, transfer.target, label, abortWith);

        co_await reply;

        if (state->failure) throw *state->failure;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (isTransportError(reply->error()) || status == 0)
            throw NetError(NetError::Kind::Transport, transportMessage(reply->error(), hop.url));
        if (!isRedirect(reply)) co_return finish(reply, *state, hop.url, label, request.accept, transfer.target);
        if (count >= kMaxRedirects)
            throw NetError(NetError::Kind::Transport,
                           text(QStringLiteral("Too many redirects from %1.").arg(hostOf(first))));
        follow(hop, reply, status, first);
    }
}

QUrl appendPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    url.setQuery(QString());
    url.setFragment(QString());
    QString joined = base.path();
    if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
    joined += path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    url.setPath(joined);
    return url;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& u) { return u.scheme().toLower() == QLatin1String("http") ? 80 : 443; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QString redactedUrl(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

} // namespace kestrava::net
