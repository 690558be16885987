// The account requests against HTTPS stand-ins of the web and identity services: how refused
// replies become the two kinds of AuthError, the form encoding, and what a lookup makes of users.
#include "account/AccountRequests.h"

#include "account/AuthError.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace kestrava::account;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

// The suite shares one StandIn, built once with three hosts and the account.py module, so SetUp
// has to wipe the routes, fixtures and request log that the previous test left. A test then sets
// its own canned answers, points an AccountRequests at standIn->endpoints() and drives each
// request with runTask, which hands back the reply or lets the exception through. What was sent is
// checked afterwards in standIn->requests().
class AccountRequestsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kestrava::testing::ensureApplication();
        standIn = new StandIn({QStringLiteral("web"), QStringLiteral("identity"), QStringLiteral("token")},
                              {StandIn::module(QStringLiteral("account.py"))});
    }
    static void TearDownTestSuite() { delete standIn; }
    void SetUp() override {
        standIn->setRoutes({});
        standIn->setFixtures({});
        standIn->clearRequests();
    }
    static inline StandIn* standIn = nullptr;
};

// The status picks the kind: 400, 401 and 404 are Rejected, while 503, 429, 408 and 302 become a
// Message wrapped in the "not reachable" sentence. The detail comes from error.message, or from
// error itself when that is a string, and falls back to "HTTP <status>". So 400 with {"error":42}
// yields "HTTP 400", and 429 with a message yields that message inside the sentence.
TEST_F(AccountRequestsTest, RefusedRepliesBecomeRejectedOrUnreachable) {
    struct Case {
        int status;
        QString body;
        AuthError::Kind kind;
        QString text;
    };
    const QString unreachable = QStringLiteral("Kestrava is not reachable right now (%1).");
    const Case cases[] = {
        {400, QStringLiteral(R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"), AuthError::Kind::Rejected,
         QStringLiteral("INVALID_REFRESH_TOKEN")},
        {401, QStringLiteral(R"({"error":"Your link has expired."})"), AuthError::Kind::Rejected,
         QStringLiteral("Your link has expired.")},
        {404, QStringLiteral("<html>not here</html>"), AuthError::Kind::Rejected, QStringLiteral("HTTP 404")},
        {400, QStringLiteral(R"({"error":42})"), AuthError::Kind::Rejected, QStringLiteral("HTTP 400")},
        {503, QStringLiteral("<html>down</html>"), AuthError::Kind::Message,
         unreachable.arg(QStringLiteral("HTTP 503"))},
        {429, QStringLiteral(R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER"}})"), AuthError::Kind::Message,
         unreachable.arg(QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"))},
        {408, QStringLiteral(""), AuthError::Kind::Message, unreachable.arg(QStringLiteral("HTTP 408"))},
        {302, QStringLiteral(""), AuthError::Kind::Message, unreachable.arg(QStringLiteral("HTTP 302"))},
    };
    AccountRequests requests(standIn->endpoints());
    for (const Case& c : cases) {
        standIn->setRoutes({QJsonObject{{QStringLiteral("host"), QStringLiteral("token")},
                                        {QStringLiteral("status"), c.status},
                                        {QStringLiteral("body"), c.body}}});
        try {
            runTask(requests.refresh(QStringLiteral("rt")));
            // ADD_FAILURE, unlike FAIL, does not return from the test, so the remaining cases
            // still run.
            ADD_FAILURE() << c.status << " succeeded";
        } catch (const AuthError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.status;
            EXPECT_EQ(error.text(), c.text) << c.status;
        }
    }
}

// A 204 counts as success, so no AuthError is due, but there is no body to take a custom token
// from. C++ tries handlers in order, so AuthError stands first and is told apart from the more
// general LibraryError.
TEST_F(AccountRequestsTest, EmptySuccessIsADecodingFailureNotAnAuthError) {
    standIn->setRoutes({QJsonObject{{QStringLiteral("host"), QStringLiteral("web")}, {QStringLiteral("status"), 204}}});
    AccountRequests requests(standIn->endpoints());
    try {
        runTask(requests.exchange(QStringLiteral("code"), QStringLiteral("verifier")));
        FAIL() << "succeeded";
    } catch (const AuthError&) {
        FAIL() << "an AuthError";
    } catch (const kestrava::LibraryError& error) {
        EXPECT_STREQ(error.what(), "The service's reply could not be read.");
    }
}

// Every reserved character of a refresh token reaches the token host intact, "+" included (a bare
// "+" would arrive as a space).
TEST_F(AccountRequestsTest, FormBodiesEncodeEveryReservedCharacter) {
    // Mixes reserved characters and a space with the unreserved "-", "_", "." and "~" and one
    // letter outside ASCII.
    const QString token = QStringLiteral("a+b/c=d&e f?g#h%i;j:k@l,m$n!o*p'q(r)s[t]u~v-w.x_y\u00e9");
    // The fixture is keyed by the raw token, which ties the expected uid-test to exactly this
    // string.
    standIn->setFixtures({{QStringLiteral("refreshTokens"), QJsonObject{{token, QStringLiteral("uid-test")}}}});
    AccountRequests requests(standIn->endpoints());
    const auto reply = runTask(requests.refresh(token));
    EXPECT_EQ(reply.refreshToken, token);
    EXPECT_EQ(reply.userId, QStringLiteral("uid-test"));

    const QJsonObject sent = standIn->requests().first();
    const QString body = sent.value(QStringLiteral("body")).toString();
    EXPECT_TRUE(
        body.startsWith(QStringLiteral("grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd%26e%20f%3Fg%23h%25i")))
        << body.toStdString();
    // The first section drops the grant_type pair and the second drops the name refresh_token.
    // Both run from field 1 to the end, so an unescaped "&" or "=" inside the value would stay in
    // the text and be found. "%" is left out of the list because the encoding itself uses it.
    for (const QChar c : QStringLiteral("+/=&?#;:@,$!*'()[] "))
        EXPECT_FALSE(body.section(QLatin1Char('&'), 1).section(QLatin1Char('='), 1).contains(c)) << c.toLatin1();
    EXPECT_EQ(sent.value(QStringLiteral("headers")).toObject().value(QStringLiteral("content-type")).toString(),
              QStringLiteral("application/x-www-form-urlencoded"));
}

TEST_F(AccountRequestsTest, IdentityRequestsCarryTheKeyAndTheExchangeCarriesNothingElse) {
    standIn->setRoutes(
        {QJsonObject{{QStringLiteral("host"), QStringLiteral("web")},
                     {QStringLiteral("json"), QJsonObject{{QStringLiteral("customToken"), QStringLiteral("ct")}}}}});
    AccountRequests requests(standIn->endpoints());
    EXPECT_EQ(runTask(requests.exchange(QStringLiteral("the-code"), QStringLiteral("the-verifier"))),
              QStringLiteral("ct"));
    try {
        // The outcome of this lookup does not matter; it is sent so that its request is recorded,
        // and a refusal is swallowed.
        runTask(requests.lookup(QStringLiteral("unknown")));
    } catch (const AuthError&) {}
    const QList<QJsonObject> log = standIn->requests();
    // Must be fatal, since the checks below index both entries. The order is that of the calls:
    // exchange first, then lookup.
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].value(QStringLiteral("query")).toString(), QString());
    // Compares the raw text, so an extra field or a different key order would fail as well.
    EXPECT_EQ(log[0].value(QStringLiteral("body")).toString(),
              QStringLiteral(R"({"code":"the-code","verifier":"the-verifier"})"));
    EXPECT_FALSE(log[0].value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    EXPECT_EQ(log[1].value(QStringLiteral("path")).toString(), QStringLiteral("/v1/accounts:lookup"));
    EXPECT_EQ(QUrlQuery(log[1].value(QStringLiteral("query")).toString()).queryItemValue(QStringLiteral("key")),
              standIn->endpoints().identityApiKey);
}

// Only the first element of users counts. A missing email becomes an empty string, while a missing
// displayName or photoUrl stays nullopt. An empty array is an error of kind Message, not Rejected,
// although the service answered with success.
TEST_F(AccountRequestsTest, LookupTakesTheFirstUser) {
    struct Case {
        QJsonArray users;
        // nullopt marks the case in which the lookup must throw.
        std::optional<Account> account;
    };
    const Case cases[] = {
        {QJsonArray{}, std::nullopt},
        {QJsonArray{QJsonObject{{QStringLiteral("localId"), QStringLiteral("u1")}}},
         Account{QStringLiteral("u1"), QString(), std::nullopt, std::nullopt}},
        {QJsonArray{QJsonObject{{QStringLiteral("localId"), QStringLiteral("u2")},
                                {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                {QStringLiteral("displayName"), QStringLiteral("Ada")},
                                {QStringLiteral("photoUrl"), QStringLiteral("https://p/ada.png")}},
                    QJsonObject{{QStringLiteral("localId"), QStringLiteral("ignored")}}},
         Account{QStringLiteral("u2"), QStringLiteral("ada@example.com"), QStringLiteral("Ada"),
                 QStringLiteral("https://p/ada.png")}},
    };
    AccountRequests requests(standIn->endpoints());
    for (const Case& c : cases) {
        standIn->setRoutes({QJsonObject{{QStringLiteral("host"), QStringLiteral("identity")},
                                        {QStringLiteral("json"), QJsonObject{{QStringLiteral("users"), c.users}}}}});
        if (c.account) {
            EXPECT_EQ(runTask(requests.lookup(QStringLiteral("id"))), *c.account);
            continue;
        }
        try {
            runTask(requests.lookup(QStringLiteral("id")));
            ADD_FAILURE() << "no users, yet an account";
        } catch (const AuthError& error) {
            EXPECT_EQ(error.kind(), AuthError::Kind::Message);
            EXPECT_EQ(error.text(), QStringLiteral("Could not read your account."));
        }
    }
}

} // namespace
