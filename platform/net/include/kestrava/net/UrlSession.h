// The one way the program talks HTTP: a QNetworkAccessManager per outside service, awaited with
// QCoro on the main thread.
//
//   UrlSession web(endpoints, {endpoints.webBase}, this);
//   Request request{appendPath(endpoints.webBase, "api/organizations/current")};
//   request.accept = StatusRule::Any2xx;
//   request.timeout = std::chrono::seconds(30);
//   request.setHeader("Authorization", "Bearer " + token);
//   Reply reply = co_await web.send(request);           // throws NetError
//
//   Request file{url};                                   // accept defaults to exactly 200
//   co_await downloads.download(file, cacheFolder / "model.glb");
//
// What every request gets:
// - Only https, to hosts on the session's allowed list; plain http only to loopback addresses and
//   only when the Endpoints record allows it. The list is checked on the first address and on every
//   redirect, which the session follows itself (at most 10). A 301/302/303 turns into a GET
//   without a body, as browsers do; 307/308 repeat the method and body.
// - An "Authorization" header goes only to the origin of the first address: the session drops it
//   on the first hop that changes scheme, host or port, and never adds it back.
// - A time-out that counts from the last data received (like a URL request's time-out interval);
//   zero waits for ever.
// - A cap on the body: a Content-Length above it, or more bytes than it, aborts the transfer.
// - The status rule: exactly 200 (file downloads, Poly Haven), any 2xx (account, web service,
//   document database) or any status (the caller decides).
// - Downloads stream into an AtomicFile beside the target; only a complete body with an accepted
//   status is renamed into place. A failure, a cap, a cancel, a time-out or a body shorter or
//   longer than its Content-Length leaves no file behind (and an existing target untouched).
// - A session that goes away cancels the transfers it still has under way: each fails with
//   NetError::Kind::Cancelled, so no coroutine waits for ever on a reply deleted with the session.
// - Errors are NetError, a LibraryError whose text names the host and never a query, a token, a
//   code or a key: see redactedUrl().
#pragma once

#include "kestrava/core/LibraryError.h"
#include "kestrava/net/Endpoints.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace kestrava::net {

enum class StatusRule {
    Exactly200, // file downloads and Poly Haven
    Any2xx,     // account, web service and document database requests
    Any,        // every status reaches the caller
};

// Lets a caller stop a transfer it started. Connect the owner's stop action to cancel().
class Cancellation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void cancel();
    bool isCancelled() const { return m_cancelled; }
Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

struct Request {
    QUrl url;
    QByteArray method = "GET";
    QByteArray body;
    // Raw headers, in order. "Authorization" is sent to the first address's origin only.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Sets a header, replacing one of the same name.
    void setHeader(const QByteArray& name, const QByteArray& value);
    StatusRule accept = StatusRule::Exactly200;
    // Idle time-out: the transfer fails when no data arrives for this long. Zero: none.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // Largest body accepted; zero: no cap (only for downloads to a file).
    qint64 maxBodyBytes = 64ll << 20;
    // Called with the bytes received so far and the expected total (-1 when unknown).
    std::function<void(qint64 received, qint64 total)> progress;
    // Optional; cancelling fails the transfer with NetError::Kind::Cancelled.
    QPointer<Cancellation> cancellation;
    // Names the request in status errors ("<label>: HTTP 404"); by default the address's last path
    // component.
    QString label;
};

struct Reply {
    int status = 0;
    QByteArray body; // empty for downloads
    QUrl url;        // the address that answered, after redirects
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const;
};

class NetError : public LibraryError {
public:
    enum class Kind {
        RefusedHost, // not https, or a host off the allowed list (first address or a redirect)
        Transport,   // connection, name lookup, TLS, a reply cut off
        Timeout,
        Cancelled,
        TooLarge, // the body cap
        Status,   // a status the rule does not accept; status() and body() tell more
        File,     // the download could not be written
    };
    NetError(Kind kind, const std::string& message, int status = 0, QByteArray body = {})
        : LibraryError(message), m_kind(kind), m_status(status), m_body(std::move(body)) {}
    Kind kind() const { return m_kind; }
    // The HTTP status of a Status error (0 for others).
    int status() const { return m_status; }
    // The reply's body of a Status error (capped like any body), for services that put their
    // error text in it.
    const QByteArray& body() const { return m_body; }

private:
    Kind m_kind;
    int m_status;
    QByteArray m_body;
};

class UrlSession : public QObject {
    Q_OBJECT
public:
    // `allowed`: the origins (scheme, host and port; paths ignored) this session may reach.
    UrlSession(const Endpoints& endpoints, QList<QUrl> allowed, QObject* parent = nullptr);
    ~UrlSession() override;

    // The whole reply in memory. Throws NetError.
    QCoro::Task<Reply> send(Request request);

    // Streams the body into `target` through an AtomicFile. Returns the reply without its body.
    // Throws NetError; the target is then unchanged.
    QCoro::Task<Reply> download(Request request, std::filesystem::path target);

    // Whether `url` may be requested by this session (scheme and allowed hosts).
    bool allows(const QUrl& url) const;

private:
    struct Transfer;
    QCoro::Task<Reply> run(Request request, Transfer& transfer);

    Cancellation m_closing; // cancelled when the session goes away
    QNetworkAccessManager* const m_manager;
    QList<QUrl> m_allowed;
    QList<QSslCertificate> m_extraCa;
    bool m_allowLoopbackHttp;
};

// `base` with `path` appended after exactly one "/" (query and fragment of `base` dropped).
QUrl appendPath(const QUrl& base, const QString& path);

// Whether two addresses share scheme, host and port (default ports filled in).
bool sameOrigin(const QUrl& a, const QUrl& b);

// An address safe to show or log: scheme, host, port and path; never user info, query or fragment.
QString redactedUrl(const QUrl& url);

} // namespace kestrava::net
