// The recovery file: the scene with unsaved changes, written now and then with absolute paths so
// that the next start can bring it back after a crash. The shots' thumbnails go beside it, in
// "thumbnails": the live view that made them may show something else by then. A file that cannot
// be brought back is kept beside it under a dated name, which nothing offers again.
#include "PackageFiles.h"
#include "ReadScene.h"
#include "Thumbnails.h"
#include "documents/SceneDocument.h"

#include "kestrava/core/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrava::SceneDocument::Recovery {

QUrl url() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) return {};
    return QUrl::fromLocalFile(base + QStringLiteral("/app.kestrava.studio/Recovery/scene.json"));
}

bool exists() {
    const QUrl file = url();
    return !file.isEmpty() && QFileInfo::exists(file.toLocalFile());
}

void write(const SceneContents& contents, const QUrl& file) {
    if (file.isEmpty()) return;
    try {
        FileWriter writer(std::nullopt, {});
        SceneFile scene = sceneFile(contents, writer, true, false);
        if (contents.document) scene.document = contents.document->toLocalFile();
        const QString folder = QFileInfo(file.toLocalFile()).path();
        try {
            writeThumbnails(contents.shots, scene.shots, folder);
        } catch (...) {
            // The scene matters more than its pictures: a shot whose picture was not written comes
            // back without one.
        }
        const QByteArray bytes = scene.encoded();
        writeFileAtomically(file.toLocalFile().toStdString(),
                            std::string_view(bytes.constData(), size_t(bytes.size())));
        // Only now: the file written before still names the pictures of its own shots.
        removeUnnamedThumbnails(scene.shots, folder);
    } catch (...) {
        // A file that has disappeared or a full disk: the previous recovery file (or none) stays.
    }
}

void remove() {
    const QUrl file = url();
    if (file.isEmpty()) return;
    QFile::remove(file.toLocalFile());
    removeTree(QFileInfo(file.toLocalFile()).path() + QStringLiteral("/thumbnails"));
}

std::optional<QString> name() { return contents().name; }

Contents contents() {
    const QUrl file = url();
    if (file.isEmpty()) return {};
    const SceneRead read = readScene(file.toLocalFile(), QStringLiteral("The unsaved scene"));
    if (!read.scene) return {std::nullopt, read.failure};
    const SceneFile& scene = *read.scene;
    if (scene.document) return {QFileInfo(*scene.document).completeBaseName(), std::nullopt};
    if (scene.items.isEmpty()) return {};
    if (scene.items.size() == 1) return {scene.items.first().name, std::nullopt};
    return {scene.items.first().name + QStringLiteral(" + ") + QString::number(scene.items.size() - 1), std::nullopt};
}

std::optional<QString> setAside() {
    const QUrl file = url();
    if (file.isEmpty()) return std::nullopt;
    const QFileInfo recovery(file.toLocalFile());
    const QString stem = recovery.path() + QStringLiteral("/scene ") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    // Never over a file kept before, even one kept in the same second.
    for (int n = 1; n <= 100; ++n) {
        const QString kept = stem + (n > 1 ? QStringLiteral(" %1").arg(n) : QString()) + QStringLiteral(".json");
        if (renameWithoutReplacing(recovery.filePath(), kept)) return kept;
        if (!entryExists(kept)) return std::nullopt;
    }
    return std::nullopt;
}

// Not inherited by child processes, which could otherwise keep the claim after the program ends.
Claim::Claim() {
    const QUrl file = url();
    if (file.isEmpty()) return;
    const QFileInfo recovery(file.toLocalFile());
    QDir().mkpath(recovery.path());
    const QByteArray lock = QFile::encodeName(recovery.path() + QStringLiteral("/lock"));
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

Claim::~Claim() {
    if (m_fd >= 0) ::close(m_fd);
}

} // namespace kestrava::SceneDocument::Recovery
