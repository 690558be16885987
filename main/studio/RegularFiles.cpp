/*
 * Opens paths through RegularFile and decodes pictures from the result, turning a FileError or a
 * failed decode into a null pointer or a null image.
 */
#include "studio/RegularFiles.h"

#include "kestrava/core/ReadFile.h"
#include "studio/FilePaths.h"

#include <QImageReader>

namespace kestrava {

std::unique_ptr<QFile> openRegularFile(const QString& path, uint64_t maxBytes) {
    try {
        RegularFile file(nativePath(path), maxBytes);
        auto opened = std::make_unique<QFile>();
        if (!opened->open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return nullptr;
        // Given up only once the QFile has taken the descriptor with AutoCloseHandle, so exactly
        // one of the two closes it, whether or not open succeeds.
        file.release();
        return opened;
    } catch (const FileError&) {
        return nullptr;
    }
}

QImage readPicture(const QString& path, int maxSide) {
    const std::unique_ptr<QFile> file = openRegularFile(path);
    if (!file) return {};
    QImageReader reader(file.get());
    if (!reader.canRead()) return {};
    const QSize size = reader.size();
    if (maxSide > 0 && size.isValid() && qMax(size.width(), size.height()) > maxSide)
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    // Catches a picture whose size the reader could not tell before decoding; a null image has
    // sides of 0 and passes by.
    if (maxSide > 0 && qMax(image.width(), image.height()) > maxSide)
        image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace kestrava
