// Saving packages: what a package holds after a save, what later saves reuse, and that a save
// which fails at any point leaves the previous package as it was.
#include "DocumentTestSupport.h"
#include "ReferenceFiles.h"
#include "documents/SceneFileError.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class SaveTest : public DocumentTest {
protected:
    // Builds the rich scene and waits for its renderer (the live camera is saved with it).
    RichScene richScene() {
        RichScene scene(dir());
        StudioModel& m = makeSceneModel();
        scene.installDownloads(m, library, catalogue);
        scene.restore(m);
        waitForRenderer();
        return scene;
    }

    QByteArray sceneJSON(const std::filesystem::path& package) { return readAll(package / "scene.json"); }
};

// Every file of a folder with the digest of its content: equal exactly when nothing changed.
QMap<QString, QByteArray> snapshot(const std::filesystem::path& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(qpath(folder), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(path.mid(qpath(folder).size()),
                     file.open(QIODevice::ReadOnly)
                         ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                         : QByteArray("folder"));
    }
    return files;
}

// Names beside the package that a save left behind (its staging folders, an old package it set
// aside).
QStringList leftovers(const std::filesystem::path& folder) {
    QStringList names = entries(folder);
    names.removeIf([](const QString& name) {
        return !name.contains(QLatin1String(".saving-")) && !name.contains(QLatin1String(".replaced-"));
    });
    return names;
}

// Root passes every permission check, and CI runs as root: there the save runs with the rights of
// an ordinary user who owns the folders, through this thread's file-system user (which a save on
// this thread alone uses for every check).
class OrdinaryUser {
public:
    static constexpr uid_t nobody = 65534;

    explicit OrdinaryUser(const std::vector<std::filesystem::path>& owned) {
        if (::geteuid() != 0) return;
        for (const std::filesystem::path& folder : owned)
            if (::chown(folder.c_str(), nobody, nobody) != 0) return;
        ::setfsuid(nobody);
        m_dropped = ::setfsuid(nobody) == int(nobody); // the call answers with the user it had
    }
    ~OrdinaryUser() {
        if (::geteuid() == 0) ::setfsuid(0);
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

    // Whether permissions now hold.
    bool holds() const { return ::geteuid() != 0 || m_dropped; }

private:
    bool m_dropped = false;
};

} // namespace

TEST_F(SaveTest, SaveOpenSaveGivesTheSameBytes) {
    const RichScene scene = richScene();
    const std::filesystem::path first = dir() / "Living room.kestrava", second = dir() / "Elsewhere/Copy.kestrava";
    ASSERT_EQ(trySave(first), std::nullopt);
    const QByteArray saved = sceneJSON(first);
    EXPECT_TRUE(matchesReference(saved, "saved-package.json"));
    EXPECT_EQ(entries(first), QStringList({"files", "scene.json", "thumbnails"}));
    EXPECT_EQ(entries(first / "files"),
              QStringList({"Studio.hdr", "chair.glb", "concrete normal.png", "concrete rough.png", "concrete.png",
                           "living room.png", "oak 2.png", "oak.png"}));
    EXPECT_EQ(entries(first / "thumbnails"), QStringList({"00000000-0000-4000-8000-000000000030.png"}));
    EXPECT_EQ(readAll(first / "files/oak 2.png"), readAll(scene.folder / "textures/dark/oak.png"));
    EXPECT_FALSE(model->document().isDirty());

    // Opened and saved elsewhere, every record comes back to the same bytes.
    open(first, false, richContext());
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    waitForRenderer();
    ASSERT_EQ(trySave(second), std::nullopt);
    EXPECT_EQ(sceneJSON(second), saved);
    EXPECT_EQ(readAll(second / "thumbnails/00000000-0000-4000-8000-000000000030.png"),
              readAll(first / "thumbnails/00000000-0000-4000-8000-000000000030.png"));
    // And in place once more.
    ASSERT_EQ(trySave(second), std::nullopt);
    EXPECT_EQ(sceneJSON(second), saved);
}

TEST_F(SaveTest, SavingAgainReusesWhatThePackageHolds) {
    const RichScene scene = richScene();
    const std::filesystem::path package = dir() / "Scene.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt); // a new scene: staged
    const ino_t copied = inode(package / "files/oak.png");
    // The user's file changes after the first save; the package keeps the copy it made.
    GlbBuilder::writeBytes(scene.oak.toStdString(), checkerPNG(Qt::green, Qt::blue));
    model->look().set(&ShotLook::exposure, 2);
    ASSERT_EQ(trySave(package), std::nullopt); // in place
    EXPECT_EQ(inode(package / "files/oak.png"), copied);
    EXPECT_EQ(entries(package / "files").count(QStringLiteral("oak 3.png")), 0);
    EXPECT_TRUE(leftovers(dir()).isEmpty());

    // A save into another package copies the files anew; the first package stays as it was.
    const auto before = snapshot(package);
    ASSERT_EQ(trySave(dir() / "Other.kestrava"), std::nullopt);
    EXPECT_NE(inode(dir() / "Other.kestrava/files/chair.glb"), inode(package / "files/chair.glb"));
    EXPECT_EQ(snapshot(package), before);
}

TEST_F(SaveTest, APackageKeepsOnlyWhatTheSceneAndItsHistoryUse) {
    RichScene scene(dir());
    StudioModel& m = makeSceneModel();
    addAndWait(scene.chair);
    addAndWait(fileURL(writeBoxGLB(dir() / "user/models/table.glb", {0, 0, 0}, {1, 1, 1})));
    m.addShot();
    m.addShot();
    ViewAnswers view;
    view.picture = [] { return testPicture(Qt::blue); };
    m.setLiveView(&view);
    const QList<Shot> shots = m.shotList().shots(); // updating a shot replaces the model's list
    for (const Shot& shot : shots) m.goTo(shot), m.updateCurrentShot();
    const std::filesystem::path package = dir() / "Scene.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);
    ASSERT_EQ(entries(package / "thumbnails").size(), 2);

    // Removed, the table's copy stays while undo can bring it back; the deleted shot's picture goes.
    m.setSelection(m.items().last().id);
    m.removeSelected();
    m.shotList().remove(m.shotList().shots().first().id);
    waitForRenderer();
    ASSERT_EQ(trySave(package), std::nullopt);
    EXPECT_EQ(entries(package / "files"), QStringList({"chair.glb", "table.glb"}));
    EXPECT_EQ(entries(package / "thumbnails"), QStringList({canonicalText(m.shotList().shots().first().id) + ".png"}));

    // A save elsewhere has no history to keep; neither does the first save of a new scene there.
    ASSERT_EQ(trySave(dir() / "Copy.kestrava"), std::nullopt);
    EXPECT_EQ(entries(dir() / "Copy.kestrava/files"), QStringList({"chair.glb"}));
}

TEST_F(SaveTest, ANewSceneReplacesAPackageWholeAndAMissingOneIsWrittenAgain) {
    StudioModel& m = makeSceneModel();
    const std::filesystem::path package = dir() / "Scene.kestrava";
    writeAll(package / "files/old.png", "an earlier scene's");
    writeAll(package / "scene.json", "{}");
    addAndWait(box("chair.glb"));
    ASSERT_EQ(trySave(package), std::nullopt);
    EXPECT_EQ(entries(package / "files"), QStringList({"chair.glb"}));

    std::filesystem::remove_all(package);
    m.look().set(&ShotLook::exposure, 1.5f);
    ASSERT_EQ(trySave(package), std::nullopt);
    EXPECT_EQ(SceneFile::decode(sceneJSON(package)).look.exposure, 1.5f);
    EXPECT_EQ(m.document().documentURL(), QUrl::fromLocalFile(qpath(package)));
}

TEST_F(SaveTest, ASaveClearsWhatKilledSavesLeftButNeverWhatARunningSaveUses) {
    StudioModel& m = makeSceneModel();
    addAndWait(box("chair.glb"));
    const std::filesystem::path package = dir() / "Scene.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);

    struct Case {
        const char* name;
        bool locked; // by a save that is still running
        bool removed;
    };
    const std::vector<Case> cases = {
        {".Scene.kestrava.saving-0A1B2C3D", false, true},
        {".Scene.kestrava.saving-00000000", true, false},
        {".Scene.kestrava.saving-0a1b2c3d", false, false}, // not a name a save gives
        {".Scene.kestrava.saving-0A1B2C3D4", false, false},
        {".Other.kestrava.saving-0A1B2C3D", false, false}, // another package's
        // Old packages set aside by saves killed after their new package went in.
        {".Scene.kestrava.replaced-0A1B2C3D", false, true},
        {".Scene.kestrava.replaced-00000000", true, false},
        {".Other.kestrava.replaced-0A1B2C3D", false, false},
    };
    std::vector<int> locks;
    for (const Case& c : cases) {
        writeAll(dir() / c.name / "scene.json", "{}");
        if (!c.locked) continue;
        locks.push_back(::open((dir() / c.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(locks.back(), LOCK_EX | LOCK_NB), 0);
    }
    // A link named like a leftover leads nowhere it could remove.
    std::filesystem::create_directory_symlink(dir() / "user", dir() / ".Scene.kestrava.saving-FFFFFFFF");
    std::filesystem::create_directory_symlink(dir() / "user", dir() / ".Scene.kestrava.replaced-FFFFFFFF");
    writeAll(dir() / "user/keep.txt", "the user's");

    m.look().set(&ShotLook::exposure, 2);
    ASSERT_EQ(trySave(package), std::nullopt);
    for (const Case& c : cases) EXPECT_EQ(!std::filesystem::exists(dir() / c.name), c.removed) << c.name;
    EXPECT_EQ(readAll(dir() / "user/keep.txt"), "the user's");
    for (const int fd : locks) ::close(fd);
}

// A save killed between its two renames, where the file system cannot exchange folders, left the
// open package set aside and none in place: saving the scene again starts from that package, as a
// save in place, and keeps what the user put into it.
TEST_F(SaveTest, SavingAPackageThatAKilledSaveSetAsideStartsFromIt) {
    StudioModel& m = makeSceneModel();
    addAndWait(box("chair.glb"));
    const std::filesystem::path package = dir() / "Scene.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);
    writeAll(package / "notes.txt", "the user's");
    std::filesystem::rename(package, dir() / ".Scene.kestrava.replaced-0A1B2C3D");

    m.look().set(&ShotLook::exposure, 2);
    ASSERT_EQ(trySave(package), std::nullopt);
    EXPECT_EQ(SceneFile::decode(sceneJSON(package)).look.exposure, 2.0f);
    EXPECT_EQ(readAll(package / "notes.txt"), "the user's");
    EXPECT_TRUE(leftovers(dir()).isEmpty());
}

TEST_F(SaveTest, AFailedSaveLeavesThePreviousPackageAsItWas) {
    const RichScene scene = richScene();
    const std::filesystem::path package = dir() / "Scene.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);
    SceneDocument::Recovery::write(SceneDocument::contents(*model), SceneDocument::Recovery::url());

    // A large file of the user's, for a disk that fills up while it is copied.
    const std::filesystem::path big = dir() / "user/textures/big.png";
    writeAll(big, QByteArray(4 << 20, 'x'));
    std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG instead of ending the test
    ViewAnswers view; // the live view, for a shot's new thumbnail
    struct Case {
        const char* failure;
        std::function<void()> arrange, undo;
        const char* message;
        bool namesFile = true; // a file the save was writing, named inside the package
    };
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    const std::vector<Case> cases = {
        {"a file of the scene is gone",
         [&] { model->look().setFloorMaps(qpath(dir() / "user/textures/gone.png"), std::nullopt, std::nullopt); },
         [&] { model->look().setFloorMaps(std::nullopt, std::nullopt, std::nullopt); }, "gone.png is missing", false},
        {"the disk fills up during a copy",
         [&] {
             model->look().setFloorMaps(qpath(big), std::nullopt, std::nullopt);
             rlimit limit = unlimited;
             limit.rlim_cur = 1 << 20;
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         [&] {
             ::setrlimit(RLIMIT_FSIZE, &unlimited);
             model->look().setFloorMaps(std::nullopt, std::nullopt, std::nullopt);
         },
         "File too large"},
        {"the disk fills up during a thumbnail",
         [&] {
             QImage noise(512, 512, QImage::Format_RGBA8888);
             for (int y = 0; y < 512; ++y)
                 for (int x = 0; x < 512; ++x) noise.setPixel(x, y, qRgba(x * 7 ^ y * 13, x * y, y * 3, 255));
             view.picture = [noise] { return noise; };
             model->setLiveView(&view);
             model->goTo(model->shotList().shots().first());
             model->updateCurrentShot();
             rlimit limit = unlimited;
             limit.rlim_cur = 200 << 10;
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         [&] { ::setrlimit(RLIMIT_FSIZE, &unlimited); }, "File too large"},
    };
    for (const Case& c : cases) {
        const auto before = snapshot(package);
        const QByteArray recovery = readAll(SceneDocument::Recovery::url().toLocalFile().toStdString());
        c.arrange();
        model->look().set(&ShotLook::exposure, model->look().value().exposure + 0.5f);
        model->updateDirty();
        ASSERT_TRUE(model->document().isDirty()) << c.failure;
        for (const std::filesystem::path& target : {package, dir() / "Other.kestrava"}) {
            const std::optional<std::string> failure = trySave(target);
            ASSERT_TRUE(failure) << c.failure;
            EXPECT_NE(failure->find(c.message), std::string::npos) << c.failure << ": " << *failure;
            // The hidden staging folder is never named; the package is.
            EXPECT_EQ(failure->find(".saving-"), std::string::npos) << c.failure << ": " << *failure;
            if (c.namesFile) {
                EXPECT_NE(failure->find(target.string() + "/"), std::string::npos) << c.failure << ": " << *failure;
            }
        }
        c.undo();
        EXPECT_EQ(snapshot(package), before) << c.failure;
        EXPECT_FALSE(std::filesystem::exists(dir() / "Other.kestrava")) << c.failure;
        EXPECT_TRUE(leftovers(dir()).isEmpty()) << c.failure;
        EXPECT_TRUE(model->document().isDirty()) << c.failure;
        EXPECT_EQ(model->document().documentURL(), QUrl::fromLocalFile(qpath(package))) << c.failure;
        EXPECT_EQ(readAll(SceneDocument::Recovery::url().toLocalFile().toStdString()), recovery) << c.failure;
    }
}

// A received package may hold links out of itself, loops of links, devices and FIFOs beside the
// scene: a save in place keeps them as they are (links stay links) and never reads through them.
TEST_F(SaveTest, ASaveInPlaceNeverFollowsALinkOutOfThePackage) {
    StudioModel& m = makeSceneModel();
    addAndWait(box("chair.glb"));
    const std::filesystem::path package = dir() / "Received.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);
    writeAll(dir() / "home/private/notes.txt", QByteArray(1 << 20, 'p'));
    writeAll(package / "extra/readme.txt", "kept");
    std::filesystem::create_directory_symlink(dir() / "home", package / "extra/home");
    std::filesystem::create_directory_symlink("..", package / "extra/loop");
    std::filesystem::create_symlink("/dev/zero", package / "extra/zero");
    std::filesystem::create_symlink(dir() / "home/private/notes.txt", package / "notes.txt");
    ASSERT_EQ(::mkfifo((package / "extra/pipe").c_str(), 0600), 0);
    const ino_t readme = inode(package / "extra/readme.txt");

    for (int save = 0; save < 2; ++save) {
        m.look().set(&ShotLook::exposure, float(save + 1));
        ASSERT_EQ(trySave(package), std::nullopt) << "save " << save;
    }
    EXPECT_EQ(entries(package / "extra"), QStringList({"home", "loop", "readme.txt", "zero"}));
    EXPECT_EQ(inode(package / "extra/readme.txt"), readme);
    for (const char* link : {"extra/home", "extra/loop", "extra/zero", "notes.txt"})
        EXPECT_TRUE(std::filesystem::is_symlink(package / link)) << link;
    EXPECT_EQ(std::filesystem::read_symlink(package / "extra/loop"), "..");
    EXPECT_EQ(readAll(dir() / "home/private/notes.txt").size(), 1 << 20);
    EXPECT_TRUE(leftovers(dir()).isEmpty());
}

// A package is one document to the user: a save never lands inside one, however the place was
// named (the package itself, a folder in it, a link to it, one that does not exist yet), and
// writes nothing there. A folder whose name only contains the extension is a folder.
TEST_F(SaveTest, NoSaveLandsInsideAPackage) {
    makeSceneModel();
    addAndWait(box("chair.glb"));
    const std::filesystem::path outer = dir() / "Library.kestrava";
    ASSERT_EQ(trySave(outer), std::nullopt);
    std::filesystem::create_directories(outer / "files/more");
    std::filesystem::create_directory_symlink(outer, dir() / "shortcut");
    const QMap<QString, QByteArray> before = snapshot(outer);

    const auto refusal = [](const char* package) {
        return "\u201C" + std::string(package) + "\u201D is a scene: a scene cannot be saved inside another. "
               "Choose a folder outside it.";
    };
    struct Case {
        std::filesystem::path target;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {outer / "Library.kestrava", refusal("Library.kestrava")},
        {outer / "files/more/Chair.kestrava", refusal("Library.kestrava")},
        {dir() / "shortcut/Chair.kestrava", refusal("Library.kestrava")},
        {dir() / "New.KESTRAVA/Chair.kestrava", refusal("New.KESTRAVA")},
        {dir() / "Library.kestrava backups/Chair.kestrava", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trySave(c.target), c.error) << c.target;
        EXPECT_EQ(std::filesystem::exists(c.target / "scene.json"), !c.error) << c.target;
    }
    EXPECT_EQ(snapshot(outer), before);
    EXPECT_FALSE(std::filesystem::exists(dir() / "New.KESTRAVA"));
}

// A downloaded configurator may hold half of a surrogate pair in a text: the scene still saves,
// with the replacement character in its place.
TEST_F(SaveTest, HalfASurrogatePairInAConfiguratorStillSaves) {
    StudioModel& m = makeSceneModel();
    QByteArray text = sofaConfigurator;
    text.replace("\"Linen\"", "\"Lin\\ud800en\"");
    SceneItem sofa = product(5, box("sofa.glb"));
    sofa.configured = ConfiguredState{configurator(text), {}, {}};
    m.restore({sofa}, {}, ShotLook{}, std::nullopt, std::nullopt, {}, std::nullopt);
    const std::filesystem::path package = dir() / "Sofa.kestrava";
    ASSERT_EQ(trySave(package), std::nullopt);
    EXPECT_TRUE(sceneJSON(package).contains("Lin\xef\xbf\xbd" "en")) << sceneJSON(package).toStdString();
}

TEST_F(SaveTest, AFolderThatCannotBeWrittenLeavesThePackageAsItWas) {
    StudioModel& m = makeSceneModel();
    addAndWait(box("chair.glb"));
    const std::filesystem::path folder = dir() / "Locked";
    ASSERT_EQ(trySave(folder / "Scene.kestrava"), std::nullopt);
    const auto before = snapshot(folder);
    m.look().set(&ShotLook::exposure, 3);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::optional<std::string> failure;
    {
        const OrdinaryUser user({dir(), folder});
        if (!user.holds()) {
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
            GTEST_SKIP() << "root cannot take an ordinary user's file-system rights here (no CAP_CHOWN or CAP_SETUID)";
        }
        failure = trySave(folder / "Scene.kestrava");
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("Permission denied"), std::string::npos) << *failure;
    EXPECT_EQ(snapshot(folder), before);
}
