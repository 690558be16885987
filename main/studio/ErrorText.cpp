#include "studio/ErrorText.h"

#include "kestrava/core/LibraryError.h"

#include <QFileInfo>
#include <QUrl>

#include <filesystem>

namespace kestrava {

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LibraryError& e) {
        return QString::fromStdString(e.message());
    } catch (const std::filesystem::filesystem_error& e) {
        // The library's text repeats the operation and the paths; the user needs the reason.
        return QString::fromStdString(e.code().message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

QString fileName(const QUrl& url) { return QFileInfo(url.path(QUrl::FullyDecoded)).fileName(); }

QString localPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded); }

} // namespace kestrava
