// The online libraries of the library panel's tests, against loopback stand-ins: an account signed
// in through the stand-in's sign-in page, its cloud library (web service, document database and
// storage) and the Amazon catalogue (download host and dataset files), each with a cache folder of
// the test's own.
#pragma once

#include "LeftColumnTestSupport.h"
#include "../support/SharedStandIn.h"

#include "account/AccountStore.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/KestravaLibrary.h"
#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"
#include "testsupport/StandIn.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace kestrava::test {

// One set of stand-ins for the whole test program.
inline SharedStandIn& libraryServicesShared = SharedStandIn::add([] {
    testing::SecretService::makeAbsent(); // sessions live in memory
    return std::make_unique<testing::StandIn>(
        QStringList{"web", "identity", "token", "firestore", "storage", "storagefiles", "download", "abo"},
        QStringList{testing::StandIn::module("account.py"), testing::StandIn::module("library.py"),
                    testing::StandIn::module("storage.py")});
});
inline testing::StandIn& libraryServices() { return libraryServicesShared.get(); }

// A document of the cloud library's models; `glb` is an object path of the storage bucket.
inline QJsonObject modelDoc(const QString& id, const QString& title, const QString& glb) {
    const auto text = [](const QString& value) { return QJsonObject{{"stringValue", value}}; };
    const QString url = libraryServices().base("storage").toString() + "/stand-in-bucket/" + glb;
    return {
        {"id", id},
        {"fields", QJsonObject{{"title", text(title)}, {"titleLower", text(title.toLower())}, {"glbUrl", text(url)}}}};
}

class OnlineLibrariesTest : public LeftColumnTest {
protected:
    OnlineLibrariesTest() {
        libraryServices().setRoutes({});
        serve();
        libraryServices().clearRequests();
        endpoints = libraryServices().endpoints();
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        account = std::make_unique<account::AccountStore>(endpoints);
        library = std::make_unique<KestravaLibrary>(*account, cache.path().toStdString());
        amazon = std::make_unique<AmazonLibrary>(endpoints, cache.path().toStdString());
    }

    // The fixtures of the stand-ins' modules: the user "uid-ada" with her organisations, the
    // documents of the database and the objects of the bucket (object path → local file).
    void serve() {
        libraryServices().setFixtures(
            {{"users", QJsonObject{{"uid-ada", QJsonObject{{"email", "ada@example.com"}}}}},
             {"signInAs", "uid-ada"},
             {"library", QJsonObject{{"members", QJsonObject{{"uid-ada", members}}}, {"documents", documents}}},
             {"storage", QJsonObject{{"objects", objects}}}});
    }

    void signInAndLoad() {
        account->signIn();
        ASSERT_FALSE(opened.isEmpty());
        account->handleCallback(libraryServices().browse(opened.last()));
        ASSERT_TRUE(testing::runUntil([&] { return account->state() != account::AccountStore::State::SigningIn; }));
        ASSERT_EQ(account->state(), account::AccountStore::State::SignedIn);
        testing::runTask(library->reload());
        ASSERT_EQ(library->error(), std::nullopt);
    }

    QJsonObject members;
    QJsonObject documents;
    QJsonObject objects;
    net::Endpoints endpoints;
    QList<QUrl> opened;
    QTemporaryDir cache;
    std::unique_ptr<account::AccountStore> account;
    std::unique_ptr<KestravaLibrary> library;
    std::unique_ptr<AmazonLibrary> amazon;
};

} // namespace kestrava::test
