// The records of "scene.json", the heart of a ".kestrava" package and of the recovery file: plain
// values whose fields are the JSON keys. Writing is deterministic (keys sorted, 32-bit floats in
// their shortest round-trip text, identifiers in upper case, optional fields left out); reading is
// strict: a required key that is missing or of the wrong type fails the whole file, keys nobody
// knows are skipped.
#pragma once

#include "kestrava/Math.h"
#include "studio/ConfiguredState.h"
#include "studio/FloorLook.h"
#include "studio/MaterialEdit.h"
#include "studio/Shot.h"
#include "studio/StudioLight.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace kestrava {

// How a scene file points at a file. The writer sets exactly one field; a reader tries them in
// this order. `path` (absolute) appears only in files written without a package: the recovery
// file and the fingerprint.
struct FileRef {
    std::optional<QString> bundled; // relative to the application's resource folder
    std::optional<QString> file;    // relative to the package folder ("files/…")
    std::optional<QString> path;    // absolute

    bool operator==(const FileRef&) const = default;
};

struct LibraryRecord {
    QString id;
    QString title;
    std::optional<QString> glbURL;
    std::optional<QString> sourceURL;

    bool operator==(const LibraryRecord&) const = default;
};

struct AmazonRecord {
    QString id;
    QString glb; // the model's path within the catalogue's file tree

    bool operator==(const AmazonRecord&) const = default;
};

// Overrides of one material of a product; a missing one leaves the model file's value.
struct MaterialRecord {
    int64_t index = 0;
    MaterialOverrides<FileRef> overrides;

    bool operator==(const MaterialRecord&) const = default;
};

struct ItemRecord {
    // Where the product comes from; the raw texts are the case names.
    enum class Kind { file, library, primitive, configured, amazon };

    QUuid id;
    QString name;
    Kind kind = Kind::file;
    std::optional<FileRef> file;
    std::optional<LibraryRecord> library;
    std::optional<AmazonRecord> amazon;
    std::optional<QString> primitive; // a primitive's identifier
    std::optional<QString> config;    // the configurator document as compact JSON text
    std::optional<Picks> selections;
    std::optional<Picks> bulk;
    std::optional<QString> variant;
    float3 position;
    float rotation = 0;
    float scale = 1;
    QList<MaterialRecord> materials; // ascending by index

    bool operator==(const ItemRecord&) const = default;
};

struct SkyRecord {
    QString name;
    FileRef file;

    bool operator==(const SkyRecord&) const = default;
};

// The look of the scene and of each shot. A backdrop number outside the three reads as the sky, a
// selection whose key is not a product identifier is left out, and a size that is not two numbers
// reads as none.
using LookRecord = LookOf<SkyRecord>;

struct CameraRecord {
    float3 target;
    float distance = 0;
    float azimuthDeg = 0;
    float elevationDeg = 0;
    float fovDeg = 0;

    bool operator==(const CameraRecord&) const = default;
};

struct ShotRecord {
    QUuid id;
    QString name;
    CameraRecord camera;
    LookRecord look;
    std::optional<QString> thumbnail; // "thumbnails/<ID>.png" beside the scene file
    std::optional<FileRef> lifestyle;

    bool operator==(const ShotRecord&) const = default;
};

using FloorRecord = FloorOf<FileRef>;

struct SceneFile {
    static constexpr int64_t currentFormat = 1;

    int64_t format = currentFormat;
    std::optional<QString> app; // the writing program's version
    QList<ItemRecord> items;
    QList<StudioLight> lights;
    LookRecord look;
    std::optional<CameraRecord> camera;
    std::optional<float> focal;
    QList<ShotRecord> shots;
    std::optional<QUuid> currentShot;
    std::optional<QString> document; // the open document's path; only in the recovery file
    std::optional<FloorRecord> floor;

    bool operator==(const SceneFile&) const = default;

    enum class Layout { pretty, compact };
    // The file's bytes: keys sorted, "scene.json" and the recovery file pretty-printed, the
    // fingerprint compact. Throws SceneFileError when a number is not finite.
    QByteArray encoded(Layout layout = Layout::pretty) const;
    // How many scene files this process has encoded: in all, and on the main thread, where the
    // editor answers its user and which the document timer leaves to it.
    struct Encodings {
        int64_t all = 0;
        int64_t onMainThread = 0;
    };
    static Encodings encodings();

    // Reads a whole file or nothing. Throws SceneFileDecodingError (SceneFileDamagedError when the
    // bytes are not well-formed JSON or give a key twice).
    static SceneFile decode(const QByteArray& bytes);

    // What a scene file may hold. Configurator documents kept as text make the bulk of the largest
    // scenes, well below these; within them, reading a file takes a few times its size in memory.
    static constexpr uint64_t maxBytes = uint64_t(64) << 20;
    static constexpr size_t maxValues = 1'000'000;
};

// Why bytes are not a scene file: malformed JSON, or which key is missing or of the wrong type.
class SceneFileDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes that are not one whole, well-formed JSON text, or that give a key twice in one object: the
// file is damaged, whatever format it states. The message says what is wrong and where.
class SceneFileDamagedError : public SceneFileDecodingError {
public:
    using SceneFileDecodingError::SceneFileDecodingError;
};

QString rawValue(ItemRecord::Kind kind);
std::optional<ItemRecord::Kind> itemKindFromRaw(const QString& raw);

// Identifiers as scene files hold them: canonical 8-4-4-4-12 hexadecimal text in upper case. A
// reader accepts either case and nothing else (no braces, no other lengths).
QString canonicalText(const QUuid& id);
std::optional<QUuid> canonicalUuid(const QString& text);

} // namespace kestrava
