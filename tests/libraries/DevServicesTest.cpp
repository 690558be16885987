// scripts/dev-services as a developer starts it, in a child process: the program signs in and
// browses against it, and every Poly Haven texture it lists downloads whole, so the material
// shelf can be tried locally.
#include "libraries/PolyHaven.h"

#include "kestrava/net/Endpoints.h"
#include "testsupport/RunTask.h"

#include "TestFolder.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kestrava;
using kestrava::testing::runTask;
using kestrava::testing::runUntil;

namespace {

// The stand-ins in a session of their own, ended whole when the test is done.
class DevServices {
public:
    explicit DevServices(const QString& state) {
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KESTRAVA_SOURCE_DIR "/scripts/dev-services"), {state});
    }
    ~DevServices() {
        if (m_process.processId() > 0) ::kill(-pid_t(m_process.processId()), SIGTERM);
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

// The hosts' addresses of a run that starts in `state`, read from its ready.json; the run ends
// with the call.
QJsonObject hostsOfARun(const QString& state) {
    const DevServices services(state);
    QFile ready(state + QStringLiteral("/ready.json"));
    if (!runUntil([&] { return ready.exists() && ready.size() > 0; }, std::chrono::seconds(60))) return {};
    if (!ready.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(ready.readAll()).object().value(QStringLiteral("hosts")).toObject();
}

} // namespace

// Saved scenes keep the cloud storage's addresses: the next run of the stand-ins answers at the
// same ones.
TEST(DevServices, TheNextRunHasTheSameAddresses) {
    kestrava::testing::ensureApplication();
    QTemporaryDir first, second;
    const QJsonObject hosts = hostsOfARun(first.path());
    ASSERT_TRUE(hosts.contains(QStringLiteral("storage"))) << QJsonDocument(hosts).toJson().toStdString();
    const auto text = [](const QJsonObject& addresses) { return QJsonDocument(addresses).toJson().toStdString(); };
    EXPECT_EQ(text(hostsOfARun(second.path())), text(hosts));
}

TEST(DevServices, EveryPolyHavenTextureItListsDownloadsWhole) {
    kestrava::testing::ensureApplication();
    QTemporaryDir state;
    const DevServices services(state.path());
    QFile ready(state.filePath(QStringLiteral("ready.json")));
    ASSERT_TRUE(runUntil([&] { return ready.exists() && ready.size() > 0; }, std::chrono::seconds(60)));
    ASSERT_TRUE(ready.open(QIODevice::ReadOnly));
    const std::optional<net::Endpoints> endpoints = net::Endpoints::standIns(ready.readAll().trimmed());
    ASSERT_TRUE(endpoints);

    TestFolder cache{"dev-services-cache"};
    PolyHaven haven(*endpoints, cache.path());
    runTask(haven.load(PolyHaven::Kind::textures));
    ASSERT_FALSE(haven.textures().isEmpty()) << haven.error().value_or("no error").toStdString();
    for (const PolyHavenAsset& asset : haven.textures()) {
        const PolyHavenTexture maps = runTask(haven.downloadTexture(asset));
        ASSERT_TRUE(maps.normal && maps.arm) << asset.name.toStdString();
        for (const QString& map : {maps.color, *maps.normal, *maps.arm})
            EXPECT_FALSE(QImage(map).isNull()) << map.toStdString();
    }
}
