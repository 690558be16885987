// The scene as a document: assembling the scene file from the studio model, its fingerprint,
// saving a ".kestrava" package, opening one (or the recovery file) back into the model, and the
// recovery file itself. Everything here runs on the main thread, where the model lives, but what
// works on SceneContents, which any thread may read.
#pragma once

#include "documents/FileWriter.h"
#include "documents/SceneFile.h"
#include "kestrava/net/Endpoints.h"
#include "studio/StudioModel.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrava {
class ConfiguredProducts;
}

namespace kestrava::SceneDocument {

// The program's resource folder (share/kestrava-studio beside the program: bundled skies and the
// like), standardized. `bundled` file references are relative to it.
QString resourcesFolder();

// What a scene file is assembled from: the model's state as values, which any thread may read
// once taken. Taking them on the main thread is cheap: the lists share their data with the
// model's until either side writes.
struct SceneContents {
    ShotLook look; // the current look (StudioModel::currentLook)
    QList<StudioLight> lights;
    float focal = 35;
    std::optional<QUuid> currentShot;
    std::optional<OrbitCamera> camera; // the live camera, when there is a renderer
    FloorLook floor;
    QList<SceneItem> items;
    QList<Shot> shots;
    std::optional<QString> app; // the program's version, when it has one
    std::optional<QUrl> document;
};
SceneContents contents(const StudioModel& model);

// The scene file of `contents`. Every file goes through `writer`. `withCamera` adds the live
// camera, when there is one; `compactConfig` keeps a configured product's configurator as its
// identifier instead of its whole document. Throws the first file reference's error.
SceneFile sceneFile(const SceneContents& contents, FileWriter& writer, bool withCamera, bool compactConfig);
// One look as a record; throws its sky reference's error.
LookRecord look(const ShotLook& look, FileWriter& writer);

// Bytes that are equal exactly when the saved scenes would be, but for the view: the scene file
// without the camera, the current shot (and the image size the scene takes from it), the program's
// version or any copying, configurators by identifier, compact. None when the scene cannot be
// written. Any thread may take the fingerprint of contents.
std::optional<QByteArray> fingerprint(const SceneContents& contents);
std::optional<QByteArray> fingerprint(const StudioModel& model);

// What a save in place reuses from the save or open before it: the copy table (source path →
// "files/…" name of its copy) and the package it belongs to. Each document keeps its own.
struct SavedCopies {
    QMap<QString, QString> table;
    std::optional<QUrl> package;
};

// The outermost scene package that `path` lies inside, by its path as given or by where its folder
// really is; none when it lies in no package. A save never writes there.
std::optional<QString> enclosingPackage(const QString& path);

// Writes the model's scene to the package at `url` (put back first when a killed save left it set
// aside): in place when it is the open document and still exists, otherwise staged beside it and
// swapped in whole, so that a failure at any point leaves the previous package as it was. A save
// in place reuses the copies `copies` names when they belong to that package; afterwards `copies`
// is this save's. Marks the model clean. Refuses a place inside another package. Throws
// SceneFileError or FileError.
void save(StudioModel& model, const QUrl& url, SavedCopies& copies);

// What opening needs beyond the model: the outside addresses, which decide the cloud-storage
// addresses a cloud-library reference or a configurator may hand to a download, and the
// configured products, which prepare a configured product's model (none: such products are left
// out and reported).
struct OpenContext {
    net::Endpoints endpoints;
    ConfiguredProducts* configured = nullptr;
};

// Whether a package is at `path`, or one that a save killed halfway left set aside for it, which
// opening or saving it puts back.
bool packageExists(const QString& path);

// Replaces the model's scene with the package at `url` (or, with `recovered`, the recovery file
// at `url`); a package that a killed save left set aside is put back first. Throws SceneFileError
// when the file as a whole cannot be used, and leaves the model untouched then; pieces that cannot
// be brought back are left out and reported in the model's error text. Downloads go through the
// model's library and catalogue downloads. Only the newest open lands: one that another open, or
// a replaced scene, overtakes while it waits changes nothing, throws nothing and returns false;
// true when the scene landed.
QCoro::Task<bool> open(QUrl url, StudioModel* model, bool recovered, OpenContext context);

// The copy of the scene with unsaved changes that outlives a crash.
namespace Recovery {
// "app.kestrava.studio/Recovery/scene.json" in the user's data folder; empty when the system names
// no such folder.
QUrl url();
bool exists();
// Writes the scene of `contents` to the recovery file at `file` (url() when taken on the main
// thread) with absolute paths, and its shots' thumbnails beside it; every failure is ignored. Any
// thread may write, one at a time.
void write(const SceneContents& contents, const QUrl& file);
void remove();
// The name to show for the scene in the file: its document's name, else its products' names.
std::optional<QString> name();

// The file as the offer at start finds it: the name to show for its scene, or the sentence that
// says why it cannot be brought back.
struct Contents {
    std::optional<QString> name;
    std::optional<QString> failure;
};
Contents contents();
// Moves a file that cannot be brought back out of the way, to "scene <date> <time>.json" beside
// it, where nothing offers or removes it. Its new path; none when it could not be moved.
std::optional<QString> setAside();

// The right to offer, write and remove the recovery file, which one running program holds at a
// time: a lock on a file beside it that the system lets go of when the program ends, however it
// ends, so a crashed run's claim is taken over by the next.
class Claim {
public:
    Claim(); // takes the claim when no running program holds it
    ~Claim();
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
} // namespace Recovery

} // namespace kestrava::SceneDocument
