// The keychain copy of the session and the account's derived texts.
#include "account/SavedSession.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kestrava::account;

namespace {

TEST(SavedSession, DecodesWhatItWritesAndLeavesAbsentFieldsOut) {
    const QByteArray stored = R"({"account":{"uid":"u1","email":"a@b.c"},"refreshToken":"rt","lastRefreshed":0})";
    const std::optional<SavedSession> saved = SavedSession::decode(stored);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->account, (Account{QStringLiteral("u1"), QStringLiteral("a@b.c"), std::nullopt, std::nullopt}));
    EXPECT_EQ(saved->lastRefreshed, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(QJsonDocument::fromJson(saved->encode()), QJsonDocument::fromJson(stored));

    SavedSession full{{QStringLiteral("u2"), QString(), QStringLiteral("Ada"), QStringLiteral("https://p/a.png")},
                      QStringLiteral("token"),
                      QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 250), Qt::UTC)};
    const std::optional<SavedSession> back = SavedSession::decode(full.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->account, full.account);
    EXPECT_EQ(back->refreshToken, full.refreshToken);
    EXPECT_EQ(back->lastRefreshed, full.lastRefreshed);
}

TEST(SavedSession, AnythingElseCountsAsNoSession) {
    const char* broken[] = {
        "not json",
        R"([1,2])",
        R"({"account":{"uid":"u","email":"e"},"lastRefreshed":1})",
        R"({"account":{"uid":"u"},"refreshToken":"r","lastRefreshed":1})",
        R"({"account":{"uid":"u","email":"e"},"refreshToken":"r","lastRefreshed":"yesterday"})",
        R"({"account":{"uid":"u","email":"e","name":7},"refreshToken":"r","lastRefreshed":1})",
    };
    for (const char* bytes : broken) EXPECT_FALSE(SavedSession::decode(bytes)) << bytes;
    EXPECT_TRUE(SavedSession::decode(
        R"({"account":{"uid":"u","email":"e","name":null},"refreshToken":"r","lastRefreshed":1,"x":2})"));
}

TEST(AccountTexts, DisplayNameAndInitial) {
    struct Case {
        std::optional<QString> name;
        QString email, displayName, initial;
    };
    const Case cases[] = {
        {QStringLiteral("ada lovelace"), QStringLiteral("x@y.z"), QStringLiteral("ada lovelace"), QStringLiteral("A")},
        {QString(), QStringLiteral("zoe@y.z"), QStringLiteral("zoe@y.z"), QStringLiteral("Z")},
        {std::nullopt, QStringLiteral("\u00e9mile@y.z"), QStringLiteral("\u00e9mile@y.z"), QStringLiteral("\u00c9")},
        {QStringLiteral("e\u0301va"), QString(), QStringLiteral("e\u0301va"), QStringLiteral("E\u0301")},
        {std::nullopt, QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        const Account account{QStringLiteral("u"), c.email, c.name, std::nullopt};
        EXPECT_EQ(account.displayName(), c.displayName);
        EXPECT_EQ(account.initial(), c.initial) << c.displayName.toStdString();
    }
}

} // namespace
