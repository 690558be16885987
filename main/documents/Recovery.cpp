// The recovery file: the scene with unsaved changes, written now and then with absolute paths so
// that the next start can bring it back after a crash. The shots' thumbnails go beside it, in
// "thumbnails": the live view that made them may show something else by then.
#include "PackageFiles.h"
#include "Thumbnails.h"
#include "documents/SceneDocument.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/ReadFile.h"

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

void write(const StudioModel& model) {
    const QUrl file = url();
    if (file.isEmpty()) return;
    try {
        FileWriter writer(std::nullopt, {});
        SceneFile scene = sceneFile(model, writer, true, false);
        if (const std::optional<QUrl> document = model.document().documentURL())
            scene.document = document->toLocalFile();
        const QString folder = QFileInfo(file.toLocalFile()).path();
        try {
            writeThumbnails(model.shotList().shots(), scene.shots, folder);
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

std::optional<QString> name() {
    const QUrl file = url();
    if (file.isEmpty()) return std::nullopt;
    SceneFile scene;
    try {
        const std::vector<uint8_t> bytes = readRegularFile(file.toLocalFile().toStdString(), SceneFile::maxBytes);
        scene = SceneFile::decode(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    } catch (...) {
        return std::nullopt;
    }
    if (scene.document) return QFileInfo(*scene.document).completeBaseName();
    if (scene.items.isEmpty()) return std::nullopt;
    if (scene.items.size() == 1) return scene.items.first().name;
    return scene.items.first().name + QStringLiteral(" + ") + QString::number(scene.items.size() - 1);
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
