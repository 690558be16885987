#include "testsupport/SecretService.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <csignal>

#include <stdexcept>

namespace kestrava::testing {

SecretService::SecretService() : m_session(std::make_unique<QProcess>()) {
    if (!m_home.isValid()) throw std::runtime_error("secret service: no temporary folder");
    QFile::setPermissions(m_home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        environment.insert(QString::fromLatin1(name), m_home.path());
    m_session->setProcessEnvironment(environment);
    m_session->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    const QString daemon = QStringLiteral("printf kestrava-test | gnome-keyring-daemon --unlock --components=secrets");
    // An empty password would leave no login keyring to keep items in. The shell lives until its standard input closes;
    // the bus (and the daemon on it) with it.
    const QString script =
        daemon + QStringLiteral(" >/dev/null && echo \"READY $DBUS_SESSION_BUS_ADDRESS\" && exec cat >/dev/null");
    m_session->start(QStringLiteral("dbus-run-session"),
                     {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!m_session->waitForReadyRead(90000))
            throw std::runtime_error("secret service: dbus-run-session or gnome-keyring-daemon did not start");
        line += m_session->readLine();
    }
    if (!line.startsWith("READY "))
        throw std::runtime_error("secret service: unexpected output: " + line.toStdString());
    qputenv("DBUS_SESSION_BUS_ADDRESS", line.mid(6).trimmed());
}

SecretService::~SecretService() {
    resume();
    m_session->closeWriteChannel();
    if (!m_session->waitForFinished(5000)) {
        m_session->kill();
        m_session->waitForFinished(5000);
    }
}

void SecretService::pause() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> pid = bus ? bus->servicePid(QStringLiteral("org.freedesktop.secrets")) : QDBusReply<uint>();
    if (!pid.isValid() || pid.value() == 0) throw std::runtime_error("secret service: the daemon is not on the bus");
    m_paused = pid.value();
    ::kill(pid_t(m_paused), SIGSTOP);
}

void SecretService::resume() {
    if (m_paused != 0) ::kill(pid_t(m_paused), SIGCONT);
    m_paused = 0;
}

void SecretService::makeAbsent() { qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrava-test-bus"); }

} // namespace kestrava::testing
