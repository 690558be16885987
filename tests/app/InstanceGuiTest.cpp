// The program as the desktop sees it: its version, one program at a time, and a second start that
// hands its file to the program already running, or brings it forward, over the same private
// socket as the browser's sign-in answer.
#include "AppTestSupport.h"

#include "account/CallbackRelay.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.model().items().size() == 1 && !app.model().rendererHost().loading(); }, 60000));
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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.model().items().size() == 1 && !app.model().rendererHost().loading(); }, 60000));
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

TEST(Instance, ASecondStartWithoutAFileBringsTheWindowForward) {
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    LaunchedApp app;
    account::CallbackRelay relay;
    ASSERT_TRUE(relay.listen(runtime.filePath(QStringLiteral("kestrava-studio.sock"))));
    app.delegate->receiveHandOvers(relay);
    app.window->showMinimized();
    ASSERT_TRUE(app.window->isMinimized());

    SecondStart second({}, [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0) << second.process.readAllStandardError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.window->isMinimized(); }, 10000));
    EXPECT_TRUE(app.window->isVisible());
    EXPECT_TRUE(app.model().items().isEmpty()) << "nothing was opened";
}

// Two real starts of the program by one user, each with nothing but its arguments: the first
// runs the editor (past a socket a crashed run left behind) and keeps its unsaved scene's
// recovery file; the later starts, with or without a file, hand over to it and end, and never
// touch that file.
TEST(Instance, OneProgramAtATime) {
    QTemporaryDir user;
    const QString runtime = user.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString ready = user.filePath(QStringLiteral("ready.json"));
    {
        QFile file(ready);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(accountServices().readyLine());
    }
    const auto environment = [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("HOME"), user.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), user.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), user.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), user.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    };
    const QStringList services{QStringLiteral("--dev-services"), ready};

    // The socket of a run that crashed: a socket file nobody listens at.
    const QByteArray socketPath = QFile::encodeName(runtime + QStringLiteral("/kestrava-studio.sock"));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }

    // The first start, with a product: its scene is unsaved, and the recovery file comes.
    QProcess first;
    QProcessEnvironment firstEnvironment = QProcessEnvironment::systemEnvironment();
    environment(firstEnvironment);
    first.setProcessEnvironment(firstEnvironment);
    first.start(QStringLiteral(KESTRAVA_STUDIO),
                services + QStringList{QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb")});
    struct EndFirst {
        QProcess& process;
        ~EndFirst() {
            process.kill();
            process.waitForFinished(10000);
        }
    } endFirst{first};
    const QString recovery = user.filePath(QStringLiteral("data/app.kestrava.studio/Recovery/scene.json"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(recovery) || first.state() == QProcess::NotRunning; },
                                60000))
        << first.readAllStandardError().toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    // Later starts, with nothing and with a file, end at once and leave the first running.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("GlamVelvetSofa.glb")}}) {
        SecondStart later(services + arguments, environment);
        const std::string what = arguments.isEmpty() ? "without a file" : "with a file";
        EXPECT_EQ(later.process.exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(later.process.exitCode(), 0) << what << ": " << later.process.readAllStandardError().toStdString();
        EXPECT_EQ(first.state(), QProcess::Running) << what;
        EXPECT_TRUE(QFileInfo::exists(recovery)) << what << ": the first program's recovery file went";
    }
}

// The recovery file is one running program's at a time. Two programs with a home folder each and
// one data folder between them: the second neither offers the first one's unsaved scene, nor
// writes over it. When the first crashes, the next start takes the file over and offers it, and
// while that question stays open nothing writes the file, for all the ticks of the timer.
TEST(Instance, TheRecoveryFileIsOneRunningProgramsAtATime) {
    QTemporaryDir root;
    const QString ready = root.filePath(QStringLiteral("ready.json"));
    {
        QFile file(ready);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(accountServices().readyLine());
    }
    const QString recovery = root.filePath(QStringLiteral("data/app.kestrava.studio/Recovery/scene.json"));
    // The name of the product in the recovery file.
    const auto recovered = [&] {
        QFile file(recovery);
        if (!file.open(QIODevice::ReadOnly)) return std::string();
        const QJsonArray items = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("items")).toArray();
        return items.isEmpty() ? std::string() : items.first().toObject().value(QStringLiteral("name")).toString().toStdString();
    };

    struct Program {
        QProcess process;
        QByteArray errors;
        ~Program() {
            process.kill();
            process.waitForFinished(10000);
        }
        // The number of windows it shows once launched (its report after three seconds).
        int windows() {
            const auto reported = [&] {
                errors += process.readAllStandardError();
                return errors.contains(" visible windows\n") || process.state() == QProcess::NotRunning;
            };
            if (!QTest::qWaitFor(reported, 60000)) return -1;
            const qsizetype end = errors.indexOf(" visible windows\n");
            if (end < 0) return -1;
            const qsizetype start = errors.lastIndexOf(' ', end - 1) + 1;
            return errors.mid(start, end - start).toInt();
        }
    };
    const auto start = [&](Program& program, const char* user, const QString& product) {
        const QString home = root.filePath(QString::fromLatin1(user));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/runtime")));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KESTRAVA_STUDIO_LOG_WINDOWS"), QStringLiteral("1"));
        program.process.setProcessEnvironment(env);
        program.process.start(QStringLiteral(KESTRAVA_STUDIO), {QStringLiteral("--dev-services"), ready, product});
    };
    const QString box = QStringLiteral(KESTRAVA_ASSETS_DIR "/models/Box.glb");
    const QString sofa = QStringLiteral(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb");
    // Longer than the timer takes to write an unsaved scene.
    const int recoveryTicks = 20000;

    Program first;
    start(first, "first", box);
    const int shown = first.windows();
    ASSERT_GT(shown, 0) << first.errors.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recovered() == "Box"; }, 60000))
        << first.errors.toStdString();

    {
        Program second;
        start(second, "second", sofa);
        EXPECT_EQ(second.windows(), shown) << "the second program asked: " << second.errors.toStdString();
        QTest::qWait(recoveryTicks);
        EXPECT_EQ(second.process.state(), QProcess::Running) << second.errors.toStdString();
        EXPECT_EQ(recovered(), "Box") << "the second program wrote the first one's recovery file";
    }

    // The first program crashes; the next start takes its file over and asks about it.
    first.process.kill();
    first.process.waitForFinished(10000);
    Program next;
    start(next, "next", sofa);
    EXPECT_EQ(next.windows(), shown + 1) << "no offer: " << next.errors.toStdString();
    QTest::qWait(recoveryTicks);
    EXPECT_EQ(next.process.state(), QProcess::Running) << next.errors.toStdString();
    EXPECT_EQ(recovered(), "Box") << "written while the offer was open";
}

} // namespace
