// A process that saves in a loop, killed at random moments: whatever the moment, the package
// opens and is exactly one of the two scenes it was saving, files and thumbnails included; also
// where the file system cannot exchange two folders in one step, so that the old package is set
// aside before the new one goes in.
#include "DocumentTestSupport.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// The file system under the saves.
struct KillCase {
    const char* name;
    bool exchanges; // whether it exchanges two folders in one step
    int renameGap;  // milliseconds each rename of a package takes, to widen the moments between
    int latestKill; // kills land up to this many milliseconds into the next save
};

// Every file of a package by its path inside, with its bytes.
QMap<QString, QByteArray> contents(const std::filesystem::path& package) {
    QMap<QString, QByteArray> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(package))
        files.insert(qpath(std::filesystem::relative(entry.path(), package)),
                     entry.is_regular_file() ? readAll(entry.path()) : QByteArray("folder"));
    return files;
}

class SaveKillSlowTest : public DocumentTest {
protected:
    // Runs the scene process to its end; its error output when it failed.
    std::optional<QString> run(const KillCase& c, const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(environment(c));
        process.start(QStringLiteral(KESTRAVA_SCENE_PROCESS), args);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QString::fromUtf8(process.readAllStandardError());
        return std::nullopt;
    }

    // The scene process keeps its recovery file in this test's home folder, and saves on the
    // case's file system.
    static QProcessEnvironment environment(const KillCase& c) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromUtf8(qgetenv("HOME")));
        if (!c.exchanges) {
            env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KESTRAVA_RENAME_SHIM));
            env.insert(QStringLiteral("KESTRAVA_RENAME_GAP_MS"), QString::number(c.renameGap));
        }
        return env;
    }

    void killSaves(const KillCase& c);
};

} // namespace

void SaveKillSlowTest::killSaves(const KillCase& c) {
    const std::filesystem::path folder = dir() / c.name, user = folder / "user";
    writeBoxGLB(inMadeFolder(user / "a.glb"), {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    writeBoxGLB(user / "b.glb", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    // Textures large enough that copying them takes a while, so that kills land inside copies:
    // pictures of noise, which PNG cannot make smaller than 1 MB.
    std::mt19937 noise(7);
    for (const char* name : {"oak.png", "walnut.png", "floor.png"}) {
        QImage picture(512, 512, QImage::Format_RGBA8888);
        for (int y = 0; y < picture.height(); ++y)
            for (uchar *byte = picture.scanLine(y), *end = byte + picture.bytesPerLine(); byte != end; ++byte)
                *byte = uchar(noise());
        QByteArray bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        writeAll(user / name, bytes);
    }
    const QString userFolder = qpath(user);
    ASSERT_EQ(run(c, {"save", qpath(folder / "A.kestrava"), userFolder, "a"}), std::nullopt);
    ASSERT_EQ(run(c, {"save", qpath(folder / "B.kestrava"), userFolder, "b"}), std::nullopt);
    const QMap<QString, QByteArray> a = contents(folder / "A.kestrava"), b = contents(folder / "B.kestrava");
    ASSERT_NE(a, b);
    ASSERT_TRUE(b.contains("files/walnut.png"));
    ASSERT_FALSE(a.contains("files/walnut.png"));

    const std::filesystem::path package = folder / "Scene.kestrava";
    ASSERT_EQ(run(c, {"save", qpath(package), userFolder, "a"}), std::nullopt);

    StudioModel& m = makeSceneModel();
    m.rendererHost().setRendererBuilder([](const Settings&, const std::string&) -> std::shared_ptr<Renderer> {
        throw std::runtime_error("no picture needed");
    });
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> saves(0, 2);
    std::uniform_int_distribution<int> moment(0, c.latestKill); // milliseconds into the next save
    // A few hundred kills where the machine is free; on a loaded machine fewer, within 50 seconds.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    int kills = 0, foundA = 0, foundB = 0, setAside = 0;
    const auto covered = [&] { return kills >= 20 && foundA > 0 && foundB > 0 && (c.exchanges || setAside > 0); };
    while (kills < 300 && elapsed() < std::chrono::seconds(50) &&
           (elapsed() < std::chrono::seconds(30) || !covered())) {
        QProcess saver;
        saver.setProcessEnvironment(environment(c));
        saver.start(QStringLiteral(KESTRAVA_SCENE_PROCESS), {"loop", qpath(package), userFolder});
        // Some saves finish first (none, one or two), then the kill lands somewhere in the next.
        const int finished = saves(random);
        for (int lines = 0; lines <= finished;) {
            ASSERT_TRUE(saver.canReadLine() || saver.waitForReadyRead(60000))
                << saver.readAllStandardError().toStdString();
            while (saver.canReadLine()) saver.readLine(), ++lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        ::kill(pid_t(saver.processId()), SIGKILL);
        ASSERT_TRUE(saver.waitForFinished(60000));
        ASSERT_EQ(saver.exitStatus(), QProcess::CrashExit)
            << "the saver ended by itself: " << saver.readAllStandardError().toStdString();
        ++kills;

        // What a killed save left beside the package is only ever a hidden staging folder, or the
        // package it set aside.
        for (const QString& name : entries(folder))
            if (name.startsWith('.')) {
                ASSERT_TRUE(name.startsWith(".Scene.kestrava.saving-") ||
                            (!c.exchanges && name.startsWith(".Scene.kestrava.replaced-")))
                    << name.toStdString();
            }
        // Killed between its renames, the save left no package in place; opening brings it back.
        setAside += !std::filesystem::exists(package);
        model->setError(std::nullopt);
        try {
            open(package);
        } catch (const std::exception& error) {
            FAIL() << "after kill " << kills << " (seed " << seed << ") the package did not open: " << error.what();
        }
        const QMap<QString, QByteArray> found = contents(package);
        ASSERT_TRUE(found == a || found == b) << "after kill " << kills << " (seed " << seed << ") the package holds "
                                              << found.keys().join(", ").toStdString();
        (found == a ? foundA : foundB) += 1;
        ASSERT_EQ(m.items().size(), 2) << "after kill " << kills;
        ASSERT_FALSE(m.error() && m.error()->contains("could not be opened")) << m.error()->toStdString();
    }
    // The next save clears what the killed ones left.
    const QStringList listed = entries(folder);
    const auto left =
        std::count_if(listed.cbegin(), listed.cend(), [](const QString& name) { return name.startsWith('.'); });
    ASSERT_EQ(run(c, {"save", qpath(package), userFolder, "a"}), std::nullopt);
    for (const QString& name : entries(folder)) EXPECT_FALSE(name.startsWith('.')) << name.toStdString();
    // The kills landed all through the loop, not only before the first save or after it, and
    // between the two renames where the file system cannot exchange.
    EXPECT_TRUE(covered()) << kills << " kills, " << setAside << " between the renames";
    if (c.exchanges) {
        EXPECT_EQ(setAside, 0);
    }
    std::printf("%s: %d kills (seed %u): %d left the old scene, %d the new one, %d no package in place until it "
                "was opened; %d hidden folders left, then cleared\n",
                c.name, kills, seed, foundA, foundB, setAside, int(left));
}

TEST_F(SaveKillSlowTest, AKilledSaveLeavesTheOldOrTheNewScene) {
    // Where folders are not exchanged, kills land later: each rename of a package takes a while.
    for (const KillCase& c : {KillCase{"exchange", true, 0, 40}, KillCase{"set aside", false, 20, 100}}) {
        SCOPED_TRACE(c.name);
        killSaves(c);
    }
}
