// A private Secret Service for one test process: its own D-Bus session bus (dbus-run-session)
// with gnome-keyring-daemon and keyrings in a temporary folder, so tests never touch the user's
// keychain. Make it before anything in the process uses D-Bus: it points this process's
// DBUS_SESSION_BUS_ADDRESS at the private bus.
#pragma once

#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace kestrava::testing {

class SecretService {
public:
    // An unlocked login keyring (gnome-keyring-daemon --unlock). Throws std::runtime_error when the
    // bus or the daemon does not come up.
    SecretService();
    ~SecretService(); // the bus and the daemon end
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    // Points this process at a bus address where nothing listens: no Secret Service at all.
    static void makeAbsent();

    // Stops and continues the daemon (SIGSTOP, SIGCONT): meanwhile every request waits, as it does
    // while the keyring's password prompt is open. Throws when the daemon is not on the bus.
    void pause();
    void resume();

private:
    QTemporaryDir m_home;
    qint64 m_paused = 0; // the stopped daemon's process
    std::unique_ptr<QProcess> m_session;
};

} // namespace kestrava::testing
