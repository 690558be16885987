// The studio model as a scene file. The order in which files are referenced here decides which of
// two equally named files keeps its plain name in "files/": the look's sky, the floor's maps, the
// products with their textures, then the shots.
#include "ConfiguredRecords.h"
#include "documents/SceneDocument.h"
#include "studio/Fields.h"

#include <QCoreApplication>

namespace kestrava::SceneDocument {

namespace {

QString localPath(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

CameraRecord cameraRecord(const OrbitCamera& c) {
    return {c.target, c.distance, c.azimuthDeg, c.elevationDeg, c.fovDeg};
}

ItemRecord itemRecord(const SceneItem& item, FileWriter& writer, bool compactConfig) {
    ItemRecord r;
    r.id = item.id;
    r.name = item.name();
    r.variant = item.variant;
    r.position = item.position;
    r.rotation = item.rotation;
    r.scale = item.scale;
    if (item.configured) {
        r.kind = ItemRecord::Kind::configured;
        r.config = configuratorText(*item.configured, compactConfig);
        r.selections = item.configured->selections;
        r.bulk = item.configured->bulk;
    } else if (item.amazon) {
        r.kind = ItemRecord::Kind::amazon;
        r.amazon = AmazonRecord{item.amazon->id, item.amazon->glb};
    } else if (item.library) {
        r.kind = ItemRecord::Kind::library;
        const auto text = [](const std::optional<QUrl>& url) -> std::optional<QString> {
            if (!url) return std::nullopt;
            return url->toString(QUrl::FullyEncoded);
        };
        r.library = LibraryRecord{item.library->id, item.library->title, text(item.library->glbURL),
                                  text(item.library->sourceURL)};
    } else if (const std::optional<Primitive> primitive = item.primitive()) {
        r.kind = ItemRecord::Kind::primitive;
        r.primitive = QString::fromUtf8(primitive->id().data(), qsizetype(primitive->id().size()));
    } else {
        r.kind = ItemRecord::Kind::file;
        r.file = writer.ref(localPath(item.url));
    }
    // QMap keeps the material indices ascending.
    for (auto it = item.materials.cbegin(); it != item.materials.cend(); ++it) {
        MaterialRecord m{it.key()};
        transcribe(materialFields<QString>, materialFields<FileRef>, it.value(), m.overrides,
                   [&](const QString& path) { return writer.ref(path); });
        r.materials.append(m);
    }
    return r;
}

} // namespace

LookRecord look(const ShotLook& l, FileWriter& writer) {
    LookRecord r;
    transcribe(lookFields<Sky>, lookFields<SkyRecord>, l, r, [&](const Sky& sky) {
        return SkyRecord{sky.name, writer.ref(sky.path)};
    });
    return r;
}

SceneContents contents(const StudioModel& model) {
    SceneContents c;
    c.look = model.currentLook();
    c.lights = model.lights();
    c.focal = model.focal();
    c.currentShot = model.shotList().currentShot();
    if (model.renderer()) c.camera = model.renderer()->camera();
    c.floor = model.look().floor();
    c.items = model.items();
    c.shots = model.shotList().shots();
    if (const QString version = QCoreApplication::applicationVersion(); !version.isEmpty()) c.app = version;
    c.document = model.document().documentURL();
    return c;
}

SceneFile sceneFile(const SceneContents& c, FileWriter& writer, bool withCamera, bool compactConfig) {
    SceneFile s;
    s.look = look(c.look, writer);
    s.app = c.app;
    s.lights = c.lights;
    s.focal = c.focal;
    s.currentShot = c.currentShot;
    if (withCamera && c.camera) s.camera = cameraRecord(*c.camera);

    FloorRecord floor;
    transcribe(floorFields<QString>, floorFields<FileRef>, c.floor, floor,
               [&](const QString& path) { return writer.ref(path); });
    s.floor = floor;

    for (const SceneItem& item : c.items) s.items.append(itemRecord(item, writer, compactConfig));

    for (const Shot& shot : c.shots) {
        ShotRecord r{shot.id, shot.name, cameraRecord(shot.camera), look(shot.look, writer)};
        if (shot.lifestyle) r.lifestyle = writer.ref(localPath(*shot.lifestyle));
        s.shots.append(r);
    }
    return s;
}

std::optional<QByteArray> fingerprint(const SceneContents& contents) {
    try {
        FileWriter writer(std::nullopt, {});
        SceneFile s = sceneFile(contents, writer, false, true);
        s.app.reset();
        // Which shot was gone to last, and the image size the scene takes from it, are the view's,
        // like the camera: going to a shot changes what the scene looks like only by its look.
        s.currentShot.reset();
        s.look.size.reset();
        return s.encoded(SceneFile::Layout::compact);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> fingerprint(const StudioModel& model) { return fingerprint(contents(model)); }

} // namespace kestrava::SceneDocument
