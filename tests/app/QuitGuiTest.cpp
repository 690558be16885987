// Quitting while a product loads: the window goes and the process ends, its loads stopped, instead
// of staying busy until they are done. The program is this test program run a second time: its
// window and services are the editor's own, and it ends as the editor does, its application object
// waiting for the background work on the way out.
#include "AppTestSupport.h"

#include "../modelreading/GlbBuilder.h"

#include <QProcess>
#include <QTemporaryDir>

#include <iostream>

#include <sched.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

constexpr const char* kFileVariable = "KESTRAVA_QUIT_TEST_FILE";

} // namespace

// The second run: it adds the product named in the environment, quits as Ctrl+Q does as soon as the
// product's scene is being built, and ends.
TEST(Quit, DISABLED_QuitsWhileAProductLoads) {
    LaunchedApp app({}, LaunchedApp::Account::signedOut);
    app.answer = DiscardAnswer::dontSave;
    app.model().add(QUrl::fromLocalFile(qEnvironmentVariable(kFileVariable)), false);
    const bool added = QTest::qWaitFor([&] { return app.model().items().size() == 1 || app.model().error(); }, 300000);
    ASSERT_TRUE(added && app.model().items().size() == 1) << app.model().error().value_or(QString()).toStdString();
    ASSERT_TRUE(app.model().rendererHost().loading()) << "the scene is built already";
    std::cout << "quitting" << std::endl;
    app.command("quit")->trigger();
    EXPECT_FALSE(app.window->isVisible());
}

TEST(Quit, QuittingWhileAProductLoadsEndsTheProgram) {
    QTemporaryDir folder;
    // 10 million vertices and 20 million triangles: seconds to read, and many more to build on the
    // one processor the program is given.
    const std::filesystem::path file =
        writeGridCopies(folder.filePath(QStringLiteral("large.glb")).toStdString(), 1000, 100);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFileVariable), QString::fromStdString(file.string()));
    program.setProcessEnvironment(env);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    program.setChildProcessModifier([first] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        sched_setaffinity(0, sizeof one, &one);
    });
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=Quit.DISABLED_QuitsWhileAProductLoads")});
    QByteArray said;
    const bool quitting = QTest::qWaitFor(
        [&] {
            said += program.readAllStandardOutput();
            return said.contains("quitting\n") || program.state() == QProcess::NotRunning;
        },
        300000);
    ASSERT_TRUE(quitting && said.contains("quitting\n")) << said.toStdString();
    // A deadline for a program that hangs, not a measure of its speed: a program that stops its loads
    // ends within a second, one that waits for them here for tens of seconds.
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "the program was still running 10 s after it was asked to quit";
    }
    EXPECT_EQ(program.exitCode(), 0) << said.toStdString() << program.readAllStandardOutput().toStdString();
}
