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
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kestrava;
using kestrava::testing::runTask;
using kestrava::testing::runUntil;

namespace {

// The stand-ins in a session of their own, ended whole when the test is done. They listen on
// `port` (0: where the system picks), never on the port a developer's own run keeps.
class DevServices {
public:
    DevServices(const QString& state, quint16 port) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTRAVA_DEV_SERVICES_PORT"), QString::number(port));
        m_process.setProcessEnvironment(environment);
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

// The hosts' addresses of a run on `port` that starts in `state`, read from its ready.json; the
// run ends with the call.
QJsonObject hostsOfARun(const QString& state, quint16 port) {
    const DevServices services(state, port);
    QFile ready(state + QStringLiteral("/ready.json"));
    if (!runUntil([&] { return ready.exists() && ready.size() > 0; }, std::chrono::seconds(60))) return {};
    if (!ready.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(ready.readAll()).object().value(QStringLiteral("hosts")).toObject();
}

// The hosts' ports, one for each host.
QList<int> portsOf(const QJsonObject& hosts) {
    QList<int> ports;
    for (const QJsonValue& address : hosts) ports.append(QUrl(address.toString()).port());
    return ports;
}

std::string text(const QJsonObject& hosts) { return QJsonDocument(hosts).toJson().toStdString(); }

} // namespace

// Saved scenes keep the cloud storage's addresses: the next run of the stand-ins answers at the
// same ones, on the port the setting names. The port is one no program holds now (whatever a
// developer's own run, another checkout's tests or CI hold), used for both runs.
TEST(DevServices, TheNextRunHasTheSameAddresses) {
    kestrava::testing::ensureApplication();
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
        port = probe.serverPort();
    }
    QTemporaryDir first, second;
    const QJsonObject hosts = hostsOfARun(first.path(), port);
    ASSERT_TRUE(hosts.contains(QStringLiteral("storage"))) << text(hosts);
    EXPECT_EQ(portsOf(hosts), QList<int>(hosts.size(), port)) << text(hosts);
    EXPECT_EQ(text(hostsOfARun(second.path(), port)), text(hosts));
}

// A run started while another program holds the port still starts, on ports of its own.
TEST(DevServices, ARunWhosePortIsTakenGetsPortsOfItsOwn) {
    kestrava::testing::ensureApplication();
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, 0));
    QTemporaryDir state;
    const QJsonObject hosts = hostsOfARun(state.path(), holder.serverPort());
    ASSERT_TRUE(hosts.contains(QStringLiteral("storage"))) << text(hosts);
    EXPECT_FALSE(portsOf(hosts).contains(holder.serverPort())) << text(hosts);
}

TEST(DevServices, EveryPolyHavenTextureItListsDownloadsWhole) {
    kestrava::testing::ensureApplication();
    QTemporaryDir state;
    const DevServices services(state.path(), 0);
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
