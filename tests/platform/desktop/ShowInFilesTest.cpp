// "Show in Files": the file manager is asked to show every file selected; without one, the
// folder opens instead. Each test program has a private session bus, so the desktop's own file
// manager never takes part.
#include "kestrava/desktop/ShowInFiles.h"

#include "testsupport/RunTask.h"
#include "testsupport/SessionBus.h"

#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

using kestrava::testing::runUntil;

namespace {

// A file manager's org.freedesktop.FileManager1, on a connection of its own, that notes what it
// was asked to show.
class FileManager : public QDBusVirtualObject {
public:
    FileManager() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("files"))) {
        m_bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this);
        EXPECT_TRUE(m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    ~FileManager() override {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
            message.member() != QLatin1String("ShowItems"))
            return false;
        shown.append(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }

    QList<QStringList> shown;

private:
    QDBusConnection m_bus;
};

class ShowInFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus = new kestrava::testing::SessionBus;
        kestrava::testing::ensureApplication();
    }
    static void TearDownTestSuite() { delete bus; }
    static inline kestrava::testing::SessionBus* bus = nullptr;

    const QList<QUrl> outputs{QUrl::fromLocalFile(QStringLiteral("/renders/Sofa shot 1.png")),
                              QUrl::fromLocalFile(QStringLiteral("/renders/Sofa shot 1 mask.png"))};
    QList<QUrl> openedFolders;
    std::function<void(const QUrl&)> openFolder = [this](const QUrl& folder) { openedFolders.append(folder); };
};

TEST_F(ShowInFiles, TheFileManagerSelectsEveryFile) {
    FileManager files;
    kestrava::desktop::showInFiles(outputs, openFolder);
    ASSERT_TRUE(runUntil([&] { return !files.shown.isEmpty(); }));
    EXPECT_EQ(files.shown.front(), (QStringList{QStringLiteral("file:///renders/Sofa%20shot%201.png"),
                                                QStringLiteral("file:///renders/Sofa%20shot%201%20mask.png")}));
    EXPECT_TRUE(openedFolders.isEmpty());
}

TEST_F(ShowInFiles, WithoutAFileManagerTheFolderOpens) {
    kestrava::desktop::showInFiles(outputs, openFolder);
    ASSERT_TRUE(runUntil([&] { return !openedFolders.isEmpty(); }));
    EXPECT_EQ(openedFolders, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/renders"))});
}

} // namespace
