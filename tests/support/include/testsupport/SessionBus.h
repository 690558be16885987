// A private D-Bus session bus for one test process (dbus-run-session) that starts no service on
// demand, so the services the test puts on it are the only ones there. Make it before anything in
// the process uses D-Bus: it points this process's DBUS_SESSION_BUS_ADDRESS at the private bus.
#pragma once

#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace kestrava::testing {

class SessionBus {
public:
    // Throws std::runtime_error when the bus does not come up.
    SessionBus();
    ~SessionBus(); // the bus ends
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_session;
};

} // namespace kestrava::testing
