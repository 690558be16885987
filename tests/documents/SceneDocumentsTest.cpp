// The document state of the editor window and its commands, on a timer the test drives.
#include "documents/SceneDocuments.h"
#include "DocumentTestSupport.h"
#include "documents/RecentScenes.h"
#include "kestrava/desktop/RecentlyUsed.h"
#include "studio/FilePaths.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <csignal>

#include <functional>
#include <memory>
#include <optional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class SceneDocumentsTest : public DocumentTest {
protected:
    // A new run of the program: the one before ends first, and its claim on the recovery file
    // with it.
    SceneDocuments& makeDocuments() {
        documents.reset();
        StudioModel& m = makeModel();
        documents = std::make_unique<SceneDocuments>(m, SceneDocument::OpenContext{}, SceneDocuments::Clock::manual);
        documents->prompts.ask = [this](const Alert& alert) {
            alerts.append(alert);
            return answers.isEmpty() ? 1 : answers.takeFirst();
        };
        documents->prompts.chooseSaveLocation = [this](const SavePanel& panel) -> std::optional<QUrl> {
            panels.append(panel);
            return saveLocation;
        };
        return *documents;
    }

    // Each tick with what it set off in the background landed, as a second lets it land.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            documents->tick();
            ASSERT_TRUE(kestrava::testing::runUntil([&] { return !documents->working(); }));
        }
    }

    std::filesystem::path recoveryFile() const { return SceneDocument::Recovery::url().toLocalFile().toStdString(); }
    // The name the recovery file gives its scene, which tells scenes of different products apart.
    static std::string recoveredName() { return SceneDocument::Recovery::name().value_or(QString()).toStdString(); }

    ~SceneDocumentsTest() override { documents.reset(); }

    std::unique_ptr<SceneDocuments> documents;
    QList<Alert> alerts;
    QList<int> answers;
    QList<SavePanel> panels;
    std::optional<QUrl> saveLocation;
};

// Keeps every worker of the global thread pool busy while it lives, so that background work
// handed over meanwhile (an open's reading of its file) waits until it goes.
class HeldWorkers {
public:
    HeldWorkers() {
        auto held = std::make_shared<QSemaphore>();
        for (int i = 0; i < m_count; ++i)
            QThreadPool::globalInstance()->start([held, free = m_free] {
                held->release();
                free->acquire();
            });
        held->acquire(m_count);
    }
    ~HeldWorkers() { m_free->release(m_count); }

private:
    const int m_count = QThreadPool::globalInstance()->maxThreadCount();
    const std::shared_ptr<QSemaphore> m_free = std::make_shared<QSemaphore>();
};

// The entries of `folder` whose names begin with `prefix`, sorted.
std::vector<std::filesystem::path> entriesLike(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST_F(SceneDocumentsTest, TheRecoveryFileIsWrittenEveryFifteenTicksWhileTheSceneIsDirtyAndChanged) {
    SceneDocuments& d = makeDocuments();
    ticks(30);
    EXPECT_FALSE(SceneDocument::Recovery::exists()); // a new scene is never dirty

    addAndWait(box("chair.glb"));
    ticks(14); // ticks 31 to 44
    EXPECT_FALSE(SceneDocument::Recovery::exists());
    ticks(1); // 45
    ASSERT_TRUE(SceneDocument::Recovery::exists());
    EXPECT_EQ(SceneDocument::Recovery::name(), QStringLiteral("chair"));
    EXPECT_EQ(SceneFile::decode(readAll(recoveryFile())).items.first().file,
              (FileRef{{}, {}, qpath(dir() / "chair.glb")}));

    // Unchanged, the scene is not written again (the file is taken away to show it).
    std::filesystem::remove(recoveryFile());
    ticks(15);
    EXPECT_FALSE(SceneDocument::Recovery::exists());
    // Changed, it is, at the next fifteenth tick and not before.
    model->look().set(&ShotLook::exposure, 2);
    ticks(14);
    EXPECT_FALSE(SceneDocument::Recovery::exists());
    ticks(1);
    EXPECT_TRUE(SceneDocument::Recovery::exists());

    // A save removes it; the saved scene is clean and nothing is written while it stays so.
    EXPECT_TRUE(d.write(QUrl::fromLocalFile(qpath(dir() / "Living room.kestrava"))));
    EXPECT_FALSE(SceneDocument::Recovery::exists());
    ticks(30);
    EXPECT_FALSE(SceneDocument::Recovery::exists());
    // Dirty again in a new state, the recovery file names the document.
    model->look().set(&ShotLook::exposure, 3);
    ticks(15);
    EXPECT_EQ(SceneDocument::Recovery::name(), QStringLiteral("Living room"));
    EXPECT_EQ(SceneFile::decode(readAll(recoveryFile())).document, qpath(dir() / "Living room.kestrava"));
}

// The edited mark follows a change within a tick, and unsaved changes reach the recovery file once
// per new state; the scene is encoded for neither on the main thread, and not at all while it
// stays as it is, however long the editor waits.
TEST_F(SceneDocumentsTest, TheEditedMarkAndRecoveryFollowChangesWithoutEncodingOnTheMainThread) {
    SceneDocuments& d = makeDocuments();
    addAndWait(box("chair.glb"));
    const QUuid chair = model->items().first().id;
    ASSERT_TRUE(d.write(QUrl::fromLocalFile(qpath(dir() / "Living room.kestrava"))));
    const auto sun = [&](float turn) {
        model->look().set(&ShotLook::sunAzimuth, model->look().value().sunAzimuth + turn);
    };
    struct Row {
        const char* what;
        std::function<void()> change;
        int ticks;
        bool edited;
        int recoveryWrites; // over those ticks
        bool encoded;       // whether the scene was encoded at all meanwhile
    };
    const Row rows[] = {
        {"saved, left alone", [] {}, 45, false, 0, false},
        {"a product moves", [&] { model->edit(chair, [](SceneItem& i) { i.position.x += 1; }); }, 1, true, 0, true},
        {"left alone with unsaved changes", [] {}, 30, true, 1, true},
        {"left alone once they are kept", [] {}, 45, true, 0, false},
        {"the sun turns and turns back",
         [&] {
             sun(10);
             sun(-10);
         },
         15, true, 0, true},
        {"undo brings back the saved scene", [&] { model->undo(); }, 1, false, 0, true},
        {"back as saved, left alone", [] {}, 45, false, 0, false},
        {"a light is added", [&] { model->addLight(StudioLight::Kind::spot); }, 1, true, 0, true},
        {"the new state is kept", [] {}, 15, true, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        const SceneFile::Encodings before = SceneFile::encodings();
        int writes = 0;
        for (int i = 0; i < r.ticks; ++i) {
            const ino_t kept = SceneDocument::Recovery::exists() ? inode(recoveryFile()) : 0;
            ticks(1);
            if (SceneDocument::Recovery::exists() && inode(recoveryFile()) != kept) ++writes;
        }
        const SceneFile::Encodings after = SceneFile::encodings();
        EXPECT_EQ(d.edited(), r.edited);
        EXPECT_EQ(writes, r.recoveryWrites);
        EXPECT_EQ(after.all > before.all, r.encoded);
        EXPECT_EQ(after.onMainThread, before.onMainThread);
    }
    // The recovery file holds the scene as it was changed last.
    EXPECT_EQ(SceneFile::decode(readAll(recoveryFile())).lights.size(), 1);
}

TEST_F(SceneDocumentsTest, TheWindowFollowsTheModelWithinATick) {
    SceneDocuments& d = makeDocuments();
    QSignalSpy titles(&d, &SceneDocuments::titleChanged);
    EXPECT_EQ(d.title(), "Untitled scene");
    EXPECT_FALSE(d.edited());
    addAndWait(box("chair.glb"));
    addAndWait(box("lamp.glb"));
    addAndWait(box("rug.glb"));
    ticks(1);
    EXPECT_EQ(d.title(), "chair + 2");
    EXPECT_TRUE(d.edited());
    EXPECT_FALSE(d.representedFile());

    const QUrl package = QUrl::fromLocalFile(qpath(dir() / "Living room.kestrava"));
    ASSERT_TRUE(d.write(package));
    EXPECT_EQ(d.title(), "Living room");
    EXPECT_FALSE(d.edited());
    EXPECT_EQ(d.representedFile(), package);
    EXPECT_EQ(d.recentVersion(), 1);
    EXPECT_EQ(RecentScenes::all(), QList<QUrl>{package});
    EXPECT_EQ(titles.count(), 2); // once at the tick, once at the save

    // New Scene on a clean scene asks nothing.
    d.newScene();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(d.title(), "Untitled scene");
    EXPECT_TRUE(model->items().isEmpty());
}

TEST_F(SceneDocumentsTest, TheDiscardQuestionGoesOnOnlyWhenNothingIsLost) {
    struct Case {
        const char* answer;
        QList<int> answers;
        std::optional<QUrl> location; // what the save panel gives
        bool goesOn;
        bool saved;
        bool recoveryKept;
    };
    const QUrl place = QUrl::fromLocalFile(qpath(dir() / "Chosen.kestrava"));
    const std::vector<Case> cases = {
        {"Save, panel cancelled", {0}, std::nullopt, false, false, true},
        {"Save, place chosen", {0}, place, true, true, false},
        {"Cancel", {1}, std::nullopt, false, false, true},
        {"Don't Save", {2}, std::nullopt, true, false, false},
        {"dismissed", {-1}, std::nullopt, false, false, true},
    };
    QList<SavePanel> shown;
    for (const Case& c : cases) {
        // The recovery file is this run's own.
        std::filesystem::remove(recoveryFile());
        SceneDocuments& d = makeDocuments();
        alerts.clear();
        panels.clear();
        std::filesystem::remove_all(dir() / "Chosen.kestrava");
        addAndWait(box("chair.glb"));
        SceneDocument::Recovery::write(SceneDocument::contents(*model), SceneDocument::Recovery::url());
        answers = c.answers;
        saveLocation = c.location;
        EXPECT_EQ(d.confirmDiscard(), c.goesOn) << c.answer;
        ASSERT_EQ(alerts.size(), 1) << c.answer;
        EXPECT_EQ(alerts[0].message, QStringLiteral("Do you want to save the changes you made to \u201Cchair\u201D?"));
        EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Your changes will be lost if you don\u2019t save them."));
        ASSERT_EQ(alerts[0].buttons.size(), 3);
        EXPECT_EQ(alerts[0].buttons[2].title, QStringLiteral("Don\u2019t Save"));
        EXPECT_EQ(alerts[0].buttons[2].shortcut, "Ctrl+D");
        EXPECT_EQ(panels.size(), c.answers.first() == 0 ? 1 : 0) << c.answer;
        EXPECT_EQ(std::filesystem::exists(dir() / "Chosen.kestrava/scene.json"), c.saved) << c.answer;
        EXPECT_EQ(SceneDocument::Recovery::exists(), c.recoveryKept) << c.answer;
        EXPECT_EQ(model->document().isDirty(), !c.goesOn) << c.answer;
        shown += panels;
    }
    // The save panel proposes the scene's name with the type's message.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first().proposedName, QStringLiteral("chair"));
    EXPECT_EQ(shown.first().message,
              "Your own files (products, textures, skies) are copied into the scene, so it opens anywhere.");
}

TEST_F(SceneDocumentsTest, AFailedOpenOrSaveIsReportedAndCountsForRecents) {
    SceneDocuments& d = makeDocuments();
    std::filesystem::create_directories(dir() / "Empty.kestrava");
    kestrava::testing::runTask(d.open(QUrl::fromLocalFile(qpath(dir() / "Empty.kestrava")), false));
    EXPECT_EQ(model->error(), "Empty.kestrava is not a Kestrava scene, or it is damaged.");
    EXPECT_EQ(d.recentVersion(), 1);

    model->setError(std::nullopt); // dismissed: a message stays until then
    addAndWait(box("chair.glb"));
    std::filesystem::remove(dir() / "chair.glb");
    EXPECT_FALSE(d.write(QUrl::fromLocalFile(qpath(dir() / "Scene.kestrava"))));
    EXPECT_EQ(model->error(), QStringLiteral("Could not save the scene: chair.glb is missing (it was at %1).")
                                  .arg(qpath(dir() / "chair.glb")));
    EXPECT_EQ(d.recentVersion(), 1);
}

TEST_F(SceneDocumentsTest, OnlyTheNewestOfOverlappingOpensLands) {
    SceneDocuments& d = makeDocuments();
    addAndWait(box("chair.glb"));
    addAndWait(box("lamp.glb"));
    addAndWait(box("rug.glb"));
    const QUrl large = QUrl::fromLocalFile(qpath(dir() / "Large.kestrava"));
    ASSERT_TRUE(d.write(large));
    d.newScene();
    addAndWait(box("stool.glb"));
    const QUrl small = QUrl::fromLocalFile(qpath(dir() / "Small.kestrava"));
    ASSERT_TRUE(d.write(small));
    std::filesystem::create_directories(dir() / "Empty.kestrava");
    const QUrl damaged = QUrl::fromLocalFile(qpath(dir() / "Empty.kestrava"));

    // Both opens wait to read their files until the second has started; whichever finishes last,
    // the one asked for last is the scene, and the other changes and reports nothing.
    struct Case {
        const char* what;
        QUrl first, second;
        qsizetype products; // of the second
    };
    const Case cases[] = {
        {"a larger scene, then a small one", large, small, 1},
        {"a small scene, then a larger one", small, large, 3},
        {"a damaged package, then a scene", damaged, small, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.newScene();
        const int recent = d.recentVersion();
        std::optional<HeldWorkers> held(std::in_place);
        QCoro::Task<> first = d.open(c.first, true);
        QCoro::Task<> second = d.open(c.second, true);
        held.reset();
        kestrava::testing::runTask(std::move(second));
        kestrava::testing::runTask(std::move(first));
        EXPECT_EQ(model->document().documentURL(), c.second);
        EXPECT_EQ(model->items().size(), c.products);
        EXPECT_FALSE(model->error());
        EXPECT_EQ(d.representedFile(), c.second);
        EXPECT_EQ(d.recentVersion() - recent, 1);
        waitForRenderer();
    }

    // A new scene while an open still reads overtakes it too.
    d.newScene();
    std::optional<HeldWorkers> held(std::in_place);
    QCoro::Task<> opening = d.open(large, true);
    d.newScene();
    held.reset();
    kestrava::testing::runTask(std::move(opening));
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_FALSE(model->document().documentURL());
    EXPECT_EQ(d.title(), "Untitled scene");
}

TEST_F(SceneDocumentsTest, TwoDocumentsKeepTheCopiesOfTheirOwnSaves) {
    // Two scenes open side by side, each with a file of the user's, saved to packages of their own.
    SceneDocuments& first = makeDocuments();
    addAndWait(box("chair.glb"));
    StudioModel other(StudioResources::bundled());
    other.rendererHost().setViewportPixels({32, 24});
    SceneDocuments second(other, SceneDocument::OpenContext{}, SceneDocuments::Clock::manual);
    other.add(box("table.glb"), false);
    ASSERT_TRUE(waitUntil([&] { return other.items().size() == 1 && !other.rendererHost().loading(); }));
    const std::filesystem::path one = dir() / "One.kestrava", two = dir() / "Two.kestrava";
    ASSERT_TRUE(first.write(QUrl::fromLocalFile(qpath(one))));
    const ino_t copied = inode(one / "files/chair.glb");
    ASSERT_TRUE(second.write(QUrl::fromLocalFile(qpath(two))));

    // The user's file changes. Saved in place, the first scene keeps the copy its package holds,
    // whatever the other document saved meanwhile; so does the second.
    writeBoxGLB(dir() / "chair.glb", {-1, 0, -1}, {1, 2, 1});
    writeBoxGLB(dir() / "table.glb", {-1, 0, -1}, {1, 2, 1});
    model->look().set(&ShotLook::exposure, 2);
    other.look().set(&ShotLook::exposure, 2);
    ASSERT_TRUE(first.write(QUrl::fromLocalFile(qpath(one))));
    ASSERT_TRUE(second.write(QUrl::fromLocalFile(qpath(two))));
    EXPECT_EQ(inode(one / "files/chair.glb"), copied);
    EXPECT_EQ(entries(one / "files"), QStringList{"chair.glb"});
    EXPECT_EQ(entries(two / "files"), QStringList{"table.glb"});
}

TEST_F(SceneDocumentsTest, AnUnsavedSceneComesBackFromTheRecoveryFile) {
    SceneDocuments& d = makeDocuments();
    addAndWait(box("chair.glb"));
    ASSERT_TRUE(d.write(QUrl::fromLocalFile(qpath(dir() / "Living room.kestrava"))));
    model->look().set(&ShotLook::exposure, 2.5f);
    ticks(15);
    ASSERT_TRUE(SceneDocument::Recovery::exists());

    // The next start: a fresh model and documents service.
    SceneDocuments& next = makeDocuments();
    answers = {0};
    kestrava::testing::runTask(next.offerRecovery());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, "Kestrava Studio quit with unsaved changes.");
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Do you want to bring back \u201CLiving room\u201D as it was?"));
    EXPECT_EQ(model->items().size(), 1);
    EXPECT_EQ(model->look().value().exposure, 2.5f);
    EXPECT_EQ(next.title(), "Living room");
    EXPECT_TRUE(next.edited());
    EXPECT_TRUE(SceneDocument::Recovery::exists()); // kept while the restored scene stays unsaved
    // Save writes to the package it came from.
    ASSERT_TRUE(next.save());
    EXPECT_EQ(SceneFile::decode(readAll(dir() / "Living room.kestrava/scene.json")).look.exposure, 2.5f);

    // Discarding the offer removes the file.
    SceneDocument::Recovery::write(SceneDocument::contents(*model), SceneDocument::Recovery::url());
    answers = {1};
    kestrava::testing::runTask(next.offerRecovery());
    EXPECT_FALSE(SceneDocument::Recovery::exists());
}

// The recovery file an earlier run left belongs to that run until the offer to bring it back is
// answered: the timer goes on meanwhile, and writes nothing. Restore takes the file over, so later
// changes reach it; Discard removes it, and the scene of this run is written in its place.
TEST_F(SceneDocumentsTest, TheRecoveryFileOfAnEarlierRunIsLeftAsItWasUntilTheOfferIsAnswered) {
    struct Case {
        const char* answer;
        int button;
        const char* restoredTitle; // the title after the answer
    };
    for (const Case& c : {Case{"Restore", 0, "chair"}, Case{"Discard", 1, "table"}}) {
        std::filesystem::remove(recoveryFile());
        makeDocuments();
        addAndWait(box("chair.glb"));
        ticks(15);
        ASSERT_EQ(recoveredName(), "chair") << c.answer;

        // The next run, with an unsaved scene of its own before the offer comes.
        SceneDocuments& next = makeDocuments();
        addAndWait(box("table.glb"));
        ticks(15);
        EXPECT_EQ(recoveredName(), "chair") << c.answer << ": written before the offer";
        std::string whileAsked;
        next.prompts.ask = [&](const Alert&) {
            ticks(30);
            whileAsked = recoveredName();
            return c.button;
        };
        kestrava::testing::runTask(next.offerRecovery());
        EXPECT_EQ(whileAsked, "chair") << c.answer << ": written while the offer was open";
        EXPECT_EQ(next.title().toStdString(), c.restoredTitle) << c.answer;
        EXPECT_EQ(SceneDocument::Recovery::exists(), c.button == 0) << c.answer;

        // From now on the file is this run's.
        model->look().set(&ShotLook::exposure, 2.5f);
        ticks(15);
        ASSERT_TRUE(SceneDocument::Recovery::exists()) << c.answer;
        EXPECT_EQ(recoveredName(), c.restoredTitle) << c.answer;
        EXPECT_EQ(SceneFile::decode(readAll(recoveryFile())).look.exposure, 2.5f) << c.answer;
    }
}

// A recovery file that cannot be brought back is not offered, to fail once Restore is chosen: the
// start says why, and the file is kept beside it under a dated name that the next start does not
// offer.
TEST_F(SceneDocumentsTest, ARecoveryFileThatCannotBeReadIsKeptAsideAndNotOffered) {
    makeDocuments();
    addAndWait(box("chair.glb"));
    SceneDocument::Recovery::write(SceneDocument::contents(*model), SceneDocument::Recovery::url());
    const QByteArray written = readAll(recoveryFile());
    ASSERT_FALSE(written.isEmpty());
    const QString unreadable =
        QStringLiteral("Kestrava Studio quit with unsaved changes. The unsaved scene could not be read: ");
    const struct {
        const char* what;
        QByteArray bytes;
        uint64_t size; // made larger without writing, when not 0
        QString message;
    } rows[] = {
        {"cut short", written.left(written.size() / 2), 0, unreadable + "it ends too early."},
        {"a picture", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0,
         unreadable + "it is damaged at line 1, column 1 (it holds bytes that are not text)."},
        {"empty", {}, 0, unreadable + "it is empty."},
        {"larger than any scene", written, SceneFile::maxBytes + 1,
         unreadable + "it is larger than a scene may be (64 MB)."},
    };
    const std::filesystem::path folder = recoveryFile().parent_path();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::filesystem::path& kept : entriesLike(folder, "scene ")) std::filesystem::remove(kept);
        writeAll(recoveryFile(), row.bytes);
        if (row.size) std::filesystem::resize_file(recoveryFile(), row.size);
        const ino_t left = inode(recoveryFile());
        const uint64_t size = std::filesystem::file_size(recoveryFile());

        SceneDocuments& start = makeDocuments();
        alerts.clear();
        kestrava::testing::runTask(start.offerRecovery());
        EXPECT_TRUE(alerts.isEmpty()) << "offered";
        EXPECT_FALSE(SceneDocument::Recovery::exists());
        const std::vector<std::filesystem::path> kept = entriesLike(folder, "scene ");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].extension(), ".json");
        // The very file, renamed.
        EXPECT_EQ(inode(kept[0]), left);
        EXPECT_EQ(std::filesystem::file_size(kept[0]), size);
        EXPECT_EQ(model->error().value_or(QString()).toStdString(),
                  (row.message + QStringLiteral("\n\nIts file is kept as \u201C%1\u201D.").arg(qpath(kept[0])))
                      .toStdString());

        // The next start finds nothing to offer or to say.
        SceneDocuments& next = makeDocuments();
        kestrava::testing::runTask(next.offerRecovery());
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_FALSE(model->error());
        EXPECT_EQ(entriesLike(folder, "scene "), kept);
    }
}

// While another running program holds the recovery file, this one neither offers, writes nor
// removes it, whatever it does; once that program has ended, the next run takes the file over.
TEST_F(SceneDocumentsTest, TheRecoveryFileOfAnotherRunningProgramIsNeverTouched) {
    auto other = std::make_unique<SceneDocument::Recovery::Claim>();
    ASSERT_TRUE(other->held());
    makeModel();
    addAndWait(box("chair.glb"));
    SceneDocument::Recovery::write(SceneDocument::contents(*model), SceneDocument::Recovery::url());
    const std::string theirs = readAll(recoveryFile()).toStdString();
    ASSERT_FALSE(theirs.empty());

    SceneDocuments& d = makeDocuments();
    EXPECT_FALSE(d.keepsRecovery());
    kestrava::testing::runTask(d.offerRecovery());
    EXPECT_TRUE(alerts.isEmpty()) << "offered another program's scene";
    addAndWait(box("table.glb"));
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"ticks", [&] { ticks(30); }},
        {"a save", [&] { EXPECT_TRUE(d.write(QUrl::fromLocalFile(qpath(dir() / "Table.kestrava")))); }},
        {"Don't Save", [&] {
             model->look().set(&ShotLook::exposure, 2);
             answers = {2};
             EXPECT_TRUE(d.confirmDiscard());
         }},
        {"New Scene", [&] { d.newScene(); }},
        {"quitting", [&] { d.removeRecovery(); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(readAll(recoveryFile()).toStdString(), theirs) << what;
    }

    // That program ends, as if it crashed: its file is left for the next start to offer.
    other.reset();
    ticks(15);
    EXPECT_FALSE(d.keepsRecovery());
    EXPECT_EQ(readAll(recoveryFile()).toStdString(), theirs);

    SceneDocuments& next = makeDocuments();
    EXPECT_TRUE(next.keepsRecovery());
    alerts.clear();
    answers = {1};
    kestrava::testing::runTask(next.offerRecovery());
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_FALSE(SceneDocument::Recovery::exists());
}

// Once the program that held the recovery file has ended without leaving one, this one keeps it
// from the next write on.
TEST_F(SceneDocumentsTest, TheRecoveryFileIsTakenOverOnceTheProgramHoldingItEnds) {
    auto other = std::make_unique<SceneDocument::Recovery::Claim>();
    SceneDocuments& d = makeDocuments();
    QSignalSpy changed(&d, &SceneDocuments::keepsRecoveryChanged);
    addAndWait(box("chair.glb"));
    ticks(15);
    EXPECT_FALSE(d.keepsRecovery());
    EXPECT_FALSE(SceneDocument::Recovery::exists());

    other.reset();
    ticks(15);
    EXPECT_TRUE(d.keepsRecovery());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(SceneDocument::Recovery::exists());
    EXPECT_EQ(recoveredName(), "chair");
    // Held now: a program started meanwhile leaves the file alone.
    EXPECT_FALSE(SceneDocument::Recovery::Claim().held());
}

// A program killed with unsaved changes: its recovery file brings the shots back with their
// thumbnails, which the next save keeps in the package. A recovery file written before thumbnails
// were kept brings the shots back without them.
TEST_F(SceneDocumentsTest, ShotThumbnailsComeBackFromAKilledProgram) {
    const std::filesystem::path user = dir() / "user";
    writeBoxGLB(inMadeFolder(user / "a.glb"), {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    writeBoxGLB(user / "b.glb", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    for (const char* name : {"oak.png", "floor.png"}) ASSERT_TRUE(testPicture(Qt::darkYellow).save(qpath(user / name)));

    QProcess killed;
    // The killed program keeps its recovery file where this test's programs do.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromUtf8(qgetenv("HOME")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    killed.setProcessEnvironment(env);
    killed.start(QStringLiteral(KESTRAVA_SCENE_PROCESS), {"unsaved", qpath(user)});
    ASSERT_TRUE(killed.waitForReadyRead(120000)) << killed.readAllStandardError().toStdString();
    ASSERT_EQ(killed.readLine().trimmed(), "ready");
    ::kill(pid_t(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(60000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);

    // What the killed program's shot showed: a red picture of 64 × 48.
    const auto thumbnail = [&] {
        if (model->shotList().shots().size() != 1) return std::string("no single shot");
        const QImage& picture = model->shotList().shots().first().thumbnail;
        if (picture.isNull()) return std::string("none");
        return std::to_string(picture.width()) + "x" + std::to_string(picture.height()) + " " +
               picture.pixelColor(10, 10).name().toStdString();
    };
    SceneDocuments& next = makeDocuments();
    answers = {0};
    kestrava::testing::runTask(next.offerRecovery());
    ASSERT_EQ(alerts.size(), 1);
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    EXPECT_EQ(thumbnail(), "64x48 #ff0000");

    const std::filesystem::path package = dir() / "Hero.kestrava";
    ASSERT_TRUE(next.write(QUrl::fromLocalFile(qpath(package)))) << model->error().value_or("").toStdString();
    const QString saved = "thumbnails/" + canonicalText(fixedId(30)) + ".png";
    EXPECT_EQ(SceneFile::decode(readAll(package / "scene.json")).shots.value(0).thumbnail, saved);
    EXPECT_EQ(QImage(qpath(package) + '/' + saved).pixelColor(10, 10), QColor(Qt::red));

    // The recovery file as an earlier version wrote it: no thumbnails.
    SceneDocument::Recovery::write(SceneDocument::contents(*model), SceneDocument::Recovery::url());
    SceneFile old = SceneFile::decode(readAll(recoveryFile()));
    ASSERT_TRUE(old.shots.value(0).thumbnail);
    for (ShotRecord& shot : old.shots) shot.thumbnail.reset();
    writeAll(recoveryFile(), old.encoded());
    std::filesystem::remove_all(recoveryFile().parent_path() / "thumbnails");
    SceneDocuments& later = makeDocuments();
    answers = {0};
    kestrava::testing::runTask(later.offerRecovery());
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    EXPECT_EQ(model->items().size(), 2);
    EXPECT_EQ(thumbnail(), "none");
}

TEST_F(SceneDocumentsTest, RecentScenesKeepTenExistingPackagesOnce) {
    QList<QUrl> packages;
    for (int i = 0; i < 12; ++i) {
        std::filesystem::create_directories(dir() / ("Scene " + std::to_string(i) + ".kestrava"));
        packages.append(QUrl::fromLocalFile(qpath(dir() / ("Scene " + std::to_string(i) + ".kestrava"))));
    }
    for (int i = 0; i < 11; ++i) RecentScenes::add(packages[i]);
    EXPECT_EQ(RecentScenes::all().size(), 10);
    EXPECT_EQ(RecentScenes::all().first(), packages[10]);
    EXPECT_EQ(RecentScenes::all().last(), packages[1]);

    // The same package by another spelling moves to the front without a second entry.
    RecentScenes::add(QUrl::fromLocalFile(qpath(dir() / "x/../Scene 5.kestrava")));
    EXPECT_EQ(RecentScenes::all().size(), 10);
    EXPECT_EQ(RecentScenes::all().first(), packages[5]);
    EXPECT_EQ(RecentScenes::all().count(packages[5]), 1);

    // Packages that are gone are hidden at once; one that a killed save set aside is not gone:
    // opening it brings it back.
    std::filesystem::remove_all(dir() / "Scene 9.kestrava");
    std::filesystem::rename(dir() / "Scene 8.kestrava", dir() / ".Scene 8.kestrava.replaced-0A1B2C3D");
    EXPECT_EQ(RecentScenes::all().size(), 9);
    EXPECT_FALSE(RecentScenes::all().contains(packages[9]));
    EXPECT_TRUE(RecentScenes::all().contains(packages[8]));
    // The desktop's recently used list has them too, and keeps them when ours is cleared.
    QFile desktopList(kestrava::desktop::recentlyUsedList());
    ASSERT_TRUE(desktopList.open(QIODevice::ReadOnly));
    const QByteArray listed = desktopList.readAll();
    EXPECT_TRUE(listed.contains(QUrl::fromLocalFile(qpath(dir() / "Scene 5.kestrava")).toEncoded()));
    EXPECT_TRUE(listed.contains("application/x-kestrava-scene"));
    RecentScenes::clear();
    EXPECT_TRUE(RecentScenes::all().isEmpty());
    EXPECT_TRUE(QFile::exists(kestrava::desktop::recentlyUsedList()));
}

// File names are bytes, which need not be UTF-8 (a folder from an old disk, an archive from
// another system): a scene saved under such a name, with the user's files in such a folder, opens
// again whole, saves in place, and is listed among the recent scenes and on the desktop by the
// same bytes.
TEST_F(SceneDocumentsTest, APackageWhoseNameIsNotUTF8SavesAndOpens) {
    SceneDocuments& d = makeDocuments();
    const std::filesystem::path user = dir() / "Caf\xe9"; // Latin-1
    const std::filesystem::path package = dir() / "Kitchen\xe9.kestrava";
    // The test's temporary folder does not see such names: they go here.
    const struct Removed {
        std::vector<std::filesystem::path> paths;
        ~Removed() {
            for (const std::filesystem::path& path : paths) std::filesystem::remove_all(path);
        }
    } removed{{user, package}};
    writeBoxGLB(inMadeFolder(user / "chair\xff.glb"), {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    writeCheckerPNG(user / "floor\xfe.png");
    addAndWait(QUrl::fromLocalFile(pathText(user / "chair\xff.glb")));
    model->look().setFloorMaps(pathText(user / "floor\xfe.png"), std::nullopt, std::nullopt);
    waitForRenderer();

    const QUrl url = QUrl::fromLocalFile(pathText(package));
    ASSERT_TRUE(d.write(url)) << model->error().value_or(QString()).toStdString();
    // Inside the package the copies are named as text.
    const SceneFile saved = SceneFile::decode(readAll(package / "scene.json"));
    ASSERT_EQ(saved.items.size(), 1);
    EXPECT_EQ(saved.items[0].file->file, QStringLiteral("files/chair\uFFFD.glb"));
    EXPECT_TRUE(std::filesystem::exists(package / "files/chair\xef\xbf\xbd.glb"));

    d.newScene();
    kestrava::testing::runTask(d.open(url, true));
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    ASSERT_EQ(model->items().size(), 1);
    EXPECT_TRUE(model->look().floor().texture);
    waitForRenderer();
    EXPECT_EQ(model->document().documentURL(), url);
    EXPECT_EQ(nativePath(d.title()), std::filesystem::path("Kitchen\xe9"));

    model->look().set(&ShotLook::exposure, 2);
    ASSERT_TRUE(d.save());
    EXPECT_EQ(SceneFile::decode(readAll(package / "scene.json")).look.exposure, 2.0f);
    // One package, saved over: never a second one under a name made of replacement characters.
    std::vector<std::string> packages;
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
        if (const std::string name = entry.path().filename(); name.find("Kitchen") != std::string::npos)
            packages.push_back(name);
    EXPECT_EQ(packages, std::vector<std::string>{"Kitchen\xe9.kestrava"});

    EXPECT_EQ(RecentScenes::all(), QList<QUrl>{url});
    QFile desktopList(kestrava::desktop::recentlyUsedList());
    ASSERT_TRUE(desktopList.open(QIODevice::ReadOnly));
    EXPECT_TRUE(desktopList.readAll().contains("/Kitchen%E9.kestrava\""));
}
