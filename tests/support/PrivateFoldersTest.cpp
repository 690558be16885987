// The test main gives each test program folders of its own for its user's files, inside one folder
// under the system's temporary folder that goes with the program: two programs run side by side
// (from one user's home and temporary folder, as CTest starts them) share nothing, and leave
// nothing behind in either; a child run of the same program keeps its parent's.
#include "TestFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

const char* const kFolders[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

// Run only as a child of the tests below: uses its folders as a program would (settings, a
// temporary folder it never removes) and prints where they are.
TEST(PrivateFolders, DISABLED_Child) {
    QSettings settings(QStringLiteral("KestravaTests"), QStringLiteral("folders"));
    settings.setValue(QStringLiteral("written"), true);
    settings.sync();
    QTemporaryDir left;
    left.setAutoRemove(false);
    for (const char* name : kFolders) std::printf("@%s=%s\n", name, qgetenv(name).constData());
    std::printf("@runtime=%s\n", qPrintable(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)));
    std::printf("@temporary=%s\n", qPrintable(left.path()));
}

// The folders a child run printed; empty when it failed.
std::map<std::string, QString> runChild(const QProcessEnvironment& environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=PrivateFolders.DISABLED_Child")});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) {
        ADD_FAILURE() << "the child run failed: " << child.readAll().toStdString();
        return {};
    }
    std::map<std::string, QString> printed;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith('@') && equals > 0)
            printed[line.mid(1, equals - 1).toStdString()] = QString::fromUtf8(line.mid(equals + 1));
    }
    return printed;
}

bool isEmptyFolder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

// The folder directly in `temporary` that `path` lies in; empty when it lies elsewhere.
QString folderIn(const fs::path& temporary, const QString& path) {
    const QString prefix = QString::fromStdString(temporary.string()) + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0) : QString();
}

TEST(PrivateFolders, ProgramsSideBySideShareNothingAndLeaveNothing) {
    const kestrava::TestFolder user("user-home"), temporary("user-temporary");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : kFolders) environment.remove(QString::fromLatin1(name));
    environment.remove(QStringLiteral("KESTRAVA_TEST_FOLDERS"));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(user.path().string()));
    environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temporary.path().string()));

    const std::map<std::string, QString> first = runChild(environment), second = runChild(environment);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    for (const auto& [name, path] : first) {
        const QString folder = folderIn(temporary.path(), path);
        EXPECT_FALSE(folder.isEmpty()) << name << " is " << path.toStdString();
        EXPECT_EQ(folder, folderIn(temporary.path(), first.at("HOME"))) << name << " apart from the home folder";
        EXPECT_NE(folder, folderIn(temporary.path(), second.at(name))) << name << " of both programs";
    }
    EXPECT_TRUE(isEmptyFolder(user.path())) << "a program wrote in the user's home";
    EXPECT_TRUE(isEmptyFolder(temporary.path())) << "a program left files in the temporary folder";
}

TEST(PrivateFolders, AChildRunKeepsItsParentsFolders) {
    const std::map<std::string, QString> child = runChild(QProcessEnvironment::systemEnvironment());
    ASSERT_FALSE(child.empty());
    for (const char* name : kFolders) EXPECT_EQ(child.at(name), qEnvironmentVariable(name)) << name;
    EXPECT_TRUE(QFileInfo::exists(QDir::homePath())) << "the parent's home went with the child";
}

} // namespace
