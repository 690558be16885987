#include "kestrava/desktop/ShowInFiles.h"

#include <QFileInfo>
#include <QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

namespace kestrava::desktop {

namespace {

// A file manager that is not running is started by the bus first, which takes a moment.
constexpr int kWaitMilliseconds = 10000;

} // namespace

void showInFiles(const QList<QUrl>& files, std::function<void(const QUrl& folder)> openFolder) {
    if (files.isEmpty()) return;
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(files.front().toLocalFile()).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QStringList uris;
    for (const QUrl& file : files) uris.append(QString::fromUtf8(file.toEncoded()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kWaitMilliseconds));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder)] {
                         if (watcher->isError()) openFolder(folder);
                         watcher->deleteLater();
                     });
}

} // namespace kestrava::desktop
