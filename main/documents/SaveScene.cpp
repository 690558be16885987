// Saving a package. Every save, in place or not, builds the whole new package in a hidden folder
// beside the target and puts it in place with one exchange of names, so that a full disk, a
// missing permission or a killed process leaves the previous package as it was. A save in place
// reuses what the package already holds through hard links: its copied files are never copied or
// rewritten again.
#include "PackageFiles.h"
#include "Thumbnails.h"
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"
#include "documents/SceneFileError.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "studio/FilePaths.h"

#include <algorithm>
#include <cctype>

namespace kestrava::SceneDocument {

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    writeFileAtomically(nativePath(path), std::string_view(bytes.constData(), size_t(bytes.size())));
}

// What a save in place carries over from the package it replaces: the entries the scene and the
// undo history still use, and whatever else the user keeps inside the package; never the old
// "scene.json", "thumbnails" or unused entries of "files".
void carryOver(const QString& package, const QString& staging, const QSet<QString>& keep) {
    const QStringList format = {QStringLiteral("scene.json"), QStringLiteral("files"), QStringLiteral("thumbnails")};
    for (const QString& entry : entryNames(package))
        if (!format.contains(entry)) linkOrCopy(package + u'/' + entry, staging + u'/' + entry);
    for (const QString& name : keep)
        if (!entryExists(staging + u'/' + name) && entryExistsInside(package, name))
            linkOrCopy(package + u'/' + name, staging + u'/' + name);
}

// The first step of `path` that names a scene package, as the path up to it.
std::optional<std::filesystem::path> firstPackage(const std::filesystem::path& path) {
    const std::string extension = std::string(".") + SceneDocuments::packageExtension;
    std::filesystem::path prefix;
    for (const std::filesystem::path& step : path) {
        prefix /= step;
        const std::string name = step.native();
        if (name.size() > extension.size() &&
            std::equal(extension.rbegin(), extension.rend(), name.rbegin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            return prefix;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> enclosingPackage(const QString& path) {
    const std::filesystem::path folder = nativePath(standardizedPath(path)).parent_path();
    if (const std::optional<std::filesystem::path> package = firstPackage(folder)) return pathText(*package);
    // Where the folder really is: a link on the way may lead into a package.
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    if (const std::optional<std::filesystem::path> package = ec ? std::nullopt : firstPackage(real))
        return pathText(*package);
    return std::nullopt;
}

void save(StudioModel& model, const QUrl& url, SavedCopies& copies) {
    const QString target = standardizedPath(url.toLocalFile());
    // The outer package is one document to the user, which opens and saves as a whole: a scene in
    // it would never be seen again.
    if (const std::optional<QString> outer = enclosingPackage(target))
        throw SceneFileError(SceneDocuments::insidePackageMessage(pathText(nativePath(*outer).filename())));
    // A package that a killed save left set aside is the one to save over.
    restoreSetAside(target);
    const std::optional<QUrl> document = model.document().documentURL();
    const bool inPlace = document && standardizedPath(document->toLocalFile()) == target && entryExists(target);

    // Whatever killed saves of this package left beside it goes first.
    removeAbandonedStaging(target);
    const StagingFolder stagingFolder(target);
    const QString& staging = stagingFolder.path();
    try {
        const std::optional<QUrl>& owner = copies.package;
        if (!owner || standardizedPath(owner->toLocalFile()) != target) copies.table.clear();
        FileWriter writer(inPlace ? target : staging, inPlace ? copies.table : QMap<QString, QString>(), staging);

        // Package files that only the undo history still needs stay in the package: those it names
        // inside the package, and the copies of the user's files it names, which may be the only
        // ones left once the user's file is gone.
        if (inPlace)
            for (const QString& path : model.undoFilePaths()) {
                const QString source = standardizedPath(path);
                if (source.startsWith(target + u'/')) {
                    try {
                        writer.ref(path);
                    } catch (...) {}
                } else if (const auto copy = writer.copies.constFind(source);
                           copy != writer.copies.cend() && entryExists(target + u'/' + *copy)) {
                    writer.used.insert(*copy);
                }
            }
        const QSet<QString> remembered = writer.used;

        const SceneContents saved = contents(model);
        SceneFile scene = sceneFile(saved, writer, true, false);

        writeThumbnails(saved.shots, scene.shots, staging);
        writeBytes(staging + QStringLiteral("/scene.json"), scene.encoded());

        if (inPlace) carryOver(target, staging, writer.used | remembered);
        swapIntoPlace(staging, target);
        removeSetAside(target);

        copies = {writer.copies, url};
    } catch (const FileError& error) {
        removeTree(staging);
        // The staging folder is a name the user never sees: a failure inside it is told of the
        // package it becomes.
        std::string message = error.what();
        const std::string hidden = nativePath(staging).native(), shown = nativePath(target).native();
        for (size_t at = message.find(hidden); at != std::string::npos; at = message.find(hidden, at + shown.size()))
            message.replace(at, hidden.size(), shown);
        throw FileError(message, error.error());
    } catch (...) {
        removeTree(staging);
        throw;
    }
    model.setDocument(url);
}

} // namespace kestrava::SceneDocument
