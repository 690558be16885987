#include "testsupport/StandIn.h"

#include "kestrava/core/AtomicFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <stdexcept>

namespace kestrava::testing {

namespace {

constexpr int kStartMilliseconds = 20000;

// An address nothing listens on: a service a test did not start fails fast instead of reaching
// out.
const QUrl kUnreachable(QStringLiteral("https://127.0.0.1:9"));

} // namespace

QString StandIn::module(const QString& fileName) {
    return QStringLiteral(KESTRAVA_STANDIN_DIR "/services/") + fileName;
}

StandIn::StandIn(const QStringList& hosts, const QStringList& modules) : m_process(std::make_unique<QProcess>()) {
    if (!m_dir.isValid()) throw std::runtime_error("stand-in: no temporary folder");
    writeTable();
    QStringList arguments{QStringLiteral(KESTRAVA_STANDIN_DIR "/standin.py"), QStringLiteral("--dir"), m_dir.path(),
                          QStringLiteral("--hosts"), hosts.join(QLatin1Char(','))};
    for (const QString& module : modules) arguments << QStringLiteral("--module") << module;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) throw std::runtime_error("stand-in: python3 not found");
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python, arguments);
    if (!m_process->waitForStarted(kStartMilliseconds)) throw std::runtime_error("stand-in: could not start python3");

    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!m_process->waitForReadyRead(kStartMilliseconds)) throw std::runtime_error("stand-in: no ready line");
        line += m_process->readLine();
    }
    if (!line.startsWith("READY ")) throw std::runtime_error("stand-in: unexpected output: " + line.toStdString());
    const QJsonObject ready = QJsonDocument::fromJson(line.mid(6)).object();
    const QJsonObject bases = ready.value(QStringLiteral("hosts")).toObject();
    for (auto it = bases.begin(); it != bases.end(); ++it) m_bases.insert(it.key(), QUrl(it.value().toString()));
    m_ca = QSslCertificate::fromPath(ready.value(QStringLiteral("ca")).toString());
    if (m_ca.isEmpty() || m_bases.size() != hosts.size())
        throw std::runtime_error("stand-in: incomplete ready line: " + line.toStdString());
}

StandIn::~StandIn() {
    m_process->closeWriteChannel(); // standard input closes: the stand-in exits
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QUrl StandIn::base(const QString& host) const {
    const auto it = m_bases.find(host);
    if (it == m_bases.end()) throw std::runtime_error("stand-in: host not started: " + host.toStdString());
    return *it;
}

kestrava::net::Endpoints StandIn::endpoints() const {
    const auto at = [this](const QString& host, const QString& path = QString()) {
        const auto it = m_bases.find(host);
        if (it == m_bases.end()) return kUnreachable;
        QUrl url = *it;
        if (!path.isEmpty()) url.setPath(path);
        return url;
    };
    kestrava::net::Endpoints e;
    e.webBase = at(QStringLiteral("web"), QStringLiteral("/"));
    e.makerSite = at(QStringLiteral("site"));
    e.downloadBase = at(QStringLiteral("download"));
    e.identityAccountBase = at(QStringLiteral("identity"));
    e.identityTokenBase = at(QStringLiteral("token"));
    e.identityApiKey = QStringLiteral("test-key-0123456789-0123456789-01234567");
    e.documentDatabaseBase = at(QStringLiteral("firestore"));
    e.documentDatabaseProject = QStringLiteral("test-project");
    e.storageBucketRoot = at(QStringLiteral("storage"), QStringLiteral("/test-bucket"));
    e.storageHost = at(QStringLiteral("storage"));
    e.storageDownloadHost = at(QStringLiteral("storagefiles"));
    e.amazonFileRoot = at(QStringLiteral("abo"), QStringLiteral("/"));
    e.amazonLicense = at(QStringLiteral("site"), QStringLiteral("/licence"));
    e.polyHavenApi = at(QStringLiteral("polyhaven"));
    e.polyHavenFiles = at(QStringLiteral("polyhavenfiles"));
    e.polyHavenImages = at(QStringLiteral("polyhavenimages"));
    e.polyHavenSite = at(QStringLiteral("site"));
    e.modelHubBase = at(QStringLiteral("hub"), QStringLiteral("/"));
    e.modelHubFileHosts = {at(QStringLiteral("hubfiles"))};
    e.uvArchives.insert(QStringLiteral("x86_64"), {at(QStringLiteral("uv"), QStringLiteral("/uv-x86_64.tar.gz")), {}});
    e.uvArchives.insert(QStringLiteral("arm64"), {at(QStringLiteral("uv"), QStringLiteral("/uv-arm64.tar.gz")), {}});
    e.uvArchiveHosts = {at(QStringLiteral("uv"))};
    e.openUrl = [](const QUrl&) { return false; };
    e.extraCaCertificates = m_ca;
    return e;
}

void StandIn::setRoutes(const QJsonArray& routes) {
    m_routes = routes;
    writeTable();
}

void StandIn::setFixtures(const QJsonObject& fixtures) {
    m_fixtures = fixtures;
    writeTable();
}

void StandIn::writeTable() {
    const QJsonObject table{{QStringLiteral("routes"), m_routes}, {QStringLiteral("fixtures"), m_fixtures}};
    // Atomic, so the stand-in never reads half a table.
    writeFileAtomically(m_dir.filePath(QStringLiteral("routes.json")).toStdString(),
                        QJsonDocument(table).toJson().toStdString());
}

QList<QJsonObject> StandIn::requests() const {
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    QList<QJsonObject> result;
    if (!file.open(QIODevice::ReadOnly)) return result;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty()) result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

void StandIn::clearRequests() {
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    file.resize(0);
}

} // namespace kestrava::testing
