// The shared HTTP session against real HTTPS stand-ins on loopback: which addresses it reaches,
// how it follows redirects, where credentials go, and what a failed transfer leaves behind.
#include "kestrava/net/UrlSession.h"

#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using namespace kestrava::net;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

class UrlSessionTest : public ::testing::Test {
protected:
    // The application object comes first, since Qt's networking depends on its event loop. The
    // names a, b and c are the hosts that at, route and requestsTo refer to.
    static void SetUpTestSuite() {
        kestrava::testing::ensureApplication();
        standIn = new StandIn({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        // The static pointer outlives the suite, so it is cleared rather than left pointing at a
        // deleted server.
        standIn = nullptr;
    }
    void SetUp() override {
        standIn->setRoutes({});
        // Several tests expect exact request counts, which entries from an earlier test would
        // upset.
        standIn->clearRequests();
    }

    static QUrl at(const char* host, const char* path) {
        QUrl url = standIn->base(QString::fromLatin1(host));
        url.setPath(QString::fromLatin1(path));
        return url;
    }
    // A session that may reach a and b, never c.
    UrlSession session() { return UrlSession(standIn->endpoints(), {standIn->base("a"), standIn->base("b")}); }

    // The answer is taken by value, so adding the host and path leaves the caller's object alone.
    static QJsonObject route(const char* host, const char* path, QJsonObject answer) {
        answer.insert(QStringLiteral("host"), QString::fromLatin1(host));
        answer.insert(QStringLiteral("path"), QString::fromLatin1(path));
        return answer;
    }
    // The target goes into the Location header as given: a bare path such as /same stays on the
    // host, and {base:b} at the front names another one.
    static QJsonObject redirect(int status, const char* host, const char* path, const QString& to) {
        return route(host, path,
                     {{QStringLiteral("status"), status},
                      {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), to}}}});
    }
    // Keeps the order in which the server logged the requests.
    static QList<QJsonObject> requestsTo(const char* host) {
        QList<QJsonObject> result;
        for (const QJsonObject& r : standIn->requests())
            if (r.value(QStringLiteral("host")).toString() == QLatin1String(host)) result.append(r);
        return result;
    }
    // A folder that does not exist counts as empty. directory_iterator promises no order, so
    // callers should expect at most one name or sort the result first.
    static std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        return names;
    }

    static inline StandIn* standIn = nullptr;
};

// Runs the task to its end and hands back the NetError it threw. Any other exception type passes
// through and fails the test. The task is moved along because a QCoro task cannot be copied.
NetError expectFailure(QCoro::Task<Reply> task) {
    try {
        runTask(std::move(task));
    } catch (const NetError& error) {
        return error;
    }
    // A success is recorded as a non-fatal failure, so a value must still be returned; the empty
    // Transport error lets the caller's own checks carry on.
    ADD_FAILURE() << "the request succeeded";
    return NetError(NetError::Kind::Transport, "");
}

TEST_F(UrlSessionTest, ReachesOnlyAllowedHostsOverHttps) {
    standIn->setRoutes({route("a", "/ok", {{QStringLiteral("body"), QStringLiteral("fine")}})});
    UrlSession web = session();
    // This success shows that the route and session work, so the refusals below come from the
    // address rules and not from a broken setup.
    EXPECT_EQ(runTask(web.send(Request{at("a", "/ok")})).body, "fine");

    struct Case {
        QUrl url;
        bool allowLoopbackHttp;
    };
    // Only the scheme differs from the address that just succeeded, so nothing else can explain
    // its refusal.
    QUrl plain = at("a", "/ok");
    plain.setScheme(QStringLiteral("http"));
    const Case refused[] = {
        {at("c", "/ok"), false},                                 // not on the list
        {plain, false},                                          // http, even to loopback
        {QUrl(QStringLiteral("http://example.com/ok")), true},   // http beyond loopback
        {QUrl(QStringLiteral("https://example.com/ok")), false}, // another host
        {QUrl(QStringLiteral("ftp://127.0.0.2/ok")), true},      // another scheme
    };
    for (const Case& c : refused) {
        // The loopback switch is part of the endpoints given to the constructor, so each case
        // builds a session of its own.
        Endpoints endpoints = standIn->endpoints();
        endpoints.allowLoopbackHttp = c.allowLoopbackHttp;
        UrlSession s(endpoints, {standIn->base("a"), standIn->base("b")});
        const NetError error = expectFailure(s.send(Request{c.url}));
        EXPECT_EQ(error.kind(), NetError::Kind::RefusedHost) << c.url.toString().toStdString();
        EXPECT_EQ(error.message(), "Refused to download from " + c.url.host().toStdString());
    }
    // The one logged request is the successful one at the start.
    EXPECT_EQ(requestsTo("a").size(), 1) << "refused requests are never sent";
    EXPECT_TRUE(requestsTo("c").isEmpty());

    // The address refused above as plain http passes once the switch is on and its host is on the
    // list.
    Endpoints loopbackHttp = standIn->endpoints();
    loopbackHttp.allowLoopbackHttp = true;
    EXPECT_TRUE(UrlSession(loopbackHttp, {standIn->base("a")}).allows(plain));
}

TEST_F(UrlSessionTest, RedirectToAHostOffTheListIsRefusedBeforeItIsFollowed) {
    standIn->setRoutes({redirect(302, "a", "/file", QStringLiteral("{base:c}/file"))});
    UrlSession web = session();
    // The first address is on the list, so this fails only if the list is checked again for the
    // redirect's target. The message names just the host, without port or path.
    const NetError error = expectFailure(web.send(Request{at("a", "/file")}));
    EXPECT_EQ(error.kind(), NetError::Kind::RefusedHost);
    EXPECT_EQ(error.message(), "Refused to download from 127.0.0.4");
    EXPECT_TRUE(requestsTo("c").isEmpty());
}

TEST_F(UrlSessionTest, AuthorizationStaysWithItsOrigin) {
    // a → a (same origin: kept) → b (dropped) → a (still dropped: it left once).
    standIn->setRoutes({redirect(307, "a", "/start", QStringLiteral("/same")),
                        redirect(302, "a", "/same", QStringLiteral("{base:b}/away")),
                        redirect(302, "b", "/away", QStringLiteral("{base:a}/back")),
                        route("a", "/back", {{QStringLiteral("body"), QStringLiteral("done")}})});
    UrlSession web = session();
    Request request{at("a", "/start")};
    request.setHeader("Authorization", "Bearer secret-token");
    const Reply reply = runTask(web.send(request));
    EXPECT_EQ(reply.body, "done");
    // The reply carries the address that finally answered, not the one first requested.
    EXPECT_EQ(reply.url.path(), QStringLiteral("/back"));

    // Builds one path=authorization entry per request, in the order logged. A header that was not
    // sent reads as an empty string, so /away= means that the token did not travel.
    QStringList seen;
    for (const QJsonObject& r : standIn->requests())
        seen << r.value(QStringLiteral("path")).toString() + QLatin1Char('=') +
                    r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString();
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("/start=Bearer secret-token"), QStringLiteral("/same=Bearer secret-token"),
                           QStringLiteral("/away="), QStringLiteral("/back=")}));
}

TEST_F(UrlSessionTest, RedirectsChangeTheMethodAsBrowsersDo) {
    // A 303 turns the POST into a GET without a body, while a 308 repeats both method and body.
    standIn->setRoutes({redirect(303, "a", "/see-other", QStringLiteral("/landed")),
                        redirect(308, "a", "/permanent", QStringLiteral("/landed")),
                        route("a", "/landed", {{QStringLiteral("body"), QStringLiteral("ok")}})});
    UrlSession web = session();
    for (const char* path : {"/see-other", "/permanent"}) {
        Request request{at("a", path)};
        request.method = "POST";
        request.body = "payload";
        runTask(web.send(request));
    }
    const QList<QJsonObject> log = standIn->requests();
    // Two requests per path: entries 0 and 2 are the redirects, 1 and 3 the landings. The check is
    // fatal because the lines below index up to 3.
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[1].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_EQ(log[1].value(QStringLiteral("body")).toString(), QString());
    EXPECT_EQ(log[3].value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(log[3].value(QStringLiteral("body")).toString(), QStringLiteral("payload"));
}

TEST_F(UrlSessionTest, StatusRules) {
    struct Case {
        StatusRule rule;
        int status;
        bool accepted;
    };
    // The cases sit at the edges of each rule: 201 already fails Exactly200, 299 still passes
    // Any2xx, 304 does not, and Any lets even 418 through as a normal reply.
    const Case cases[] = {
        {StatusRule::Exactly200, 200, true}, {StatusRule::Exactly200, 201, false}, {StatusRule::Exactly200, 404, false},
        {StatusRule::Any2xx, 200, true},     {StatusRule::Any2xx, 204, true},      {StatusRule::Any2xx, 299, true},
        {StatusRule::Any2xx, 304, false},    {StatusRule::Any2xx, 503, false},     {StatusRule::Any, 418, true},
    };
    UrlSession web = session();
    for (const Case& c : cases) {
        // HTTP allows no body with 204 or 304, so those two answers are sent empty.
        standIn->setRoutes(
            {route("a", "/status",
                   {{QStringLiteral("status"), c.status},
                    {QStringLiteral("body"),
                     c.status == 204 || c.status == 304 ? QString() : QStringLiteral("{\"error\":\"why\"}")}})});
        Request request{at("a", "/status")};
        request.accept = c.rule;
        // The label stands in for the name taken from the address, so a 404 reads "thing.glb: HTTP
        // 404" although the path ends in status.
        request.label = QStringLiteral("thing.glb");
        if (c.accepted) {
            EXPECT_EQ(runTask(web.send(request)).status, c.status);
            continue;
        }
        const NetError error = expectFailure(web.send(request));
        EXPECT_EQ(error.kind(), NetError::Kind::Status) << c.status;
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.message(), "thing.glb: HTTP " + std::to_string(c.status));
        // The error keeps the server's body, so a caller can still read the reason it gave; the
        // 304 was sent without one.
        if (c.status != 304) {
            EXPECT_EQ(error.body(), "{\"error\":\"why\"}");
        }
    }
}

TEST_F(UrlSessionTest, DownloadStreamsToTheTargetAndReportsProgress) {
    QTemporaryDir dir;
    // The temporary folder has no cache subfolder yet, so the download has to create it.
    const std::filesystem::path target = dir.filePath(QStringLiteral("cache/model.glb")).toStdString();
    standIn->setRoutes({route("b", "/model.glb",
                              {{QStringLiteral("repeat"), QStringLiteral("glTF")}, {QStringLiteral("size"), 300000}})});
    UrlSession files = session();
    Request request{at("b", "/model.glb")};
    qint64 lastReceived = 0, lastTotal = 0;
    // The callback holds references to the two locals above, which must outlive the transfer. The
    // count may repeat but never fall, and its last call must report the whole 300000 bytes.
    request.progress = [&](qint64 received, qint64 total) {
        EXPECT_GE(received, lastReceived);
        lastReceived = received;
        lastTotal = total;
    };
    const Reply reply = runTask(files.download(request, target));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(std::filesystem::file_size(target), 300000u);
    EXPECT_EQ(lastReceived, 300000);
    EXPECT_EQ(lastTotal, 300000);
    // The finished file is alone in its folder, so no temporary used along the way may remain.
    EXPECT_EQ(folderEntries(target.parent_path()), std::vector<std::string>{"model.glb"});
}

// Every way a download can fail leaves the folder as it was: no partial file, no temporary.
TEST_F(UrlSessionTest, FailedDownloadsLeaveNothingBehind) {
    struct Case {
        const char* what;
        QJsonObject answer;
        qint64 cap;
        NetError::Kind kind;
    };
    // A cap of 0 sets no limit: the 200000-byte body that is cut off at 70000 fails as Transport,
    // not TooLarge. A chunked reply announces no length, so its cap of 100000 can only be noticed
    // while bytes arrive. The 201 fails because the request keeps its default status rule, and its
    // body must not replace the file.
    const Case cases[] = {
        {"cut off",
         {{QStringLiteral("repeat"), QStringLiteral("x")},
          {QStringLiteral("size"), 200000},
          {QStringLiteral("truncateAt"), 70000}},
         0,
         NetError::Kind::Transport},
        {"announced too large",
         {{QStringLiteral("repeat"), QStringLiteral("x")}, {QStringLiteral("size"), 5000}},
         1000,
         NetError::Kind::TooLarge},
        {"status",
         {{QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("oops")}},
         0,
         NetError::Kind::Status},
        {"counted too large",
         {{QStringLiteral("repeat"), QStringLiteral("x")},
          {QStringLiteral("size"), 200000},
          {QStringLiteral("chunked"), true}},
         100000,
         NetError::Kind::TooLarge},
        {"created",
         {{QStringLiteral("status"), 201}, {QStringLiteral("body"), QStringLiteral("new")}},
         0,
         NetError::Kind::Status},
    };
    UrlSession files = session();
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const std::filesystem::path target = dir.filePath(QStringLiteral("model.glb")).toStdString();
        // The stream is a temporary that closes at the end of this statement, so the old content
        // is on disk before the download starts.
        std::ofstream(target) << "previous";
        standIn->setRoutes({route("a", "/model.glb", c.answer)});
        Request request{at("a", "/model.glb")};
        request.maxBodyBytes = c.cap;
        const NetError error = expectFailure(files.download(request, target));
        EXPECT_EQ(error.kind(), c.kind) << c.what << ": " << error.what();
        EXPECT_EQ(folderEntries(dir.path().toStdString()), std::vector<std::string>{"model.glb"}) << c.what;
        // The name alone would not show a target that was truncated or overwritten, so its content
        // is read back too.
        std::ifstream in(target);
        std::string kept((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(kept, "previous") << c.what;
    }
}

// The cap holds whether the length is announced (refused at once) or only counted as it arrives.
TEST_F(UrlSessionTest, BodyAboveTheCapAbortsTheTransfer) {
    UrlSession web = session();
    for (const bool chunked : {false, true}) {
        standIn->setRoutes({route("a", "/big",
                                  {{QStringLiteral("repeat"), QStringLiteral("y")},
                                   {QStringLiteral("size"), 300000},
                                   {QStringLiteral("chunked"), chunked}})});
        Request request{at("a", "/big")};
        request.maxBodyBytes = 100000;
        const NetError error = expectFailure(web.send(request));
        EXPECT_EQ(error.kind(), NetError::Kind::TooLarge) << chunked;
        // Without a label the message uses the last part of the path, and it states the cap rather
        // than the size of the reply.
        EXPECT_EQ(error.message(), "big: the reply is larger than 100000 bytes.");
    }
}

TEST_F(UrlSessionTest, TimeOutAndCancelStopATransfer) {
    standIn->setRoutes(
        {route("a", "/slow", {{QStringLiteral("delay"), 2}, {QStringLiteral("body"), QStringLiteral("late")}})});
    UrlSession web = session();
    Request slow{at("a", "/slow")};
    // Far shorter than the server's delay, so the time-out ends the wait before any answer comes.
    slow.timeout = std::chrono::milliseconds(100);
    EXPECT_EQ(expectFailure(web.send(slow)).kind(), NetError::Kind::Timeout);

    QTemporaryDir dir;
    const std::filesystem::path target = dir.filePath(QStringLiteral("late.bin")).toStdString();
    // The request holds only a pointer to this object, so it must live until the download has
    // ended.
    Cancellation cancellation;
    Request cancelled{at("a", "/slow")};
    cancelled.cancellation = &cancellation;
    // The timer fires from the event loop that runs the download, so the cancel lands while the
    // transfer is waiting for its answer.
    QTimer::singleShot(50, &cancellation, &Cancellation::cancel);
    const NetError error = expectFailure(web.download(cancelled, target));
    EXPECT_EQ(error.kind(), NetError::Kind::Cancelled);
    EXPECT_TRUE(folderEntries(dir.path().toStdString()).empty());
}

// Awaits a transfer and stores its NetError, leaving the optional empty on success. The task is a
// by-value parameter, so it lives in the coroutine's frame while that is suspended; the optional
// is only pointed to and must outlive the coroutine.
QCoro::Task<> recordFailure(QCoro::Task<Reply> transfer, std::optional<NetError>* failure) {
    try {
        co_await std::move(transfer);
    } catch (const NetError& error) {
        failure->emplace(error);
    }
}

// Its replies go with it: without the cancel, whoever awaits a transfer would wait for ever.
TEST_F(UrlSessionTest, ASessionThatGoesAwayCancelsItsTransfers) {
    standIn->setRoutes(
        {route("a", "/slow", {{QStringLiteral("delay"), 2}, {QStringLiteral("body"), QStringLiteral("late")}})});
    QTemporaryDir dir;
    const std::filesystem::path target = dir.filePath(QStringLiteral("late.bin")).toStdString();
    // Declared before the two tasks, so that they are still there whenever a coroutine writes its
    // failure.
    std::optional<NetError> sent, downloaded;
    // Held by pointer so that the test can destroy the session at a chosen moment, while both
    // transfers are pending.
    auto web = std::make_unique<UrlSession>(standIn->endpoints(), QList<QUrl>{standIn->base("a")});
    // A QCoro task starts running when it is called, so both transfers get going without being
    // awaited here.
    QCoro::Task<> sending = recordFailure(web->send(Request{at("a", "/slow")}), &sent);
    QCoro::Task<> downloading = recordFailure(web->download(Request{at("a", "/slow")}, target), &downloaded);
    // Under way: both requests reached the server.
    ASSERT_TRUE(kestrava::testing::runUntil([] { return standIn->requests().size() == 2; }));

    web.reset();
    // The event loop gets no turn between the reset and these checks, so destroying the session
    // must itself resume and finish both waiting coroutines.
    EXPECT_TRUE(sending.isReady());
    EXPECT_TRUE(downloading.isReady());
    for (const std::optional<NetError>& failure : {sent, downloaded}) {
        // Fatal, because the next line reads the stored error.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), NetError::Kind::Cancelled) << failure->what();
    }
    EXPECT_TRUE(folderEntries(dir.path().toStdString()).empty());
}

// No error text carries a query (where keys and codes travel) or a path's secrets beyond the
// file name; Qt's own error strings, which quote whole addresses, never reach the user.
TEST_F(UrlSessionTest, ErrorTextsNeverCarryQueriesOrCredentials) {
    // The first route fails by its status, the second by ending after 2 of its 6 bytes.
    standIn->setRoutes(
        {route("a", "/v1/token", {{QStringLiteral("status"), 400}, {QStringLiteral("body"), QStringLiteral("no")}}),
         route("a", "/cut", {{QStringLiteral("body"), QStringLiteral("abcdef")}, {QStringLiteral("truncateAt"), 2}})});
    UrlSession web = session();
    const char* secret = "SECRET-key-and-code";
    // Each address fails in its own way: a bad status, a cut transfer, a host off the list, and a
    // local port where no server is expected to answer.
    QList<QUrl> urls{at("a", "/v1/token"), at("a", "/cut"), at("c", "/refused"),
                     QUrl(QStringLiteral("https://127.0.0.1:9/closed"))};
    // Taken by value, as the loop adds the secret to its own copy. One arg call fills both %1
    // places, so the secret sits in the query twice, in the user name and in the header.
    for (QUrl url : urls) {
        url.setQuery(QStringLiteral("key=%1&code=%1").arg(QLatin1String(secret)));
        url.setUserName(QLatin1String(secret));
        Request request{url};
        request.setHeader("Authorization", QByteArray("Bearer ") + secret);
        // The list includes the closed port, so that address passes the host check and fails at
        // connecting instead.
        UrlSession s(standIn->endpoints(), {standIn->base("a"), QUrl(QStringLiteral("https://127.0.0.1:9"))});
        const NetError error = expectFailure(s.send(request));
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
        // An empty text would pass the search above, so the error must also say something.
        EXPECT_FALSE(std::string(error.what()).empty());
    }
    // Scheme, host, port and path stay; user name, password, query and fragment go.
    EXPECT_EQ(redactedUrl(QUrl(QStringLiteral("https://user:pw@host:8443/a/b?key=k&code=c#frag"))),
              QStringLiteral("https://host:8443/a/b"));
}

TEST(UrlHelpers, AppendPathAndOrigins) {
    // Exactly one slash joins the parts, whether the base ends with it or the path begins with it.
    // In the second case the base keeps its own path but loses its query.
    EXPECT_EQ(appendPath(QUrl(QStringLiteral("https://h/")), QStringLiteral("desktop-auth")).toString(),
              QStringLiteral("https://h/desktop-auth"));
    EXPECT_EQ(appendPath(QUrl(QStringLiteral("https://h/base?x=1")), QStringLiteral("/api/x")).toString(),
              QStringLiteral("https://h/base/api/x"));
    // Host names compare without regard to case, and a port left out equals the scheme's default,
    // 443 for https. A different scheme or port makes another origin.
    EXPECT_TRUE(sameOrigin(QUrl(QStringLiteral("https://H:443/a")), QUrl(QStringLiteral("https://h/b"))));
    EXPECT_FALSE(sameOrigin(QUrl(QStringLiteral("https://h/a")), QUrl(QStringLiteral("http://h/a"))));
    EXPECT_FALSE(sameOrigin(QUrl(QStringLiteral("https://h/a")), QUrl(QStringLiteral("https://h:8443/a"))));
}

} // namespace
