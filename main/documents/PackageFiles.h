// File-system steps of writing a package: copies that never show half-written, links that reuse
// what an earlier save wrote, and the one rename that puts a finished package in place.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrava {

// Whether anything (a file, a folder, even a dangling link) has this name.
bool entryExists(const QString& path);

// Whether `relative` names an entry inside `folder` reached through folders only, never through a
// link to somewhere else.
bool entryExistsInside(const QString& folder, const QString& relative);

// The names directly inside a folder, hidden ones and links included; none when it cannot be read.
QStringList entryNames(const QString& folder);

// Renames `from` to `to` unless something has that name already; false when it could not.
bool renameWithoutReplacing(const QString& from, const QString& to) noexcept;

// Creates the folder with any missing parents. Throws FileError.
void makeFolder(const QString& path);

// Copies a file through a hidden temporary beside `to` that is synced and renamed into place, so
// that `to` never holds part of a copy. Throws FileError.
void copyFileAtomically(const QString& from, const QString& to);

// Makes `to` another name of `from`'s content: a hard link where the file system has them, else
// a copy. Folders are linked file by file; links are carried as links, never followed; devices,
// FIFOs and sockets are left out. Throws FileError.
void linkOrCopy(const QString& from, const QString& to);

// Removes a file or a whole folder; errors are ignored (what is left is harmless).
void removeTree(const QString& path) noexcept;

// The hidden folder ".<name>.saving-<8 hexadecimal digits>" beside `target` that a save builds
// its package in. The folder stays locked (flock on the folder itself) while this object lives,
// so that another save of the same package never takes it for what a killed save left behind; the
// kernel drops the lock when the process ends, however it ends. Throws FileError.
class StagingFolder {
public:
    explicit StagingFolder(const QString& target);
    ~StagingFolder(); // unlocks; removing the folder is the save's business
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

// Removes the staging folders of `target` that no running save holds locked: what saves that were
// killed left behind. Folders whose lock cannot be taken are left alone; errors are ignored.
void removeAbandonedStaging(const QString& target) noexcept;

// Where the file system cannot exchange two folders, a save renames the old package aside to the
// hidden folder ".<name>.replaced-<8 hexadecimal digits>" and the new one in. A package set aside
// is always whole: it is renamed away from there before it is removed.
//
// The newest package set aside for `target`, when nothing is at `target` itself: the old package of
// a save killed between its two renames.
std::optional<QString> setAsideCopy(const QString& target);
// Puts that package back at `target`, unless a running save holds it. Errors are ignored.
void restoreSetAside(const QString& target) noexcept;
// Removes the packages set aside beside `target` that no running save holds: what saves killed
// after their second rename left. Only for a `target` that holds a package. Errors are ignored.
void removeSetAside(const QString& target) noexcept;

// Puts the finished package `staging` at `target` in one step: when `target` exists the two are
// exchanged (renameat2 with RENAME_EXCHANGE) and the old package, now at `staging`, is removed.
// Where the file system cannot exchange, the old package is set aside first (see above) and put
// back if the second rename fails. Throws FileError; `target` then still holds the old package.
void swapIntoPlace(const QString& staging, const QString& target);

} // namespace kestrava
