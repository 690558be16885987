/*
 * Tests file handling against a real file system: atomic replacement of a file, reading within a
 * size budget, and keeping a path inside a folder. Tests work in a temporary folder of their own
 * and judge the result by what was read, written or left there. Where a signal or a memory limit
 * would hit the test program itself, a forked child takes it and the parent reads its wait status.
 */
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"

#include "AddressSpaceLimit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrava;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        // mkdtemp fills in the X characters in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "kestrava-core-XXXXXX").native();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // A folder that lost its permissions could not be emptied, so the owner's are added first.
        // Errors go to ec because a destructor must not throw.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

std::string contents(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t entries(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesTheTargetOnlyOnCommit) {
    TempFolder dir;
    const fs::path target = dir.path / "sub" / "scene.json";
    // The folder sub does not exist yet: the write creates it.
    writeFileAtomically(target, std::string_view("old"));
    {
        AtomicFile file(target);
        file.write(std::string_view("new contents"));
        EXPECT_EQ(contents(target), "old");
    } // destroyed uncommitted
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(target.parent_path()), 1u) << "the temporary file is gone";

    AtomicFile file(target);
    file.write(std::string_view("new"));
    file.commit();
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST(AtomicFile, NewFilesTakeTheUsersUmask) {
    TempFolder dir;
    // The mode is 0666 less the bits of the umask: 027 leaves 0640.
    const struct {
        mode_t umask, mode;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {027, 0640}};
    for (const auto& c : cases) {
        // The umask belongs to the whole process, so it is put back before the first assertion can
        // leave the test.
        const mode_t previous = ::umask(c.umask);
        const fs::path target = dir.path / ("file-" + std::to_string(c.umask));
        writeFileAtomically(target, std::string_view("x"));
        ::umask(previous);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << "umask " << std::oct << c.umask;
    }
}

TEST(AtomicFile, UnwritableTargetReportsTheSystemsReason) {
    TempFolder dir;
    writeFileAtomically(dir.path / "file", std::string_view("x"));
    try {
        writeFileAtomically(dir.path / "file" / "out.png", std::string_view("x"));
        FAIL() << "expected FileError";
    } catch (const FileError& e) {
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
    }
}

TEST(AtomicFile, SignalRemovesTheTemporaryFile) {
    TempFolder dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        removeTemporaryFilesOnSignal();
        AtomicFile file(dir.path / "render.png");
        file.write(std::string_view("partial"));
        // The handler has to remove the file and still let the signal end the process. A child
        // that survived would go on to exit normally and fail the WIFSIGNALED check.
        std::raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(entries(dir.path), 0u);
}

TEST(ReadRegularFile, ReadsWithinTheBudgetAndRefusesTheRest) {
    TempFolder dir;
    writeFileAtomically(dir.path / "ten", std::string_view("0123456789"));
    // The budget is inclusive: 10 bytes pass at 10 and are refused at 9.
    EXPECT_EQ(readRegularFile(dir.path / "ten", 10).size(), 10u);
    // Nobody writes to this pipe, so a reader that waited on it would hang the test.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        uint64_t budget;
        std::string message;
    };
    // The message gives the budget in megabytes, where 9 bytes reads as 1 MB.
    const Case cases[] = {
        {dir.path / "ten", 9, "is larger than 1 MB"},
        {dir.path / "fifo", 100, "is not a regular file"},
        {"/dev/zero", 100, "is not a regular file"},
        {dir.path, 100, "is not a regular file"},
        {dir.path / "missing", 100, "No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            readRegularFile(c.path, c.budget);
            ADD_FAILURE() << c.path << " was read";
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A file is held once while it is read: a child process that may map only half as much again
// as the file reads it whole.
TEST(ReadRegularFile, HoldsTheFileOnceWhileReadingIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    TempFolder dir;
    const size_t size = 64 << 20;
    writeFileAtomically(dir.path / "large", std::string(size, 'x'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 64 MiB for the file plus 32 to spare: a second full copy does not fit and ends as
        // bad_alloc, exit code 2. The limit is set in the child, so the parent keeps its address
        // space.
        limitAddressSpaceToCurrentPlus(size + size / 2);
        try {
            _exit(readRegularFile(dir.path / "large", uint64_t(1) << 30).size() == size ? 0 : 1);
        } catch (const std::bad_alloc&) {
            _exit(2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(ResolveInside, KeepsOutsidePathsInTheirFolder) {
    TempFolder dir;
    const fs::path root = dir.path / "model";
    fs::create_directories(root / "textures");
    writeFileAtomically(dir.path / "secret.txt", std::string_view("x"));
    writeFileAtomically(root / "textures" / "wood.png", std::string_view("x"));
    // Both links lie inside root, but this one leads out of it and the next stays within, so only
    // following them tells them apart.
    fs::create_symlink(dir.path / "secret.txt", root / "textures" / "link-out.png");
    fs::create_symlink(root / "textures" / "wood.png", root / "link-in.png");

    struct Case {
        fs::path relative;
        bool inside;
    };
    // A name need not exist to be accepted, but an empty or absolute one is refused.
    const Case cases[] = {
        {"textures/wood.png", true},
        {"link-in.png", true},
        {"not-yet-there.png", true},
        {"", false},
        {"/etc/passwd", false},
        {"../secret.txt", false},
        {"textures/../../secret.txt", false},
        {"textures/link-out.png", false},
    };
    for (const Case& c : cases) {
        const auto resolved = resolveInside(root, c.relative);
        EXPECT_EQ(resolved.has_value(), c.inside) << c.relative;
        if (resolved) {
            // A link keeps its own name: the result is the path as asked for, not the link's
            // target.
            EXPECT_EQ(*resolved, root / c.relative);
        }
    }
}

// A model named without a folder has an empty folder: the working folder is the one to stay in,
// as it is for ".", a relative folder and an absolute one.
TEST(ResolveInside, EveryFormOfRootKeepsLinksAndNamesInside) {
    TempFolder dir;
    const fs::path work = dir.path / "work";
    writeFileAtomically(dir.path / "secret.txt", std::string_view("x"));
    for (const fs::path& folder : {work, work / "dir"}) {
        fs::create_directories(folder);
        writeFileAtomically(folder / "wood.png", std::string_view("x"));
        fs::create_symlink(folder / "wood.png", folder / "link-in.png");
        fs::create_symlink(dir.path / "secret.txt", folder / "link-out.png");
    }
    const fs::path before = fs::current_path();
    fs::current_path(work);
    // Declared after dir, so it is destroyed first and the process leaves the folder before it is
    // deleted.
    struct Restore {
        fs::path to;
        ~Restore() { fs::current_path(to); }
    } restore{before};

    const fs::path roots[] = {"", ".", "dir", work / "dir"};
    // From work, ../secret.txt names a file that exists, from work/dir one that does not; both are
    // refused.
    const struct {
        fs::path relative;
        bool inside;
    } cases[] = {
        {"wood.png", true},
        {"link-in.png", true},
        {"link-out.png", false},
        {"../secret.txt", false},
        {dir.path / "secret.txt", false},
    };
    for (const fs::path& root : roots)
        for (const auto& c : cases) {
            const auto resolved = resolveInside(root, c.relative);
            EXPECT_EQ(resolved.has_value(), c.inside) << "root " << root << ", " << c.relative;
            if (resolved) {
                EXPECT_TRUE(resolved->is_absolute()) << *resolved;
                // A relative root may give a result that is spelled differently, so the files are
                // compared by identity.
                EXPECT_TRUE(fs::equivalent(*resolved, root / c.relative)) << *resolved;
            }
        }
}
