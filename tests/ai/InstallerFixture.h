// What the installer tests share: loopback stand-ins of the model hub (listings and small files)
// and of the package manager's archive (its "uv" is a script that makes the environment from the
// system python3), an engine pointed at them, and a way to run one installation to its end.
// Nothing real is downloaded.
#pragma once

#include "AITestSupport.h"
#include "ModelRepos.h"

#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace kestrava::testing {

using kestrava::ai::AIEngine;
using State = kestrava::ai::AIEngine::State;

inline const QString kHubMessage =
    QStringLiteral("Could not reach Hugging Face to download the models. Check the connection and try again.");
inline const QString kDamagedArchive =
    QStringLiteral("The installer download was damaged (checksum mismatch). Try again.");
inline const QString kArchiveEscapes =
    QStringLiteral("The installer download holds files that would land outside its folder, so it was not unpacked.");
inline const QString kRequirements = QStringLiteral("torch==2.0 --hash=sha256:0000\n");
// How the installer builds the runtimes, as it notes it below the requirements it installed.
inline const QByteArray kBuiltWith = "# CMAKE_ARGS=-DGGML_LLAMAFILE=ON\n";

inline const QString kImageFile = QStringLiteral("flux-2-klein-4b-Q8_0.gguf");
// Small files of the image model's other snapshots (its autoencoder, its text encoder) that the
// helper loads; they land in the image model's folder.
inline const QString kImageConfig = QStringLiteral("vae/diffusion_pytorch_model.safetensors");
inline const QString kTextEncoderFile = QStringLiteral("text_encoder/Qwen3-4B-Q4_K_M.gguf");
inline const QString kTextEncoderText = QStringLiteral("{\"encoder\":1}");
inline const QString kChatFile = QStringLiteral("Qwen3-4B-Instruct-2507-Q4_K_M.gguf");

inline bool finished(const State& state) { return state.kind != State::Case::installing; }

class InstallerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApplication();
        // "index": a package index, for the tests that run the real package manager.
        standIn = new StandIn(
            {QStringLiteral("hub"), QStringLiteral("hubfiles"), QStringLiteral("uv"), QStringLiteral("index")},
            {StandIn::module(QStringLiteral("hub.py"))});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    void SetUp() override {
        standIn->clearRequests();
        writeFile(resources() + QStringLiteral("/ai-requirements.txt"), kRequirements.toUtf8());
        writeFile(resources() + QStringLiteral("/ai-build-constraints.txt"), {});
        useArchive(QStringLiteral("good"));
        setHub({});
    }

    QString resources() const { return QString::fromStdString(m_resources.path().string()); }
    // A folder of this test's own that an escaping archive would write into.
    QString outside() const { return resources() + QStringLiteral("/outside"); }

    // Builds the package manager's archive of the given kind, around `uv` (by default the
    // stand-in script), and pins its digest. Members that name a place outside name outside().
    void useArchive(const QString& kind, const QString& uv = testsFolder() + QStringLiteral("/uv-standin.sh")) {
        const QString path = QString::fromStdString((m_resources / "uv.tar.gz").string());
        QDir().mkpath(outside());
        runCommand(QStringLiteral("python3"),
                   {testsFolder() + QStringLiteral("/make_uv_archive.py"), path, kind, uv, outside()});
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
        for (const QJsonValue& route : m_indexRoutes) routes.append(route);
        standIn->setRoutes(routes);
    }

    // The snapshots with a few small files; `fixture` replaces the one of modelRepos()[replaced]
    // (by default the image model's transformer).
    void setHub(const QJsonObject& fixture, int replaced = 0) {
        const auto file = [](const QString& name, const QJsonValue& body, bool lfs = false) {
            QJsonObject entry{{QStringLiteral("name"), name}, {QStringLiteral("lfs"), lfs}};
            if (body.isString())
                entry.insert(QStringLiteral("text"), body);
            else
                entry.insert(QStringLiteral("size"), body);
            return entry;
        };
        const auto& repos = kestrava::ai::modelRepos();
        QJsonObject imageRepo = replaced == 0 ? fixture : QJsonObject();
        if (imageRepo.isEmpty())
            imageRepo.insert(QStringLiteral("files"),
                             QJsonArray{file(kImageFile, 3000, true),
                                        // Never loaded: notes, pictures and copies in other layouts.
                                        file(QStringLiteral("README.md"), QStringLiteral("readme")),
                                        file(QStringLiteral("inpaint-example.png"), 10),
                                        file(QStringLiteral("flux-2-klein-4b.safetensors"), 4000, true),
                                        file(QStringLiteral("flux-2-klein-4b-Q4_0.gguf"), 2000, true)});
        imageRepo.insert(QStringLiteral("revision"), commit(kestrava::ai::imageRepo()));
        // The text encoder and the autoencoder: other snapshots, into the image model's folder.
        QJsonObject textEncoder{
            {QStringLiteral("files"), QJsonArray{file(QStringLiteral("Qwen3-4B-Q4_K_M.gguf"), kTextEncoderText, true),
                                                 file(QStringLiteral("Qwen3-4B-Q8_0.gguf"), 900, true)}}};
        QJsonObject autoencoder{
            {QStringLiteral("files"), QJsonArray{file(QStringLiteral("model_index.json"), QStringLiteral("{}")),
                                                 file(kImageConfig, QStringLiteral("{\"vae\": 1}"))}}};
        if (replaced == 1) textEncoder = fixture;
        if (replaced == 2) autoencoder = fixture;
        textEncoder.insert(QStringLiteral("revision"), commit(repos[1]));
        autoencoder.insert(QStringLiteral("revision"), commit(repos[2]));
        // The chat model's large file, with what m_chatFileFixture changes in how it is served.
        QJsonObject chatFile = file(kChatFile, 5000, true);
        for (auto it = m_chatFileFixture.begin(); it != m_chatFileFixture.end(); ++it)
            chatFile.insert(it.key(), it.value());
        const QJsonObject chat{
            {QStringLiteral("revision"), commit(kestrava::ai::chatRepo())},
            {QStringLiteral("files"),
             QJsonArray{file(QStringLiteral("config.json"), QStringLiteral("{\"chat\": 1}")), chatFile}}};
        standIn->setFixtures({{QStringLiteral("hub"), QJsonObject{{kestrava::ai::imageRepo().id, imageRepo},
                                                                  {repos[1].id, textEncoder},
                                                                  {repos[2].id, autoencoder},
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
    // The commit a snapshot's files are at: its pinned revision, or the newest commit the stand-in
    // names for a snapshot not pinned yet.
    static QString commit(const kestrava::ai::Repo& repo) {
        return repo.revision.isEmpty() ? QStringLiteral("5e1f0c2a9d4b7e8f3a6c1d0b2e4f6a8c9d7b5e3f") : repo.revision;
    }
    static QString listingPath(const kestrava::ai::Repo& repo) {
        return QStringLiteral("/api/models/") + repo.id + QStringLiteral("/revision/") +
               (repo.revision.isEmpty() ? QStringLiteral("main") : repo.revision);
    }
    static QString filePath(const kestrava::ai::Repo& repo, const QString& name) {
        return QStringLiteral("/files/") + repo.id + QLatin1Char('/') + commit(repo) + QLatin1Char('/') + name;
    }
    QString modelFile(const kestrava::ai::Repo& repo, const QString& name) const {
        return root / (QStringLiteral("models/") + repo.folder + QLatin1Char('/') + name);
    }

    static inline StandIn* standIn = nullptr;
    AIRootFolder root;
    kestrava::TestFolder m_resources{"ai-resources"};
    QString m_digest;
    QJsonObject m_archiveRoute;
    QJsonArray m_indexRoutes;
    QJsonObject m_chatFileFixture;
};

} // namespace kestrava::testing
