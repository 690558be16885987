#include "testsupport/SessionBus.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace kestrava::testing {

namespace {

// A session bus that starts nothing on demand: the desktop's programs (a file manager, a keyring)
// are not there unless the test puts them there.
const char* const kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

SessionBus::SessionBus() : m_session(std::make_unique<QProcess>()) {
    const QString config = m_folder.filePath(QStringLiteral("session.conf"));
    QFile file(config);
    if (!m_folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(kConfig) < 0)
        throw std::runtime_error("session bus: cannot write its configuration");
    file.close();
    m_session->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The shell lives until its standard input closes; the bus with it.
    m_session->start(QStringLiteral("dbus-run-session"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QStringLiteral("sh"),
                      QStringLiteral("-c"),
                      QStringLiteral("echo \"READY $DBUS_SESSION_BUS_ADDRESS\" && exec cat >/dev/null")});
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!m_session->waitForReadyRead(30000))
            throw std::runtime_error("session bus: dbus-run-session did not start");
        line += m_session->readLine();
    }
    if (!line.startsWith("READY ")) throw std::runtime_error("session bus: unexpected output: " + line.toStdString());
    qputenv("DBUS_SESSION_BUS_ADDRESS", line.mid(6).trimmed());
}

SessionBus::~SessionBus() {
    m_session->closeWriteChannel();
    if (!m_session->waitForFinished(5000)) {
        m_session->kill();
        m_session->waitForFinished(5000);
    }
}

} // namespace kestrava::testing
