#include "PackageFiles.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrava {

namespace {

fs::path native(const QString& path) { return fs::path(path.toStdString()); }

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

// Opens a folder (never through a link) and takes its lock without waiting; -1 when either fails.
int lockFolder(const QString& path) {
    const int fd = ::open(path.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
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
    copyFileAtomically(QString::fromStdString(source.string()), QString::fromStdString(target.string()));
}

bool canExchange(int error) { return !(error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP); }

} // namespace

bool entryExists(const QString& path) {
    struct stat info {};
    return ::lstat(path.toStdString().c_str(), &info) == 0;
}

bool entryExistsInside(const QString& folder, const QString& relative) {
    QString path = folder;
    const QStringList steps = relative.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        path += u'/' + steps[i];
        struct stat info {};
        if (::lstat(path.toStdString().c_str(), &info) != 0) return false;
        if (i + 1 < steps.size() && !S_ISDIR(info.st_mode)) return false;
    }
    return !steps.isEmpty();
}

void makeFolder(const QString& path) {
    std::error_code ec;
    fs::create_directories(native(path), ec);
    if (ec) throw FileError::fromErrno("could not create folder", native(path), ec.value());
}

void copyFileAtomically(const QString& from, const QString& to) {
    const fs::path source = native(from), target = native(to);
    // Never waits on a FIFO's writer: only a regular file is copied.
    const Descriptor in{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) throw FileError::fromErrno("could not read", source, errno);
    struct stat info {};
    if (::fstat(in.fd, &info) != 0) throw FileError::fromErrno("could not read", source, errno);
    if (!S_ISREG(info.st_mode)) throw FileError("could not read " + source.string() + ": it is not a regular file", 0);
    AtomicFile out(target);
    copyContent(in.fd, out.descriptor(), source, target);
    out.commit();
}

void linkOrCopy(const QString& from, const QString& to) {
    const fs::path target = native(to);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw FileError::fromErrno("could not create folder", target.parent_path(), ec.value());
    carry(native(from), target);
}

void removeTree(const QString& path) noexcept {
    std::error_code ignored;
    fs::remove_all(native(path), ignored);
}

StagingFolder::StagingFolder(const QString& target) {
    const QFileInfo info(target);
    makeFolder(info.path());
    for (int attempt = 0;; ++attempt) {
        const QString path = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".saving-") +
                             QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper();
        const fs::path folder = native(path);
        if (::mkdir(folder.c_str(), 0777) != 0) {
            if (errno == EEXIST && attempt < 100) continue;
            throw FileError::fromErrno("could not create folder", folder, errno);
        }
        // Between making the folder and locking it another save may take it for a leftover and
        // remove it; then the lock lands on a removed folder, and a fresh name is tried.
        const int fd = lockFolder(path);
        struct stat locked {
        }, named{};
        if (fd >= 0 && ::fstat(fd, &locked) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            m_path = path;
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
        const QFileInfo info(target);
        const QRegularExpression staging(QStringLiteral("^\\.") + QRegularExpression::escape(info.fileName()) +
                                         QStringLiteral("\\.saving-[0-9A-F]{8}$"));
        for (const QString& name :
             QDir(info.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
            if (!staging.match(name).hasMatch()) continue;
            const QString path = info.path() + u'/' + name;
            const int fd = lockFolder(path);
            if (fd < 0) continue; // a running save's, or a file system without locks: left alone
            removeTree(path);
            ::close(fd);
        }
    } catch (...) {}
}

void swapIntoPlace(const QString& staging, const QString& target) {
    const fs::path from = native(staging), to = native(target);
    const fs::path folder = to.parent_path();
    if (!entryExists(target)) {
        // RENAME_NOREPLACE: a package that appeared meanwhile is not overwritten.
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            if (canExchange(errno) || ::rename(from.c_str(), to.c_str()) != 0)
                throw FileError::fromErrno("could not save", to, errno);
        }
        syncFolder(folder);
        return;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
        syncFolder(folder);
        removeTree(staging); // the old package
        return;
    }
    if (canExchange(errno)) throw FileError::fromErrno("could not save", to, errno);

    // No exchange here: the old package steps aside under a hidden name and comes back on failure.
    std::string asideName = "."; // appended to: GCC 12 warns falsely on "." + name
    asideName += to.filename().string();
    asideName += ".replaced-" + QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper().toStdString();
    const fs::path aside = folder / asideName;
    if (::rename(to.c_str(), aside.c_str()) != 0) throw FileError::fromErrno("could not save", to, errno);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), to.c_str());
        throw FileError::fromErrno("could not save", to, error);
    }
    syncFolder(folder);
    removeTree(QString::fromStdString(aside.string()));
}

} // namespace kestrava
