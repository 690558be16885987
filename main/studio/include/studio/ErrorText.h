// The text a caught failure shows the user.
#pragma once

#include <QString>
#include <QUrl>

#include <exception>

namespace kestrava {

// A LibraryError's message, a file error's reason, or any other error's own description.
QString describe(std::exception_ptr error);

// The last path component of a URL or path: the file name with its extension.
QString fileName(const QUrl& url);

// The local path of a file URL.
QString localPath(const QUrl& url);

} // namespace kestrava
