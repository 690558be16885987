// The installer end to end against the stand-ins: every step in order, resumption after a failure
// or a cancellation, and later runs that skip what is on disk.
#include "InstallerFixture.h"

#include <gtest/gtest.h>

using namespace kestrava::testing;

namespace {

TEST_F(InstallerTest, FreshInstallRunsEveryStepAndPublishesItInOrder) {
    auto ai = engine();
    const QList<State> states = install(*ai, {}, 2);

    // Three opening steps, at least one download report and the final state; stopping here keeps
    // the indexing below within the list.
    ASSERT_GE(states.size(), 5);
    EXPECT_EQ(states[0],
              State::installing(QStringLiteral("Getting the installer"), 0.01, QStringLiteral("uv 0.12.10")));
    EXPECT_EQ(states[1], State::installing(QStringLiteral("Setting up Python"), 0.03, QStringLiteral("Python 3.11 or 3.12")));
    EXPECT_EQ(states[2], State::installing(QStringLiteral("Installing the AI runtime"), 0.05,
                                           QStringLiteral("llama.cpp and stable-diffusion.cpp, built for this computer (a few minutes)")));
    // Starting from 0 makes 0.08 the floor for the first report; after that each must be no lower
    // than the one before. For example 0.08, 0.5, 0.5 passes and 0.08, 0.5, 0.4 does not. The loop
    // leaves out the last state, which is ready and not a download.
    double last = 0;
    for (qsizetype i = 3; i + 1 < states.size(); ++i) {
        EXPECT_EQ(states[i].step, QStringLiteral("Downloading the AI models"));
        EXPECT_GE(states[i].fraction, std::max(last, 0.08));
        EXPECT_EQ(states[i].detail, QStringLiteral("0.0 of 0.0 GB"));
        last = states[i].fraction;
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_EQ(states.last(), State::ready());

    // What the steps leave behind, and what they clear away.
    EXPECT_TRUE(QFileInfo(root / QStringLiteral("bin/uv")).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("uv.tar.gz")));
    EXPECT_TRUE(QFileInfo::exists(root / QStringLiteral("env/bin/python")));
    EXPECT_EQ(readFile(root / QStringLiteral("env/.requirements")), kRequirements.toUtf8() + kBuiltWith);
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("cache")));
    EXPECT_TRUE(QFileInfo::exists(root / QStringLiteral(".installed-v2")));
    EXPECT_EQ(readFile(modelFile(kestrava::ai::imageRepo(), kTextEncoderFile)), kTextEncoderText.toUtf8());
    EXPECT_EQ(QFileInfo(modelFile(kestrava::ai::imageRepo(), kImageFile)).size(), 3000);
    EXPECT_EQ(QFileInfo(modelFile(kestrava::ai::chatRepo(), kChatFile)).size(), 5000);
    // Only what the helper loads.
    for (const char* name : {"inpaint-example.png", "README.md", "flux-2-klein-4b.safetensors", "model_index.json",
                             "flux-2-klein-4b-Q4_0.gguf", "text_encoder/Qwen3-4B-Q8_0.gguf"})
        EXPECT_FALSE(QFileInfo::exists(modelFile(kestrava::ai::imageRepo(), QLatin1String(name)))) << name;
    // Absence from the disk could also mean fetched and deleted; the request log shows that the
    // file was never asked for.
    EXPECT_EQ(requestsTo("hubfiles", QStringLiteral("flux-2-klein-4b.safetensors")), 0);

    // The package manager's commands and their environment.
    const QString calls = QString::fromUtf8(readFile(root / QStringLiteral("standin-uv-calls.log")));
    // Each logged command is followed by its environment values. The field after the last bar is
    // empty for the venv command and holds the build option for pip.
    const QString environment =
        QStringLiteral(" | %1 | %2 | 1 | 1 | ").arg(root / QStringLiteral("python"), root / QStringLiteral("cache"));
    // Compares the whole log, so an additional command, another order or a dropped option such as
    // --require-hashes fails the test.
    EXPECT_EQ(calls, QStringLiteral("venv --python >=3.11,<3.13 ") + root / QStringLiteral("env") + environment +
                         QStringLiteral("\npip install --require-hashes --reinstall --build-constraints ") +
                         resources() + QStringLiteral("/ai-build-constraints.txt --python ") +
                         root / QStringLiteral("env/bin/python") + QStringLiteral(" -r ") + resources() +
                         QStringLiteral("/ai-requirements.txt") + environment + QStringLiteral("-DGGML_LLAMAFILE=ON\n"));
    EXPECT_EQ(requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")), 1);

    // Ready: nothing more to do.
    standIn->clearRequests();
    // Asks for an installation on an engine that is already ready, then lets pending events run,
    // so that any request it caused would be in the log cleared just before.
    ai->install();
    QCoreApplication::processEvents();
    EXPECT_EQ(ai->state(), State::ready());
    EXPECT_TRUE(standIn->requests().isEmpty());
}

TEST_F(InstallerTest, ResumesAfterAFailureInEachStep) {
    struct Case {
        const char* step;
        QJsonArray faults; // routes that fail once
        QString flag;      // a file in the root that makes the stand-in package manager fail
        QString message;
        // Work done over both tries: archive downloads, venv and pip runs, image listings (made by
        // every try), and downloads of the image and chat model files.
        std::array<int, 6> counts;
    };
    // With "times" at 1 the route fails for the first try only, so the second try gets through
    // without the faults being changed.
    const auto once = [](const char* host, const QString& path, int status) {
        return QJsonObject{{QStringLiteral("host"), QLatin1String(host)},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("times"), 1}};
    };
    // Of the package manager's output the message keeps the last lines, 3 to 5, joined into one.
    const QString setupFailed = QStringLiteral("Setup failed (uv): uv: line 3 uv: line 4 uv: line 5");
    // The counts show where the second try takes up the work. A failed venv gives {1, 2, 1, 1, 1,
    // 1}: the archive is kept and only the venv command is repeated. The listing is counted once
    // in the first three rows because their first try ends before the models. In the last row the
    // image file is already on disk, so it stays at 1 while the chat file goes to 2.
    const std::vector<Case> cases{
        {"package manager",
         {once("uv", QStringLiteral("/uv-x86_64.tar.gz"), 404)},
         {},
         QStringLiteral("uv.tar.gz: HTTP 404"),
         {2, 1, 1, 1, 1, 1}},
        {"python", {}, QStringLiteral("standin-fail-venv"), setupFailed, {1, 2, 1, 1, 1, 1}},
        {"packages", {}, QStringLiteral("standin-fail-pip"), setupFailed, {1, 1, 2, 1, 1, 1}},
        {"listing", {once("hub", listingPath(kestrava::ai::imageRepo()), 503)}, {}, kHubMessage, {1, 1, 1, 2, 1, 1}},
        {"model file",
         {once("hubfiles", filePath(kestrava::ai::chatRepo(), kChatFile), 404)},
         {},
         kChatFile + QStringLiteral(": HTTP 404"),
         {1, 1, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        AIRootFolder caseRoot;
        standIn->clearRequests();
        setFaults(c.faults);
        if (!c.flag.isEmpty()) writeFile(caseRoot / c.flag, {});
        // The same engine makes both tries, so this also covers starting again from the failed
        // state.
        auto ai = engine();
        EXPECT_EQ(install(*ai).last(), State::failed(c.message));

        QFile::remove(caseRoot / c.flag);
        EXPECT_EQ(install(*ai).last(), State::ready());
        // The request log is cleared only at the start of a case and the root is new, so these are
        // totals over both tries. The casts are needed because count gives a wider integer, which
        // the braces would refuse to narrow.
        const std::array<int, 6> counts{
            requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")),
            int(readFile(caseRoot / QStringLiteral("standin-uv-calls.log")).count("venv --python")),
            int(readFile(caseRoot / QStringLiteral("standin-uv-calls.log")).count("pip install")),
            requestsTo("hub", listingPath(kestrava::ai::imageRepo())),
            requestsTo("hubfiles", filePath(kestrava::ai::imageRepo(), kImageFile)),
            requestsTo("hubfiles", filePath(kestrava::ai::chatRepo(), kChatFile))};
        EXPECT_EQ(counts, c.counts);
    }
}

TEST_F(InstallerTest, CancellingEndsByWhereItWasCaught) {
    struct Case {
        const char* where;
        QJsonArray faults;
        QString flag;
        // Tells whether the run has reached the place to be cancelled.
        std::function<bool(const AIEngine&)> when;
        State outcome;
    };
    // The delayed answer keeps the request open, which leaves time to cancel while the transfer is
    // under way.
    const auto slow = [](const char* host, const QString& path) {
        return QJsonObject{{QStringLiteral("host"), QLatin1String(host)},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("delay"), 5},
                           {QStringLiteral("body"), QStringLiteral("late")}};
    };
    // The inner lambda copies host and path, as it is called long after these parameters are gone.
    const auto requested = [](const char* host, const QString& path) {
        return [host, path](const AIEngine&) { return requestsTo(host, path) > 0; };
    };
    // Uses the engine's static root because the cases are built before the loop makes each
    // caseRoot.
    const auto packagesRunning = [](const AIEngine&) {
        return QFileInfo::exists(AIEngine::root() + QStringLiteral("/standin-waiting"));
    };
    const State transferCancelled = State::failed(QStringLiteral("The transfer was cancelled."));
    // The outcome depends on what the cancellation interrupts. A transfer or command that is cut
    // short reports a failure with its own message, whereas a command that ends well leaves no
    // error to report, and the state goes back to not installed.
    const std::vector<Case> cases{
        {"during the hub listing",
         {slow("hub", listingPath(kestrava::ai::imageRepo()))},
         {},
         requested("hub", listingPath(kestrava::ai::imageRepo())),
         transferCancelled},
        {"during a model download",
         {slow("hubfiles", filePath(kestrava::ai::imageRepo(), kImageFile))},
         {},
         requested("hubfiles", filePath(kestrava::ai::imageRepo(), kImageFile)),
         transferCancelled},
        {"while the packages install",
         {},
         QStringLiteral("standin-slow-pip"),
         packagesRunning,
         State::failed(QStringLiteral("Setup failed (uv): Resolving"))},
        // The command ends well after all: the check after it notices the cancellation.
        {"as a step finishes", {}, QStringLiteral("standin-slow-pip-ok"), packagesRunning, State::notInstalled()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        AIRootFolder caseRoot;
        // The requested predicates read this log, so an entry left by an earlier case would make
        // them true before this run got there.
        standIn->clearRequests();
        setFaults(c.faults);
        if (!c.flag.isEmpty()) writeFile(caseRoot / c.flag, {});
        auto ai = engine();
        EXPECT_EQ(install(*ai, [&] { return c.when(*ai); }).last(), c.outcome);

        // The next installation resumes with the first missing piece.
        setFaults({});
        // Faults, flag and log are all reset before the retry: the first two so that it can
        // succeed, the log so that the zero below counts this run alone and proves that the
        // archive was not fetched again.
        QFile::remove(caseRoot / c.flag);
        standIn->clearRequests();
        EXPECT_EQ(install(*ai).last(), State::ready());
        EXPECT_EQ(requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")), 0);
    }
}

TEST_F(InstallerTest, LaterRunsSkipWhatIsOnDisk) {
    EXPECT_EQ(install(*engine()).last(), State::ready());

    // A new version of the program: other requirements, one model file damaged, one gone.
    QFile::remove(root / QStringLiteral(".installed-v2"));
    writeFile(resources() + QStringLiteral("/ai-requirements.txt"), "torch==2.1 --hash=sha256:1111\n");
    // Five bytes where 5000 belong: the file counts as missing in full, not as partly downloaded.
    writeFile(modelFile(kestrava::ai::chatRepo(), kChatFile), "short");
    QFile::remove(modelFile(kestrava::ai::imageRepo(), kImageConfig));
    standIn->clearRequests();
    QList<State> states = install(*engine());
    ASSERT_GE(states.size(), 3);
    // The steps for the installer and Python publish nothing, since their results are still on
    // disk.
    EXPECT_EQ(states[0].step, QStringLiteral("Installing the AI runtime"));
    EXPECT_EQ(states[1].step, QStringLiteral("Downloading the AI models"));
    // Present files count from the first report: all but the 5000 + 10 bytes missing of 8023.
    EXPECT_GE(states[1].fraction, 0.08 + 0.92 * (8023.0 - 5010.0) / 8023.0);
    EXPECT_EQ(states.last(), State::ready());
    EXPECT_EQ(readFile(root / QStringLiteral("env/.requirements")), "torch==2.1 --hash=sha256:1111\n" + kBuiltWith);
    EXPECT_EQ(QFileInfo(modelFile(kestrava::ai::chatRepo(), kChatFile)).size(), 5000);
    EXPECT_EQ(requestsTo("hubfiles", filePath(kestrava::ai::imageRepo(), kImageFile)), 0);
    EXPECT_EQ(requestsTo("uv", {}), 0);

    // Nothing changed but one file: the first state published is the models step; until then
    // the state keeps its earlier value.
    QFile::remove(root / QStringLiteral(".installed-v2"));
    QFile::remove(modelFile(kestrava::ai::imageRepo(), kImageConfig));
    auto ai = engine();
    states = install(*ai);
    EXPECT_EQ(states.first().step, QStringLiteral("Downloading the AI models"));
    EXPECT_EQ(states.last(), State::ready());
    // The log gathers all runs in this root: one pip run from the fresh installation, one from the
    // changed requirements and none from the run just made.
    EXPECT_EQ(int(readFile(root / QStringLiteral("standin-uv-calls.log")).count("pip install")), 2);

    // The same requirements with runtimes an earlier version built another way (its note holds
    // the requirements alone): they are built again.
    QFile::remove(root / QStringLiteral(".installed-v2"));
    writeFile(root / QStringLiteral("env/.requirements"), "torch==2.1 --hash=sha256:1111\n");
    states = install(*engine());
    // Taking the first state of an empty list is not allowed, so the test stops here if nothing
    // was published.
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.first().step, QStringLiteral("Installing the AI runtime"));
    EXPECT_EQ(states.last(), State::ready());
    // The third pip run. Its --reinstall matters because the requirements are the same, and pip
    // would otherwise keep packages whose versions already match.
    EXPECT_EQ(int(readFile(root / QStringLiteral("standin-uv-calls.log")).count("pip install --require-hashes --reinstall")), 3);
    // The note is written again with the build part at its end, so the next run finds a match and
    // skips this step.
    EXPECT_EQ(readFile(root / QStringLiteral("env/.requirements")), "torch==2.1 --hash=sha256:1111\n" + kBuiltWith);
}

} // namespace
