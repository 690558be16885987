#include "PackageFiles.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/ReadFile.h"
#include "studio/FilePaths.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrava {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Copies in the kernel where it can, with plain reads and writes where it cannot.
void copyContent(int from, int to, const fs::path& source, const fs::path& target) {
    bool kernel = true;
    while (true) {
        ssize_t moved;
        if (kernel) {
            moved = ::copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
            if (moved < 0 && errno == EINTR) continue;
            if (moved < 0) {
                // A full disk or a size limit is the copy's side, not the source's.
                const int error = errno;
                if (error == ENOSPC || error == EDQUOT || error == EFBIG)
                    throw FileError::fromErrno("could not write", target, error);
                throw FileError::fromErrno("could not copy", source, error);
            }
        } else {
            char buffer[1 << 16];
            moved = ::read(from, buffer, sizeof buffer);
            if (moved < 0 && errno == EINTR) continue;
            if (moved < 0) throw FileError::fromErrno("could not read", source, errno);
            for (ssize_t done = 0; done < moved;) {
                const ssize_t written = ::write(to, buffer + done, size_t(moved - done));
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) throw FileError::fromErrno("could not write", target, errno);
                done += written;
            }
        }
        if (moved == 0) return;
    }
}

// Opens a folder (never through a link) and takes its lock without waiting; -1 when either fails,
// with errno EWOULDBLOCK when another holds the lock.
int lockFolder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

void makeFolders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw FileError::fromErrno("could not create folder", path, ec.value());
}

void removeAll(const fs::path& path) noexcept {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string randomId() { return QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper().toStdString(); }

// ".<name><kind><id>" beside `target`, where `kind` is ".saving-" or ".replaced-".
fs::path hiddenBeside(const fs::path& target, std::string_view kind, const std::string& id = randomId()) {
    std::string name = "."; // appended to: GCC 12 warns falsely on "." + name
    name += target.filename().native();
    name += kind;
    name += id;
    return target.parent_path() / name;
}

// The folders (never links) beside `target` named as hiddenBeside names them.
std::vector<fs::path> hiddenFolders(const fs::path& target, std::string_view kind) {
    const std::string prefix = hiddenBeside(target, kind, {}).filename().native();
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator entry(target.parent_path(), ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().native();
        if (name.size() != prefix.size() + 8 || !name.starts_with(prefix)) continue;
        if (!std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }))
            continue;
        std::error_code kindError;
        if (entry->is_directory(kindError) && !entry->is_symlink(kindError)) found.push_back(entry->path());
    }
    return found;
}

void copyFile(const fs::path& source, const fs::path& target) {
    // Never waits on a FIFO's writer: only a regular file is copied.
    const RegularFile in(source, std::numeric_limits<uint64_t>::max());
    AtomicFile out(target);
    copyContent(in.descriptor(), out.descriptor(), source, target);
    out.commit();
}

// One entry of a package carried into another, never through a link: a link stays a link (the
// package never takes in what it points to, and a loop of links costs nothing), a folder is walked
// entry by entry, and a device, FIFO or socket is left out (reading one may block or never end).
void carry(const fs::path& source, const fs::path& target) {
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) throw FileError::fromErrno("could not read", source, errno);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST)
            throw FileError::fromErrno("could not create folder", target, errno);
        std::error_code ec;
        for (fs::directory_iterator entry(source, ec), end; !ec && entry != end; entry.increment(ec))
            carry(entry->path(), target / entry->path().filename());
        if (ec) throw FileError::fromErrno("could not read", source, ec.value());
        return;
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
    // linkat without AT_SYMLINK_FOLLOW links the link itself, not what it names.
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) == 0) return;
    if (errno == EEXIST) throw FileError::fromErrno("could not copy", target, errno);
    if (S_ISLNK(info.st_mode)) {
        std::string text(PATH_MAX, '\0');
        const ssize_t length = ::readlink(source.c_str(), text.data(), text.size());
        if (length < 0) throw FileError::fromErrno("could not read", source, errno);
        text.resize(size_t(length));
        if (::symlink(text.c_str(), target.c_str()) != 0) throw FileError::fromErrno("could not copy", target, errno);
        return;
    }
    copyFile(source, target);
}

bool canExchange(int error) { return !(error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP); }

// Removes a package that is no longer wanted. It is renamed to a staging name of `target` first,
// so that what a kill part of the way through leaves is cleared as a killed save's staging folder,
// never taken for a whole package. One that cannot be renamed stays for a later save.
void discard(const fs::path& package, const fs::path& target) noexcept {
    const fs::path doomed = hiddenBeside(target, ".saving-");
    if (::rename(package.c_str(), doomed.c_str()) == 0) removeAll(doomed);
}

// Renames without replacing anything that is there; with a plain rename, which replaces only an
// empty folder, where the file system cannot refuse to replace.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (canExchange(errno)) return -1;
    return ::rename(from.c_str(), to.c_str());
}

} // namespace

bool entryExists(const QString& path) {
    struct stat info {};
    return ::lstat(nativePath(path).c_str(), &info) == 0;
}

bool entryExistsInside(const QString& folder, const QString& relative) {
    fs::path path = nativePath(folder);
    const QStringList steps = relative.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        path /= nativePath(steps[i]);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return false;
        if (i + 1 < steps.size() && !S_ISDIR(info.st_mode)) return false;
    }
    return !steps.isEmpty();
}

QStringList entryNames(const QString& folder) {
    QStringList names;
    std::error_code ec;
    for (fs::directory_iterator entry(nativePath(folder), ec), end; !ec && entry != end; entry.increment(ec))
        names.append(pathText(entry->path().filename()));
    return names;
}

bool renameWithoutReplacing(const QString& from, const QString& to) noexcept {
    return renameNoReplace(nativePath(from), nativePath(to)) == 0;
}

void makeFolder(const QString& path) { makeFolders(nativePath(path)); }

void copyFileAtomically(const QString& from, const QString& to) { copyFile(nativePath(from), nativePath(to)); }

void linkOrCopy(const QString& from, const QString& to) {
    const fs::path target = nativePath(to);
    makeFolders(target.parent_path());
    carry(nativePath(from), target);
}

void removeTree(const QString& path) noexcept { removeAll(nativePath(path)); }

StagingFolder::StagingFolder(const QString& target) {
    const fs::path package = nativePath(target);
    makeFolders(package.parent_path());
    for (int attempt = 0;; ++attempt) {
        const fs::path folder = hiddenBeside(package, ".saving-");
        if (::mkdir(folder.c_str(), 0777) != 0) {
            if (errno == EEXIST && attempt < 100) continue;
            throw FileError::fromErrno("could not create folder", folder, errno);
        }
        // Between making the folder and locking it another save may take it for a leftover and
        // remove it; then the lock lands on a removed folder, and a fresh name is tried.
        const int fd = lockFolder(folder);
        struct stat locked {
        }, named{};
        if (fd >= 0 && ::fstat(fd, &locked) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            m_path = pathText(folder);
            m_fd = fd;
            return;
        }
        if (fd >= 0) ::close(fd);
        if (attempt >= 100) throw FileError::fromErrno("could not lock folder", folder, EBUSY);
    }
}

StagingFolder::~StagingFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

void removeAbandonedStaging(const QString& target) noexcept {
    try {
        for (const fs::path& folder : hiddenFolders(nativePath(target), ".saving-")) {
            const Descriptor lock{lockFolder(folder)};
            if (lock.fd < 0) continue; // a running save's, or a file system without locks: left alone
            removeAll(folder);
        }
    } catch (...) {}
}

std::optional<QString> setAsideCopy(const QString& target) {
    const fs::path package = nativePath(target);
    struct stat info {};
    if (::lstat(package.c_str(), &info) == 0) return std::nullopt;
    // Each save sets aside what is there then; the newest is the last package saved.
    std::optional<fs::path> newest;
    timespec newestChange{};
    for (const fs::path& folder : hiddenFolders(package, ".replaced-")) {
        if (::lstat(folder.c_str(), &info) != 0) continue;
        const timespec change = info.st_ctim; // a rename sets it
        if (!newest || change.tv_sec > newestChange.tv_sec ||
            (change.tv_sec == newestChange.tv_sec && change.tv_nsec > newestChange.tv_nsec)) {
            newest = folder;
            newestChange = change;
        }
    }
    if (!newest) return std::nullopt;
    return pathText(*newest);
}

void restoreSetAside(const QString& target) noexcept {
    try {
        const std::optional<QString> copy = setAsideCopy(target);
        if (!copy) return;
        const fs::path folder = nativePath(*copy), package = nativePath(target);
        // A running save holds the package it set aside until the new one is in place. A file
        // system without locks cannot say so; the package is put back all the same, and such a
        // save then fails instead of replacing it.
        const Descriptor lock{lockFolder(folder)};
        if (lock.fd < 0 && errno == EWOULDBLOCK) return;
        if (renameNoReplace(folder, package) == 0) syncFolder(package.parent_path());
    } catch (...) {}
}

void removeSetAside(const QString& target) noexcept {
    try {
        const fs::path package = nativePath(target);
        for (const fs::path& folder : hiddenFolders(package, ".replaced-")) {
            const Descriptor lock{lockFolder(folder)};
            if (lock.fd >= 0) discard(folder, package); // else a running save's, or no locks here
        }
    } catch (...) {}
}

void swapIntoPlace(const QString& staging, const QString& target) {
    const fs::path from = nativePath(staging), to = nativePath(target);
    const fs::path folder = to.parent_path();
    if (!entryExists(target)) {
        // No replacing: a package that appeared meanwhile is not overwritten.
        if (renameNoReplace(from, to) != 0) throw FileError::fromErrno("could not save", to, errno);
        syncFolder(folder);
        return;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        syncFolder(folder);
        removeTree(staging); // the old package
        return;
    }
    if (canExchange(errno)) throw FileError::fromErrno("could not save", to, errno);

    // No exchange here: the old package steps aside under a hidden name and comes back if the new
    // one cannot go in. Until the new one is in, it stays locked, so that an open or a save
    // elsewhere does not take it for one that a killed save left.
    const Descriptor lock{lockFolder(to)};
    const fs::path aside = hiddenBeside(to, ".replaced-");
    if (::rename(to.c_str(), aside.c_str()) != 0) throw FileError::fromErrno("could not save", to, errno);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), to.c_str());
        throw FileError::fromErrno("could not save", to, error);
    }
    syncFolder(folder);
    discard(aside, to);
}

} // namespace kestrava
