// File-system steps of writing a package: copies that never show half-written, links that reuse
// what an earlier save wrote, and the one rename that puts a finished package in place.
#pragma once

#include <QString>

namespace kestrava {

// Whether anything (a file, a folder, even a dangling link) has this name.
bool entryExists(const QString& path);

// Creates the folder with any missing parents. Throws FileError.
void makeFolder(const QString& path);

// Copies a file through a hidden temporary beside `to` that is synced and renamed into place, so
// that `to` never holds part of a copy. Throws FileError.
void copyFileAtomically(const QString& from, const QString& to);

// Makes `to` another name of `from`'s content: a hard link where the file system has them, else
// a copy. Folders are linked file by file. Throws FileError.
void linkOrCopy(const QString& from, const QString& to);

// Removes a file or a whole folder; errors are ignored (what is left is harmless).
void removeTree(const QString& path) noexcept;

// Puts the finished package `staging` at `target` in one step: when `target` exists the two are
// exchanged (renameat2 with RENAME_EXCHANGE) and the old package, now at `staging`, is removed.
// Where the file system cannot exchange, the old package is renamed aside first and put back if
// the second rename fails. Throws FileError; `target` then still holds the old package.
void swapIntoPlace(const QString& staging, const QString& target);

} // namespace kestrava
