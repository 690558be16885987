#include "testsupport/StandIn.h"

#include "kestrava/core/AtomicFile.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTimer>

#include <stdexcept>

namespace kestrava::testing {

namespace {

// Making the certificates and starting Python take a second or two; far longer on a machine busy
// with a whole test suite.
constexpr int kStartMilliseconds = 90000;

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
    // The system's Python (a standard-library script) before any version manager's slower shim.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty()) python = QStandardPaths::findExecutable(QStringLiteral("python3"));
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
    m_ready = line.mid(6);
    const QJsonObject ready = QJsonDocument::fromJson(m_ready).object();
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
    kestrava::net::Endpoints e = *kestrava::net::Endpoints::standIns(m_ready);
    e.openUrl = [](const QUrl&) { return false; };
    return e;
}

QUrl StandIn::browse(const QUrl& page) const {
    QNetworkAccessManager manager;
    QNetworkRequest request(page);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(m_ca);
    request.setSslConfiguration(ssl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kStartMilliseconds, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
    delete reply;
    return location;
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
