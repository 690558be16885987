/*
 * Stores the pictures of shots as PNG files in a subfolder of the scene's folder, and reads them
 * back. Writing puts each file's name, relative to that folder, into the matching record; clearing
 * up and reading work from those names alone. Clearing up therefore belongs after writing: a
 * picture that no record names yet would be removed.
 */
#include "Thumbnails.h"

#include "PackageFiles.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"
#include "studio/FilePaths.h"

#include <QBuffer>
#include <QSet>

namespace kestrava {

namespace {

constexpr uint64_t maxThumbnailBytes = uint64_t(64) << 20;

const QString thumbnailsFolder = QStringLiteral("thumbnails");

// Encodes in memory, so that the result can be compared with the file on disk before anything is
// written.
std::optional<QByteArray> pngBytes(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

// The file's bytes; empty when it cannot be read.
QByteArray bytesAt(const std::filesystem::path& path) {
    try {
        const std::vector<uint8_t> bytes = readRegularFile(path, maxThumbnailBytes);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    } catch (...) {
        return {};
    }
}

} // namespace

void writeThumbnails(const QList<Shot>& shots, QList<ShotRecord>& records, const QString& folder) {
    makeFolder(folder + u'/' + thumbnailsFolder);
    // Shots and records are paired by position; whatever the longer list has beyond the shorter is
    // left alone.
    for (qsizetype i = 0; i < shots.size() && i < records.size(); ++i) {
        const std::optional<QByteArray> png = pngBytes(shots[i].thumbnail);
        if (!png) continue; // a picture that does not encode leaves the shot without one
        const QString name = thumbnailsFolder + u'/' + canonicalText(shots[i].id) + QStringLiteral(".png");
        // A missing or unreadable file gives empty bytes, which differ from the encoded picture,
        // so it is written afresh.
        const std::filesystem::path path = nativePath(folder + u'/' + name);
        // The recovery file is written again every few seconds; its pictures mostly stay the same.
        if (bytesAt(path) != *png) writeFileAtomically(path, std::string_view(png->constData(), size_t(png->size())));
        // Set even when the write was skipped, since the clearing up keeps only named files.
        records[i].thumbnail = name;
    }
}

// Failures are swallowed: an exception midway leaves the remaining entries in place.
void removeUnnamedThumbnails(const QList<ShotRecord>& records, const QString& folder) noexcept {
    try {
        QSet<QString> named;
        for (const ShotRecord& record : records)
            if (record.thumbnail) named.insert(*record.thumbnail);
        const QString thumbnails = folder + u'/' + thumbnailsFolder;
        for (const QString& entry : entryNames(thumbnails))
            if (!named.contains(thumbnailsFolder + u'/' + entry)) removeTree(thumbnails + u'/' + entry);
    } catch (...) {}
}

// Gives a null image when there is no name, the name does not resolve inside the folder, or the
// bytes cannot be read or decoded.
QImage readThumbnail(const std::optional<QString>& name, const QString& folder) {
    if (!name) return {};
    const std::optional<std::filesystem::path> path = resolveInside(nativePath(folder), nativePath(*name));
    return path ? QImage::fromData(bytesAt(*path)) : QImage();
}

} // namespace kestrava
