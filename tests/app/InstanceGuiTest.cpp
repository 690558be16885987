// The program as the desktop sees it: its version, and a second start that hands its file to the
// program already running, over the same private socket as the browser's sign-in answer.
#include "AppTestSupport.h"

#include "account/CallbackRelay.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// The real program, started as the desktop would start it, with `environment` changed.
struct SecondStart {
    explicit SecondStart(const QStringList& arguments, const std::function<void(QProcessEnvironment&)>& environment) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        environment(env);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QStringLiteral(KESTRAVA_SOURCE_DIR "/examples"));
        process.start(QStringLiteral(KESTRAVA_STUDIO), arguments);
        // The event loop runs meanwhile: the running program's side of the socket answers.
        EXPECT_TRUE(QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, 30000));
    }
    QProcess process;
};

TEST(Instance, VersionIsPrintedWithoutADisplayAndWrittenIntoSavedScenes) {
    SecondStart asked({QStringLiteral("--version")}, [](QProcessEnvironment& env) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
    });
    EXPECT_EQ(asked.process.exitCode(), 0);
    const QString printed = QString::fromUtf8(asked.process.readAllStandardOutput()).trimmed();
    ASSERT_TRUE(printed.startsWith(QStringLiteral("Kestrava Studio "))) << printed.toStdString();
    const QString version = printed.section(u' ', 2);
    EXPECT_FALSE(version.isEmpty());

    // Named as main() names it; the test's own settings place stays.
    const QString organization = QCoreApplication::organizationName();
    const QString name = QCoreApplication::applicationName();
    StudioAppDelegate::nameApplication();
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(name);

    QTemporaryDir folder;
    LaunchedApp app;
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb"), folder.filePath("box.glb")));
    app.model().add(QUrl::fromLocalFile(folder.filePath("box.glb")), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().items().size() == 1 && !app.model().loading(); }, 60000));
    app.saveLocation = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Box.kestrava")));
    app.command("saveAs")->trigger();
    QFile scene(folder.filePath(QStringLiteral("Box.kestrava/scene.json")));
    ASSERT_TRUE(scene.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(scene.readAll()).object().value(QStringLiteral("app")).toString(), version);
}

TEST(Instance, ASecondStartHandsItsFileToTheRunningProgram) {
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    LaunchedApp app;
    account::CallbackRelay relay;
    ASSERT_TRUE(relay.listen(runtime.filePath(QStringLiteral("kestrava-studio.sock"))));
    app.delegate->receiveHandOvers(relay);

    // Named relative to the second start's own folder, as a file manager or a terminal may.
    SecondStart second({QStringLiteral("GlamVelvetSofa.glb")}, [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0) << second.process.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.model().items().size() == 1 && !app.model().loading(); }, 60000));
    EXPECT_FALSE(app.model().error()) << app.model().error().value_or(QString()).toStdString();
    EXPECT_EQ(app.model().items().first().url,
              QUrl::fromLocalFile(QStringLiteral(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb")));

    // A file of a kind the program does not open is not taken.
    ASSERT_TRUE(account::CallbackRelay::send(QUrl::fromLocalFile(QStringLiteral(KESTRAVA_SOURCE_DIR "/README.md")),
                                             runtime.filePath(QStringLiteral("kestrava-studio.sock"))));
    QTest::qWait(200);
    EXPECT_EQ(app.model().items().size(), 1);
    EXPECT_FALSE(app.model().error());
}

} // namespace
