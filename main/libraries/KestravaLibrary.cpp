/*
 * Keeps the workspaces, models and configurators of the signed-in user in step with the account.
 * followAccount empties everything when the user changes; reload asks the web service for the
 * organisations, settles the current workspace, derives m_parent and m_owner from it and then
 * loads the first pages. Requests suspend these coroutines, so each reload takes a number from
 * m_reloadGeneration and stops once that has moved on. raw and the JSON helpers report failures as
 * exceptions, which reload and switchTo turn into the error text.
 */
#include "libraries/KestravaLibrary.h"

#include "account/AccountStore.h"
#include "import/CacheFolder.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/net/UrlSession.h"
#include "studio/ErrorText.h"

#include <QJsonDocument>
#include <QPointer>

#include <chrono>

namespace kestrava {

namespace {

// Replies of the web service and of one page of the database are small; anything past this is
// not a reply we asked for.
constexpr qint64 kReplyBytes = 8ll << 20;

LibraryError failure(const QString& message) { return LibraryError(message.toStdString()); }

// The service's own error text: its "error" text, the "message" of its error object (of the first
// element of a list), or "HTTP " and the status.
QString errorText(int status, const QByteArray& body) {
    // {"error": "No access"} gives "No access", and [{"error": {"message": "Denied"}}] gives
    // "Denied". A body that is not JSON, such as an HTML page with status 502, parses to a null
    // document, passes every test and ends as "HTTP 502".
    const QJsonDocument json = QJsonDocument::fromJson(body);
    const QJsonValue top = json.isArray() ? QJsonValue(json.array()) : QJsonValue(json.object());
    if (json.isObject() && json.object().value(QStringLiteral("error")).isString())
        return json.object().value(QStringLiteral("error")).toString();
    QJsonValue errorObject;
    if (json.isArray() && !json.array().isEmpty() && json.array().first().isObject())
        errorObject = json.array().first().toObject().value(QStringLiteral("error"));
    else if (json.isObject())
        errorObject = json.object().value(QStringLiteral("error"));
    // toObject on an undefined value gives an empty object, so this lookup needs no test before
    // it.
    const QJsonValue message = errorObject.toObject().value(QStringLiteral("message"));
    if (errorObject.isObject() && message.isString()) return message.toString();
    return QStringLiteral("HTTP %1").arg(status);
}

std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // Absent and null mean the same. A value of another kind throws, which fails the whole reply
    // rather than one field.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString())
        throw failure(QStringLiteral("The library's reply could not be read: \"%1\" is not text.").arg(key));
    return value.toString();
}

// Throws unless the bytes are one JSON object, so an empty body or a list at the top counts as
// unreadable.
QJsonObject replyObject(const QByteArray& bytes) {
    QJsonParseError parse;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        throw failure(QStringLiteral("The library's reply could not be read: %1.").arg(parse.errorString()));
    if (!json.isObject()) throw failure(QStringLiteral("The library's reply could not be read."));
    return json.object();
}

struct Org {
    QString id;
    std::optional<QString> name, role;
};

Org decodeOrg(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    // toObject gives an empty object for any other kind of value, so both cases end in the same
    // message.
    if (!value.isObject() || !object.value(QStringLiteral("id")).isString())
        throw failure(QStringLiteral("The library's reply could not be read: an organisation has no \"id\"."));
    return {object.value(QStringLiteral("id")).toString(), optionalText(object, "name"), optionalText(object, "role")};
}

// The reply of "api/organizations/current".
struct CurrentResponse {
    std::optional<Org> currentOrg;
    QList<Org> userOrganizations;

    static CurrentResponse decode(const QByteArray& bytes) {
        const QJsonObject object = replyObject(bytes);
        CurrentResponse response;
        const QJsonValue current = object.value(QStringLiteral("currentOrg"));
        // The current organisation may be missing or null, but one that is present has to decode.
        if (!current.isUndefined() && !current.isNull()) response.currentOrg = decodeOrg(current);
        const QJsonValue organisations = object.value(QStringLiteral("userOrganizations"));
        if (!organisations.isArray())
            throw failure(QStringLiteral("The library's reply could not be read: \"userOrganizations\" is missing."));
        // An empty list is fine; a single organisation without an id fails the whole reply.
        for (const QJsonValue& entry : organisations.toArray()) response.userOrganizations.append(decodeOrg(entry));
        return response;
    }
};

} // namespace

KestravaLibrary::KestravaLibrary(account::AccountStore& account, QObject* parent)
    : KestravaLibrary(account, cachesFolder(), parent) {}

KestravaLibrary::KestravaLibrary(account::AccountStore& account, std::filesystem::path cacheFolder, QObject* parent)
    : QObject(parent),
      m_account(account),
      m_endpoints(account.endpoints()),
      m_cacheFolder(std::move(cacheFolder) / "library"),
      m_web(new net::UrlSession(m_endpoints, {m_endpoints.webBase}, this)),
      m_database(new net::UrlSession(m_endpoints, {m_endpoints.documentDatabaseBase}, this)),
      m_storage(new net::UrlSession(m_endpoints, {m_endpoints.storageHost, m_endpoints.storageDownloadHost}, this)),
      m_progress(new DownloadProgress(this)) {
    connect(m_progress, &DownloadProgress::changed, this, &KestravaLibrary::downloadingChanged);
    connect(&account, &account::AccountStore::stateChanged, this, &KestravaLibrary::followAccount);
    // The signal reports later changes only, so an account already signed in is picked up here.
    followAccount();
}

KestravaLibrary::~KestravaLibrary() = default;

bool KestravaLibrary::isStorageURL(const QUrl& url) const { return net::isStorageURL(m_endpoints, url); }

void KestravaLibrary::followAccount() {
    const std::optional<account::Account> signedIn = m_account.account();
    const std::optional<QString> user = signedIn ? std::optional(signedIn->uid) : std::nullopt;
    // Only the uid is compared, so a state change that keeps the same user leaves the lists alone.
    if (user == m_user) return;
    // Set before the signals below go out, so a slot that leads back here finds the user unchanged
    // and returns.
    m_user = user;
    // What is on the way belongs to the user who asked for it.
    ++m_reloadGeneration;
    resetLists(true, true);
    setMoreModels(false);
    setMoreConfigurators(false);
    m_parent.clear();
    m_owner.clear();
    m_modelSearch.clear();
    if (!m_workspaces.isEmpty()) {
        m_workspaces.clear();
        Q_EMIT workspacesChanged();
    }
    if (m_current) {
        m_current.reset();
        Q_EMIT currentChanged();
    }
    // A reload overtaken by the change of user returns without lowering the flag, so it is lowered
    // here.
    setLoading(false);
    setError(std::nullopt);
}

void KestravaLibrary::resetLists(bool models, bool configurators) {
    ++m_listGeneration;
    // A page still on the network is dropped when it arrives; it no longer holds up the next one.
    setLoadingMore(false);
    // Each cursor is dropped along with its list, so it never outlives the entries it followed.
    // The signal is sent only when there was something to clear.
    if (models) {
        m_modelCursor.reset();
        if (!m_models.isEmpty()) {
            m_models.clear();
            Q_EMIT modelsChanged();
        }
    }
    if (configurators) {
        m_configuratorCursor.reset();
        if (!m_configurators.isEmpty()) {
            m_configurators.clear();
            Q_EMIT configuratorsChanged();
        }
    }
}

// The address, method and body are taken by value because they must survive the suspensions. The
// session is a reference and has to outlive the request.
QCoro::Task<QByteArray> KestravaLibrary::raw(net::UrlSession& session, QUrl url, QByteArray method,
                                             std::optional<QJsonObject> body) {
    net::Request request{url};
    request.method = method;
    request.timeout = std::chrono::seconds(30);
    // Error statuses are let through as replies, so that errorText can read the service's own
    // message from the body.
    request.accept = net::StatusRule::Any;
    // 8 * 1,048,576 = 8,388,608 bytes.
    request.maxBodyBytes = kReplyBytes;
    request.label = QStringLiteral("The library");
    // Asked for anew with each request instead of being kept here; a failure to get a token leaves
    // through the same exception path as a failed request.
    const QString token = co_await m_account.currentIDToken();
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    if (body) {
        request.setHeader("Content-Type", "application/json");
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    const net::Reply reply = co_await session.send(request);
    // 204 passes with whatever body it has; 304 or 404 throws.
    if (reply.status >= 200 && reply.status <= 299) co_return reply.body;
    throw failure(errorText(reply.status, reply.body));
}

QCoro::Task<> KestravaLibrary::reload() {
    // Brings m_user up to date first. It comes before the generation is taken, because a change of
    // user raises that number too.
    followAccount();
    if (!m_user || m_user->isEmpty()) co_return;
    QPointer<KestravaLibrary> self(this);
    // If one reload holds 5 and a second takes 6, the first sees the difference after its next
    // suspension and stops.
    const quint64 generation = ++m_reloadGeneration;
    const QString uid = *m_user;
    // self is tested first, since the generation is a member and cannot be read once the library
    // is gone.
    const auto overtaken = [&] { return !self || generation != m_reloadGeneration; };
    setLoading(true);
    setError(std::nullopt);
    const auto fail = [&](std::exception_ptr what) {
        setError(QStringLiteral("Could not load your library: ") + describe(what));
        setLoading(false);
    };

    CurrentResponse reply;
    // Named before the co_await: GCC mishandles temporaries inside it.
    const QUrl address = net::appendPath(m_endpoints.webBase, QStringLiteral("api/organizations/current"));
    const QByteArray method("GET");
    try {
        const QByteArray bytes = co_await raw(*m_web, address, method, std::nullopt);
        reply = CurrentResponse::decode(bytes);
    } catch (...) {
        // An overtaken reload ends silently: the loading flag and the error now belong to whatever
        // overtook it.
        if (!overtaken()) fail(std::current_exception());
        co_return;
    }
    if (overtaken()) co_return;

    // The personal workspace comes first and is therefore the fallback for the current one chosen
    // below.
    QList<Workspace> workspaces{Workspace::personal()};
    for (const Org& org : reply.userOrganizations)
        workspaces.append({org.id, org.name.value_or(QStringLiteral("Organization")), org.role});
    Workspace current = workspaces.first();
    // The current organisation is looked up by id among the listed ones; if it is not there, the
    // personal workspace stays current.
    if (reply.currentOrg)
        for (const Workspace& workspace : workspaces)
            if (workspace.orgId == reply.currentOrg->id) {
                current = workspace;
                break;
            }
    if (workspaces != m_workspaces) {
        m_workspaces = workspaces;
        Q_EMIT workspacesChanged();
    }
    if (m_current != current) {
        m_current = current;
        Q_EMIT currentChanged();
    }
    // For an organisation "o1" the parent is "organizations/o1" and the owner "o1"; for the
    // personal workspace of user "u7" they are "customers/u7" and "u7".
    m_parent = current.orgId ? QStringLiteral("organizations/") + *current.orgId : QStringLiteral("customers/") + uid;
    m_owner = current.orgId.value_or(uid);
    resetLists(true, true);
    // Raised again after the reset, because a new workspace has first pages to ask for.
    setMoreModels(true);
    setMoreConfigurators(true);

    try {
        // A failure here ends the reload with an error, and the configurators are not asked for.
        co_await loadMoreModels();
    } catch (...) {
        if (!overtaken()) fail(std::current_exception());
        co_return;
    }
    if (overtaken()) co_return;
    try {
        co_await loadMoreConfigurators();
    } catch (...) {
        // The configurators stay empty with another page possible; the panel may ask again.
    }
    if (overtaken()) co_return;
    // Only a reload that nothing has overtaken gets this far, so the flag it lowers is its own.
    setLoading(false);
}

QCoro::Task<> KestravaLibrary::switchTo(Workspace workspace) {
    if (m_current && *m_current == workspace) co_return;
    QPointer<KestravaLibrary> self(this);
    // Remembered as a user and not as a generation, so another reload for the same user does not
    // cancel the switch.
    const std::optional<QString> user = m_user;
    // The personal workspace is sent as an explicit null; the key is not left out.
    QJsonObject body{{QStringLiteral("organizationId"),
                      workspace.orgId ? QJsonValue(*workspace.orgId) : QJsonValue(QJsonValue::Null)}};
    const QUrl address = net::appendPath(m_endpoints.webBase, QStringLiteral("api/organizations/switch"));
    const QByteArray method("POST");
    try {
        // The reply ({"success": ...}) must be readable; its content does not matter.
        const QByteArray bytes = co_await raw(*m_web, address, method, body);
        replyObject(bytes);
    } catch (...) {
        // m_current is untouched on failure, so the old workspace stays shown with the error.
        if (self && m_user == user)
            setError(QStringLiteral("Could not switch to ") + workspace.name + QStringLiteral(": ") +
                     describe(std::current_exception()));
        co_return;
    }
    // A switch that ends after a sign-out or another user's sign-in does not load their library.
    if (!self || m_user != user) co_return;
    // The new workspace is taken from the service's reply and not from the argument, so m_current
    // changes only when reload confirms it.
    co_await reload();
}

void KestravaLibrary::setError(std::optional<QString> error) {
    // As in the setters below, an equal value sends no signal, and the member is stored before the
    // signal goes out.
    if (m_error == error) return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void KestravaLibrary::setOpening(QSet<QString> opening) {
    if (m_opening == opening) return;
    m_opening = std::move(opening);
    Q_EMIT openingChanged();
}

void KestravaLibrary::setLoading(bool loading) {
    if (m_loading == loading) return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void KestravaLibrary::setLoadingMore(bool loadingMore) {
    if (m_loadingMore == loadingMore) return;
    m_loadingMore = loadingMore;
    Q_EMIT loadingMoreChanged();
}

void KestravaLibrary::setMoreModels(bool more) {
    if (m_moreModels == more) return;
    m_moreModels = more;
    Q_EMIT moreModelsChanged();
}

void KestravaLibrary::setMoreConfigurators(bool more) {
    if (m_moreConfigurators == more) return;
    m_moreConfigurators = more;
    Q_EMIT moreConfiguratorsChanged();
}

} // namespace kestrava
