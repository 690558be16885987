// The installer end to end against loopback stand-ins: a model hub that lists and serves small
// files, and a package-manager archive whose "uv" is a script that makes the environment from the
// system python3. Nothing real is downloaded.
#include "AITestSupport.h"
#include "ModelRepos.h"

#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

using kestrava::ai::AIEngine;
using State = kestrava::ai::AIEngine::State;
using namespace kestrava::testing;

namespace {

const QString kHubMessage =
    QStringLiteral("Could not reach Hugging Face to download the models. Check the connection and try again.");
const QString kDamagedArchive = QStringLiteral("The installer download was damaged (checksum mismatch). Try again.");
const QString kArchiveEscapes =
    QStringLiteral("The installer download holds files that would land outside its folder, so it was not unpacked.");
const QString kRequirements = QStringLiteral("torch==2.0 --hash=sha256:0000\n");

const QString kImageFile = QStringLiteral("unet/diffusion_pytorch_model.fp16.safetensors");
const QString kChatFile = QStringLiteral("model.safetensors");

bool finished(const State& state) { return state.kind != State::Case::installing; }

class InstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApplication();
        standIn = new StandIn({QStringLiteral("hub"), QStringLiteral("hubfiles"), QStringLiteral("uv")},
                              {StandIn::module(QStringLiteral("hub.py"))});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    void SetUp() override {
        standIn->clearRequests();
        writeFile(resources() + QStringLiteral("/ai-requirements.txt"), kRequirements.toUtf8());
        useArchive(QStringLiteral("good"));
        setHub({});
    }

    QString resources() const { return QString::fromStdString(m_resources.path().string()); }

    // Builds the stand-in archive of the given kind and pins its digest.
    void useArchive(const QString& kind) {
        const QString path = QString::fromStdString((m_resources / "uv.tar.gz").string());
        runCommand(QStringLiteral("python3"), {testsFolder() + QStringLiteral("/make_uv_archive.py"), path, kind,
                                               testsFolder() + QStringLiteral("/uv-standin.sh")});
        m_digest = QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
        m_archiveRoute = QJsonObject{{QStringLiteral("host"), QStringLiteral("uv")},
                                     {QStringLiteral("path"), QStringLiteral("/uv-x86_64.tar.gz")},
                                     {QStringLiteral("file"), path}};
        setFaults({});
    }

    // Routes that answer before the archive and the hub module (failures for one test).
    void setFaults(const QJsonArray& faults) {
        QJsonArray routes = faults;
        routes.append(m_archiveRoute);
        standIn->setRoutes(routes);
    }

    // The two snapshots with a few small files; `image` replaces the image model's fixture.
    void setHub(const QJsonObject& image) {
        const auto file = [](const QString& name, const QJsonValue& body, bool lfs = false) {
            QJsonObject entry{{QStringLiteral("name"), name}, {QStringLiteral("lfs"), lfs}};
            if (body.isString())
                entry.insert(QStringLiteral("text"), body);
            else
                entry.insert(QStringLiteral("size"), body);
            return entry;
        };
        QJsonObject imageRepo = image;
        if (imageRepo.isEmpty())
            imageRepo.insert(QStringLiteral("files"),
                             QJsonArray{file(QStringLiteral("model_index.json"), QStringLiteral("{}")),
                                        file(kImageFile, 3000, true),
                                        file(QStringLiteral("README.md"), QStringLiteral("readme")),
                                        file(QStringLiteral("inpaint-example.png"), 10)});
        imageRepo.insert(QStringLiteral("revision"), kestrava::ai::imageRepo().revision);
        // The chat model's large file, with what m_chatFileFixture changes in how it is served.
        QJsonObject chatFile = file(kChatFile, 5000, true);
        for (auto it = m_chatFileFixture.begin(); it != m_chatFileFixture.end(); ++it)
            chatFile.insert(it.key(), it.value());
        const QJsonObject chat{
            {QStringLiteral("revision"), kestrava::ai::chatRepo().revision},
            {QStringLiteral("files"),
             QJsonArray{file(QStringLiteral("config.json"), QStringLiteral("{\"chat\": 1}")), chatFile}}};
        standIn->setFixtures({{QStringLiteral("hub"), QJsonObject{{kestrava::ai::imageRepo().id, imageRepo},
                                                                  {kestrava::ai::chatRepo().id, chat}}}});
    }

    std::unique_ptr<AIEngine> engine() {
        kestrava::net::Endpoints endpoints = standIn->endpoints();
        endpoints.uvArchives[QStringLiteral("x86_64")].sha256 = m_digest;
        return std::make_unique<AIEngine>(endpoints, resources(), capableMachine());
    }

    // Starts an installation and collects every published state until it ends. `whenToCancel`,
    // checked as the installation runs, cancels it once it holds.
    // `starts`: how often install() is called at once (the second and later must do nothing).
    static QList<State> install(AIEngine& engine, std::function<bool()> whenToCancel = {}, int starts = 1) {
        QList<State> states;
        const auto connection =
            QObject::connect(&engine, &AIEngine::stateChanged, [&] { states.append(engine.state()); });
        QTimer poll;
        bool cancelled = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!cancelled && whenToCancel && whenToCancel()) {
                cancelled = true;
                engine.cancelInstall();
            }
        });
        poll.start(2);
        for (int i = 0; i < starts; ++i) engine.install();
        EXPECT_TRUE(runUntil([&] { return !states.isEmpty() && finished(states.last()); }));
        QObject::disconnect(connection);
        return states;
    }

    // Requests the stand-in received for a host whose path ends with `suffix`.
    static int requestsTo(const char* host, const QString& suffix) {
        int n = 0;
        for (const QJsonObject& r : standIn->requests())
            if (r.value(QStringLiteral("host")) == QLatin1String(host) &&
                QUrl::fromPercentEncoding(r.value(QStringLiteral("path")).toString().toUtf8()).endsWith(suffix))
                ++n;
        return n;
    }
    static QString listingPath(const kestrava::ai::Repo& repo) {
        return QStringLiteral("/api/models/") + repo.id + QStringLiteral("/revision/") + repo.revision;
    }
    static QString filePath(const kestrava::ai::Repo& repo, const QString& name) {
        return QStringLiteral("/files/") + repo.id + QLatin1Char('/') + repo.revision + QLatin1Char('/') + name;
    }
    QString modelFile(const kestrava::ai::Repo& repo, const QString& name) const {
        return root / (QStringLiteral("models/") + repo.folder + QLatin1Char('/') + name);
    }

    static inline StandIn* standIn = nullptr;
    AIRootFolder root;
    kestrava::TestFolder m_resources{"ai-resources"};
    QString m_digest;
    QJsonObject m_archiveRoute;
    QJsonObject m_chatFileFixture;
};

TEST_F(InstallerTest, FreshInstallRunsEveryStepAndPublishesItInOrder) {
    auto ai = engine();
    const QList<State> states = install(*ai, {}, 2);

    ASSERT_GE(states.size(), 5);
    EXPECT_EQ(states[0],
              State::installing(QStringLiteral("Getting the installer"), 0.01, QStringLiteral("uv 0.12.10")));
    EXPECT_EQ(states[1], State::installing(QStringLiteral("Setting up Python"), 0.03, QStringLiteral("Python 3.12")));
    EXPECT_EQ(states[2], State::installing(QStringLiteral("Installing the AI runtime"), 0.05,
                                           QStringLiteral("PyTorch, diffusers and their parts (about 3.5 GB)")));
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
    EXPECT_EQ(readFile(root / QStringLiteral("env/.requirements")), kRequirements.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("cache")));
    EXPECT_TRUE(QFileInfo::exists(root / QStringLiteral(".installed-v1")));
    EXPECT_EQ(readFile(modelFile(kestrava::ai::imageRepo(), QStringLiteral("model_index.json"))), "{}");
    EXPECT_EQ(QFileInfo(modelFile(kestrava::ai::imageRepo(), kImageFile)).size(), 3000);
    EXPECT_EQ(QFileInfo(modelFile(kestrava::ai::chatRepo(), kChatFile)).size(), 5000);
    EXPECT_FALSE(QFileInfo::exists(modelFile(kestrava::ai::imageRepo(), QStringLiteral("inpaint-example.png"))));

    // The package manager's commands and their environment.
    const QString calls = QString::fromUtf8(readFile(root / QStringLiteral("standin-uv-calls.log")));
    const QString environment =
        QStringLiteral(" | %1 | %2 | 1\n").arg(root / QStringLiteral("python"), root / QStringLiteral("cache"));
    EXPECT_EQ(calls, QStringLiteral("venv --python 3.12 ") + root / QStringLiteral("env") + environment +
                         QStringLiteral("pip install --require-hashes --python ") +
                         root / QStringLiteral("env/bin/python") + QStringLiteral(" -r ") + resources() +
                         QStringLiteral("/ai-requirements.txt") + environment);
    EXPECT_EQ(requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")), 1);

    // Ready: nothing more to do.
    standIn->clearRequests();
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
    const auto once = [](const char* host, const QString& path, int status) {
        return QJsonObject{{QStringLiteral("host"), QLatin1String(host)},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("times"), 1}};
    };
    const QString setupFailed = QStringLiteral("Setup failed (uv): uv: line 3 uv: line 4 uv: line 5");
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
         QStringLiteral("model.safetensors: HTTP 404"),
         {1, 1, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        AIRootFolder caseRoot;
        standIn->clearRequests();
        setFaults(c.faults);
        if (!c.flag.isEmpty()) writeFile(caseRoot / c.flag, {});
        auto ai = engine();
        EXPECT_EQ(install(*ai).last(), State::failed(c.message));

        QFile::remove(caseRoot / c.flag);
        EXPECT_EQ(install(*ai).last(), State::ready());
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
        std::function<bool(const AIEngine&)> when;
        State outcome;
    };
    const auto slow = [](const char* host, const QString& path) {
        return QJsonObject{{QStringLiteral("host"), QLatin1String(host)},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("delay"), 5},
                           {QStringLiteral("body"), QStringLiteral("late")}};
    };
    const auto requested = [](const char* host, const QString& path) {
        return [host, path](const AIEngine&) { return requestsTo(host, path) > 0; };
    };
    const auto packagesRunning = [](const AIEngine&) {
        return QFileInfo::exists(AIEngine::root() + QStringLiteral("/standin-waiting"));
    };
    const State transferCancelled = State::failed(QStringLiteral("The transfer was cancelled."));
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
        standIn->clearRequests();
        setFaults(c.faults);
        if (!c.flag.isEmpty()) writeFile(caseRoot / c.flag, {});
        auto ai = engine();
        EXPECT_EQ(install(*ai, [&] { return c.when(*ai); }).last(), c.outcome);

        // The next installation resumes with the first missing piece.
        setFaults({});
        QFile::remove(caseRoot / c.flag);
        standIn->clearRequests();
        EXPECT_EQ(install(*ai).last(), State::ready());
        EXPECT_EQ(requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")), 0);
    }
}

TEST_F(InstallerTest, DamagedArchiveIsDeletedAndFetchedAgain) {
    const QString pinned = m_digest;
    m_digest = QString(64, QLatin1Char('0'));
    auto damaged = engine();
    EXPECT_EQ(install(*damaged).last(), State::failed(kDamagedArchive));
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("uv.tar.gz")));
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("bin/uv")));

    m_digest = pinned;
    auto intact = engine();
    EXPECT_EQ(install(*intact).last(), State::ready());
    EXPECT_EQ(requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")), 2);
}

TEST_F(InstallerTest, ArchiveThatWouldWriteOutsideBinIsRefused) {
    for (const char* kind : {"parent", "absolute", "symlink", "hardlink"}) {
        SCOPED_TRACE(kind);
        AIRootFolder caseRoot;
        useArchive(QString::fromLatin1(kind)); // pinned: the digest matches, the layout does not
        auto ai = engine();
        EXPECT_EQ(install(*ai).last(), State::failed(kArchiveEscapes));
        EXPECT_TRUE(QDir(caseRoot / QStringLiteral("bin")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(caseRoot / QStringLiteral("uv.tar.gz")));
        EXPECT_FALSE(QFileInfo::exists(caseRoot / QStringLiteral("escaped")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kestrava-escaped")));
    }
}

TEST_F(InstallerTest, BadListingFailsBeforeAnyModelFile) {
    struct Case {
        const char* name;
        QJsonObject answer;
        bool hubMessage; // else the JSON reader's own error
    };
    const std::vector<Case> cases{
        {"status 503", {{QStringLiteral("status"), 503}}, true},
        {"not JSON", {{QStringLiteral("body"), QStringLiteral("<html>")}}, false},
        {"not an object", {{QStringLiteral("json"), QJsonArray{1, 2}}}, true},
        {"no siblings", {{QStringLiteral("json"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}}}, true},
        {"siblings not a list",
         {{QStringLiteral("json"), QJsonObject{{QStringLiteral("siblings"), QStringLiteral("x")}}}},
         true},
        {"siblings not objects",
         {{QStringLiteral("json"), QJsonObject{{QStringLiteral("siblings"), QJsonArray{1}}}}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIRootFolder caseRoot;
        standIn->clearRequests();
        QJsonObject route = c.answer;
        route.insert(QStringLiteral("host"), QStringLiteral("hub"));
        route.insert(QStringLiteral("path"), listingPath(kestrava::ai::chatRepo()));
        setFaults({route});
        auto ai = engine();
        const State outcome = install(*ai).last();
        ASSERT_EQ(outcome.kind, State::Case::failed);
        if (c.hubMessage)
            EXPECT_EQ(outcome.message, kHubMessage);
        else
            EXPECT_FALSE(outcome.message.isEmpty() || outcome.message == kHubMessage) << outcome.message.toStdString();
        // Both listings come before any file.
        EXPECT_EQ(requestsTo("hubfiles", {}), 0);
    }
}

TEST_F(InstallerTest, HostileNamesInTheListingAreLeftOut) {
    kestrava::TestFolder outside("ai-outside");
    const QString folder = root / (QStringLiteral("models/") + kestrava::ai::imageRepo().folder);
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside.path().string()), folder + QStringLiteral("/link")));
    const auto sibling = [](const QJsonValue& name) {
        return QJsonObject{{QStringLiteral("rfilename"), name}, {QStringLiteral("size"), 3}};
    };
    setHub({{QStringLiteral("siblings"),
             QJsonArray{
                 sibling(QStringLiteral("/tmp/kestrava-hostile")), sibling(QStringLiteral("../hostile")),
                 sibling(QStringLiteral("a/../../hostile")), sibling(QStringLiteral("link/hostile")),
                 sibling(QStringLiteral("picture.png")), sibling(5), QJsonObject{{QStringLiteral("size"), 3}},
                 QJsonObject{{QStringLiteral("rfilename"), QStringLiteral("ok.txt")}, {QStringLiteral("size"), 2}}}},
            {QStringLiteral("files"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("ok.txt")},
                                                             {QStringLiteral("text"), QStringLiteral("ok")}}}}});
    auto ai = engine();
    const QList<State> states = install(*ai);
    ASSERT_EQ(states.last(), State::ready());
    EXPECT_EQ(readFile(folder + QStringLiteral("/ok.txt")), "ok");
    EXPECT_EQ(requestsTo("hubfiles", QStringLiteral("hostile")), 0);
    EXPECT_EQ(requestsTo("hub", QStringLiteral("hostile")), 0);
    EXPECT_TRUE(QDir(QString::fromStdString(outside.path().string())).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kestrava-hostile")));
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("models/hostile")));
    // Left out of the total too: the last report counts every byte listed.
    EXPECT_DOUBLE_EQ(states[states.size() - 2].fraction, 1.0);
}

TEST_F(InstallerTest, ModelFileIsCheckedAgainstTheListing) {
    struct Case {
        const char* name;
        QJsonObject served;
        QString message;
    };
    const std::vector<Case> cases{
        {"shorter",
         {{QStringLiteral("served"), 4000}},
         QStringLiteral("The AI model file model.safetensors was damaged in the download. Try again.")},
        {"longer",
         {{QStringLiteral("served"), 6000}},
         QStringLiteral("model.safetensors: the reply is larger than 5000 bytes.")},
        {"other bytes",
         {{QStringLiteral("corrupt"), true}},
         QStringLiteral("The AI model file model.safetensors was damaged in the download. Try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIRootFolder caseRoot;
        m_chatFileFixture = c.served;
        setHub({});
        auto ai = engine();
        EXPECT_EQ(install(*ai).last(), State::failed(c.message));
        const QString folder = caseRoot / (QStringLiteral("models/") + kestrava::ai::chatRepo().folder);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
    }
}

TEST_F(InstallerTest, LaterRunsSkipWhatIsOnDisk) {
    EXPECT_EQ(install(*engine()).last(), State::ready());

    // A new version of the program: other requirements, one model file damaged, one gone.
    QFile::remove(root / QStringLiteral(".installed-v1"));
    writeFile(resources() + QStringLiteral("/ai-requirements.txt"), "torch==2.1 --hash=sha256:1111\n");
    writeFile(modelFile(kestrava::ai::chatRepo(), kChatFile), "short");
    QFile::remove(modelFile(kestrava::ai::imageRepo(), QStringLiteral("README.md")));
    standIn->clearRequests();
    QList<State> states = install(*engine());
    ASSERT_GE(states.size(), 3);
    EXPECT_EQ(states[0].step, QStringLiteral("Installing the AI runtime"));
    EXPECT_EQ(states[1].step, QStringLiteral("Downloading the AI models"));
    // Present files count from the first report: all but the 5000 + 6 bytes missing of 8019.
    EXPECT_GE(states[1].fraction, 0.08 + 0.92 * (8019.0 - 5006.0) / 8019.0);
    EXPECT_EQ(states.last(), State::ready());
    EXPECT_EQ(readFile(root / QStringLiteral("env/.requirements")), "torch==2.1 --hash=sha256:1111\n");
    EXPECT_EQ(QFileInfo(modelFile(kestrava::ai::chatRepo(), kChatFile)).size(), 5000);
    EXPECT_EQ(requestsTo("hubfiles", filePath(kestrava::ai::imageRepo(), kImageFile)), 0);
    EXPECT_EQ(requestsTo("uv", {}), 0);

    // Nothing changed but one file: the first state published is the models step; until then
    // the state keeps its earlier value.
    QFile::remove(root / QStringLiteral(".installed-v1"));
    QFile::remove(modelFile(kestrava::ai::imageRepo(), QStringLiteral("README.md")));
    auto ai = engine();
    states = install(*ai);
    EXPECT_EQ(states.first().step, QStringLiteral("Downloading the AI models"));
    EXPECT_EQ(states.last(), State::ready());
    EXPECT_EQ(int(readFile(root / QStringLiteral("standin-uv-calls.log")).count("pip install")), 2);
}

} // namespace
