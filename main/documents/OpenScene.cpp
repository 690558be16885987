// Opening a package or the recovery file: strict about the whole (a file that does not read, or
// comes from a newer format, changes nothing), forgiving about pieces (a product, texture or sky
// that cannot be brought back is left out and named in one report).
//
// Every path a package names stays inside the package (or, for bundled files, inside the
// program's resources): a file named by an absolute path, ".." steps or a link out is left out,
// and the report says it lies outside. Only the recovery file, which the program writes itself,
// may name files by absolute path.
#include "Describe.h"
#include "PackageFiles.h"
#include "ReadScene.h"
#include "Thumbnails.h"
#include "documents/RecentScenes.h"
#include "documents/SceneDocument.h"
#include "documents/SceneFileError.h"

#include "configurator/ConfiguredProducts.h"
#include "configurator/KestravaConfig.h"
#include "import/Primitive.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"
#include "modelreading/Budgets.h"
#include "modelreading/TextureFile.h"
#include "renderer/HDRImage.h"
#include "studio/ErrorText.h"
#include "studio/Fields.h"
#include "studio/FilePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kestrava::SceneDocument {

namespace {

const QString newerFormat =
    QStringLiteral("This scene was saved by a newer Kestrava Studio. Update the app to open it.");

QByteArray bytesOf(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Whether bytes that did not decode still say they come from a newer format: a JSON object whose
// "format" is a whole number of 2 or more. Only that member is kept while parsing, so a damaged
// file costs no memory.
bool saysNewer(const QByteArray& bytes) {
    using json = nlohmann::json;
    const json root = json::parse(
        bytes.constBegin(), bytes.constEnd(),
        [](int depth, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::key) return depth != 1 || parsed == "format";
            return depth == 0 || event == json::parse_event_t::value ||
                   event == json::parse_event_t::object_end || event == json::parse_event_t::array_end;
        },
        false);
    if (!root.is_object()) return false;
    const auto format = root.find("format");
    if (format == root.end() || !format->is_number()) return false;
    const double value = format->get<double>();
    return std::trunc(value) == value && value >= 2;
}

// Why a file that is there cannot be used, as the end of a sentence that names it.
QString fileProblem(std::exception_ptr error) {
    const auto unread = [](const QString& reason) { return QStringLiteral("could not be read (%1)").arg(reason); };
    try {
        std::rethrow_exception(error);
    } catch (const NotRegularFileError&) {
        return QStringLiteral("is not a file");
    } catch (const FileError& e) {
        if (e.error() == EFBIG) return QStringLiteral("is larger than %1 MB").arg(Budgets{}.fileBytes >> 20);
        // The system's reason alone: the file error's own text names the file by its whole path.
        if (e.error() != 0) return unread(QString::fromLocal8Bit(std::strerror(e.error())));
        return unread(QString::fromUtf8(e.what()));
    } catch (...) {
        return unread(describeFailure(error));
    }
}

// Why a texture file cannot be used, or nothing. Only its header is read: the renderer decodes
// it, once, when it takes the scene.
QString textureProblem(const QString& path) {
    try {
        const std::optional<ImageSize> size = readTextureSize(nativePath(path), Budgets{}.fileBytes);
        if (!size || !size->width || !size->height)
            return QStringLiteral("is not a picture the studio reads (PNG, JPEG, WebP or KTX2)");
        if (size->width > uint32_t(kMaxTextureSide) || size->height > uint32_t(kMaxTextureSide))
            return QStringLiteral("is %1 \u00D7 %2 pixels, more than the %3 \u00D7 %3 a texture may have")
                .arg(size->width)
                .arg(size->height)
                .arg(kMaxTextureSide);
        return {};
    } catch (...) {
        return fileProblem(std::current_exception());
    }
}

// Why a sky file cannot be used, or nothing. It is decoded whole: a damaged one would leave the
// scene without a picture and fail every rebuild.
QString skyProblem(const QString& path) {
    try {
        loadHDR(nativePath(path));
        return {};
    } catch (...) {
        return fileProblem(std::current_exception());
    }
}

// A name that is safe as one path step or query value: letters, digits, ".", "_" and "-", not
// starting with a dot.
bool plainName(const QString& text) {
    if (text.isEmpty() || text.size() > 256 || text.startsWith(u'.')) return false;
    for (const QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
              c == u'_' || c == u'-'))
            return false;
    return true;
}

// A path within the catalogue's file tree: plain names joined by "/".
bool catalogPath(const QString& text) {
    const QStringList steps = text.split(u'/');
    return std::all_of(steps.cbegin(), steps.cend(), [](const QString& step) { return plainName(step); });
}

// A configured product's state from its record: the configurator document kept as text, parsed
// anew, with the record's picks and render picks.
ConfiguredState configuredState(const ItemRecord& record, const net::Endpoints& endpoints) {
    if (!record.config) throw SceneFileError(QStringLiteral("its configurator is missing"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(record.config->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) throw SceneFileError(error.errorString());
    if (!document.isObject()) throw SceneFileError(QStringLiteral("its configurator is missing"));
    return ConfiguredState{std::make_shared<const KestravaConfig>(document.object(), endpoints),
                           record.selections.value_or(Picks()), record.bulk.value_or(Picks())};
}

class Opening {
public:
    Opening(std::optional<QString> base, bool recovered) : m_base(std::move(base)), m_recovered(recovered) {}

    QStringList problems;
    // Textures and skies that are there but cannot be used: path → why, as the end of a sentence.
    QMap<QString, QString> unusableTextures, unusableSkies;

    // The regular file the reference names (a link to one counts), or nothing. Anything else is
    // never read: a FIFO would hold its reader for good, a folder or a device is no picture or model.
    std::optional<QString> resolve(const FileRef& ref) const {
        const std::optional<std::filesystem::path> found = located(ref);
        if (std::error_code ec; !found || !std::filesystem::is_regular_file(*found, ec)) return std::nullopt;
        return pathText(*found);
    }

    // The file a texture or a sky reference names, when it can be used.
    std::optional<QString> texture(const FileRef& ref) const { return usable(ref, unusableTextures); }
    std::optional<QString> sky(const FileRef& ref) const { return usable(ref, unusableSkies); }

    // Why a reference resolves to nothing, or to a file in `unusable`, as the end of a sentence
    // about its file: a name that leads out of its folder (by "..", an absolute path or a link), a
    // file that is not there, something that is not a file, or a file that cannot be used, named
    // as the scene names it.
    QString whyNot(const FileRef& ref, const QMap<QString, QString>& unusable = {}) const {
        const QString outside = QStringLiteral("lies outside the scene package");
        const QString missing = QStringLiteral("is missing");
        if (const std::optional<std::filesystem::path> found = located(ref)) {
            if (std::error_code ec; !std::filesystem::exists(*found, ec)) return missing;
            const std::optional<QString> path = resolve(ref);
            const QString why = path ? unusable.value(*path) : QStringLiteral("is not a file");
            return QStringLiteral("(%1) %2").arg(shownName(ref), why);
        }
        if (ref.bundled) return QStringLiteral("lies outside the program's resources");
        if (ref.file && m_base) return outside;
        // Outside a recovery, only the package's own files are opened.
        if (ref.path && !m_recovered) return outside;
        return missing;
    }

    ShotLook look(const LookRecord& r) {
        ShotLook l;
        transcribe(lookFields<SkyRecord>, lookFields<Sky>, r, l, [&](const SkyRecord& record) -> std::optional<Sky> {
            if (const std::optional<QString> path = sky(record.file)) return Sky{record.name, *path};
            // Shots often keep the scene's sky: its problem is told once.
            const QString problem = QStringLiteral("The sky %1 %2; the default sky is used")
                                        .arg(record.name, whyNot(record.file, unusableSkies));
            if (!m_toldSkies.contains(problem)) problems.append(problem);
            m_toldSkies.insert(problem);
            return std::nullopt;
        });
        return l;
    }

    QMap<int, MaterialEdit> materials(const ItemRecord& item) {
        QMap<int, MaterialEdit> edits;
        for (const MaterialRecord& m : item.materials) {
            MaterialEdit edit;
            transcribe(materialFields<FileRef>, materialFields<QString>, m.overrides, edit,
                       [&](const FileRef& ref) { return texture(ref); });
            const auto leftOut = [&](const std::optional<FileRef>& ref, const std::optional<QString>& path,
                                     const QString& what) {
                if (ref && !path)
                    problems.append(item.name + QStringLiteral(": a replaced ") + what + u' ' +
                                    whyNot(*ref, unusableTextures));
            };
            leftOut(m.overrides.mrTexture, edit.mrTexture, QStringLiteral("roughness map"));
            leftOut(m.overrides.baseTexture, edit.baseTexture, QStringLiteral("colour texture"));
            leftOut(m.overrides.normalTexture, edit.normalTexture, QStringLiteral("bump texture"));
            edits.insert(int(m.index), edit);
        }
        return edits;
    }

private:
    std::optional<QString> usable(const FileRef& ref, const QMap<QString, QString>& unusable) const {
        std::optional<QString> path = resolve(ref);
        if (path && unusable.contains(*path)) return std::nullopt;
        return path;
    }

    // Where the reference leads, whether or not anything is there; nothing when it leads out of
    // its folder, or names a path that only the recovery file may name.
    std::optional<std::filesystem::path> located(const FileRef& ref) const {
        if (ref.bundled) return resolveInside(nativePath(resourcesFolder()), nativePath(*ref.bundled));
        if (ref.file && m_base) return resolveInside(nativePath(*m_base), nativePath(*ref.file));
        if (ref.path && m_recovered && QDir::isAbsolutePath(*ref.path)) return nativePath(QDir::cleanPath(*ref.path));
        return std::nullopt;
    }

    // A located reference's name as the report shows it: inside the package or the program's
    // resources; of a file the recovery file names by path, only its name.
    QString shownName(const FileRef& ref) const {
        if (ref.bundled) return *ref.bundled;
        if (ref.file && m_base) return *ref.file;
        return QFileInfo(*ref.path).fileName();
    }

    std::optional<QString> m_base;
    bool m_recovered;
    QSet<QString> m_toldSkies;
};

// Whether this open still counts: an open begun later, or a scene replaced meanwhile, overtakes
// it, and it then stops without a word. Checked after every wait.
struct Turn {
    QPointer<StudioModel> model;
    qint64 generation;

    bool overtaken() const { return !model || model->document().openGeneration() != generation; }
};

// The model file of a product kept with the scene.
QUrl fileModel(const ItemRecord& record, const Opening& opening) {
    const std::optional<QString> path = record.file ? opening.resolve(*record.file) : std::nullopt;
    if (!path)
        throw SceneFileError(QStringLiteral("its file ") +
                             (record.file ? opening.whyNot(*record.file) : QStringLiteral("is missing")));
    return QUrl::fromLocalFile(*path);
}

// A cloud-library product's model, downloaded; the item keeps the reference.
QCoro::Task<QUrl> libraryModel(const ItemRecord& record, SceneItem& item, StudioModel* model,
                               const net::Endpoints& endpoints) {
    LibraryDownloads* const downloads = model->libraryDownloads();
    if (!record.library || !downloads) throw SceneFileError(QStringLiteral("sign in to download it"));
    if (!plainName(record.library->id))
        throw SceneFileError(QStringLiteral("its cloud-library reference is not valid"));
    const auto valid = [](const std::optional<QString>& text) -> std::optional<QUrl> {
        if (!text) return std::nullopt;
        const QUrl address(*text, QUrl::StrictMode);
        if (!address.isValid()) return std::nullopt;
        return address;
    };
    const LibraryModel stored{record.library->id, record.library->title, std::nullopt, valid(record.library->glbURL),
                              valid(record.library->sourceURL)};
    // An earlier download is used whatever its address: nothing is fetched from it.
    if (const std::optional<QUrl> file = downloads->downloaded(stored)) {
        item.library = stored;
        co_return *file;
    }
    // Only addresses on the cloud storage are handed on to a download.
    std::optional<QUrl> refused;
    const auto storage = [&](const std::optional<QUrl>& address) -> std::optional<QUrl> {
        if (!address || net::isStorageURL(endpoints, *address)) return address;
        refused = address;
        return std::nullopt;
    };
    LibraryModel library = stored;
    library.glbURL = storage(stored.glbURL);
    library.sourceURL = storage(stored.sourceURL);
    if (refused && !library.glbURL && !library.sourceURL)
        throw SceneFileError(QStringLiteral("could not be downloaded: %1 is not the cloud storage")
                                 .arg(refused->adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                          .toDisplayString()));
    QUrl file;
    try {
        QCoro::Task<QUrl> downloading = downloads->download(library);
        file = co_await std::move(downloading);
    } catch (...) {
        // A model without any address has nothing to download, which the library says itself.
        if (!library.glbURL && !library.sourceURL) throw;
        throw SceneFileError(QStringLiteral("could not be downloaded: ") + describeFailure(std::current_exception()));
    }
    item.library = library;
    co_return file;
}

// The model file of a built-in object.
QUrl primitiveModel(const ItemRecord& record) {
    const std::optional<Primitive> primitive =
        record.primitive ? Primitive::fromId(record.primitive->toStdString()) : std::nullopt;
    if (!primitive) throw SceneFileError(QStringLiteral("unknown object"));
    return QUrl::fromLocalFile(pathText(primitive->file()));
}

// A configured product's model as the configured products prepare it, with its info; the item
// keeps the configuration. An empty address when the open was overtaken meanwhile.
QCoro::Task<QUrl> configuredModel(const ItemRecord& record, SceneItem& item, std::optional<ProductInfo>& info,
                                  const OpenContext& context, const Turn& turn) {
    ConfiguredState state = configuredState(record, context.endpoints);
    if (!context.configured) throw LibraryError("Sign in to open configured products.");
    // GCC 12 destroys temporaries of a co_await expression twice: every task is named first.
    QCoro::Task<ConfiguredProducts::Prepared> preparing = context.configured->prepare(state);
    const ConfiguredProducts::Prepared prepared = co_await std::move(preparing);
    if (turn.overtaken()) co_return QUrl();
    QCoro::Task<ProductInfo> reading = ConfiguredProducts::configuredInfo(
        prepared.url, prepared.overrides, turn.model->rendererHost().sceneCancellation());
    info = co_await std::move(reading);
    item.configured = std::move(state);
    item.overrides = prepared.overrides;
    co_return prepared.url;
}

// An Amazon catalogue model, downloaded; the item keeps the reference and its title.
QCoro::Task<QUrl> amazonModel(const ItemRecord& record, SceneItem& item, StudioModel* model) {
    CatalogueDownloads* const downloads = model->catalogueDownloads();
    if (!record.amazon || !downloads) throw SceneFileError(QStringLiteral("its Amazon model is missing"));
    if (!plainName(record.amazon->id) || !catalogPath(record.amazon->glb))
        throw SceneFileError(QStringLiteral("its Amazon reference is not valid"));
    const QUrl file = co_await downloads->download(record.amazon->id, record.amazon->glb);
    item.amazon = AmazonRef{record.amazon->id, record.amazon->glb, record.name};
    item.title = record.name;
    co_return file;
}

// The record's product with its model file and info, fetched or prepared as its kind needs;
// nothing when the open was overtaken meanwhile. Throws when the product cannot be brought back.
QCoro::Task<std::optional<SceneItem>> loadProduct(const ItemRecord& record, const Opening& opening,
                                                  const OpenContext& context, const Turn& turn) {
    SceneItem item;
    item.id = record.id;
    QUrl modelFile;
    std::optional<ProductInfo> info;
    switch (record.kind) {
    case ItemRecord::Kind::file:
        modelFile = fileModel(record, opening);
        break;
    case ItemRecord::Kind::library: {
        QCoro::Task<QUrl> downloading = libraryModel(record, item, turn.model, context.endpoints);
        modelFile = co_await std::move(downloading);
        break;
    }
    case ItemRecord::Kind::primitive:
        modelFile = primitiveModel(record);
        break;
    case ItemRecord::Kind::configured: {
        QCoro::Task<QUrl> preparing = configuredModel(record, item, info, context, turn);
        modelFile = co_await std::move(preparing);
        break;
    }
    case ItemRecord::Kind::amazon: {
        QCoro::Task<QUrl> downloading = amazonModel(record, item, turn.model);
        modelFile = co_await std::move(downloading);
        break;
    }
    }
    if (turn.overtaken()) co_return std::nullopt;
    if (!info) {
        try {
            QCoro::Task<ProductInfo> reading = turn.model->productInfo(modelFile);
            info = co_await std::move(reading);
        } catch (const ModelSizeError& error) {
            throw SceneFileError(error.about(QStringLiteral("its model ") + fileName(modelFile)));
        } catch (...) {
            throw SceneFileError(QStringLiteral("its model could not be read"));
        }
    }
    item.url = modelFile;
    item.info = *info;
    co_return item;
}

// Every product of the scene that can be brought back, placed and with its material edits; the
// others are named in the problems. Nothing when the open was overtaken meanwhile.
QCoro::Task<std::optional<QList<SceneItem>>> loadItems(const SceneFile& scene, Opening& opening,
                                                       const OpenContext& context, const Turn& turn) {
    QList<SceneItem> items;
    for (const ItemRecord& record : scene.items) {
        if (turn.overtaken()) co_return std::nullopt;
        std::optional<SceneItem> item;
        try {
            QCoro::Task<std::optional<SceneItem>> loading = loadProduct(record, opening, context, turn);
            item = co_await std::move(loading);
        } catch (...) {
            opening.problems.append(record.name + QStringLiteral(": ") + describeFailure(std::current_exception()));
            continue;
        }
        if (turn.overtaken()) co_return std::nullopt;
        item->variant = record.variant;
        item->position = record.position;
        item->rotation = record.rotation;
        item->scale = record.scale;
        item->materials = opening.materials(record);
        items.append(*item);
    }
    co_return items;
}

// Thumbnails are read from `folder`, the one that holds the scene file.
QList<Shot> readShots(const SceneFile& scene, Opening& opening, const QString& folder) {
    QList<Shot> shots;
    for (const ShotRecord& record : scene.shots) {
        Shot shot;
        shot.id = record.id;
        shot.name = record.name;
        shot.camera = OrbitCamera{record.camera.target, record.camera.distance, record.camera.azimuthDeg,
                                  record.camera.elevationDeg, record.camera.fovDeg};
        shot.look = opening.look(record.look);
        shot.thumbnail = readThumbnail(record.thumbnail, folder);
        if (record.lifestyle)
            if (const std::optional<QString> path = opening.resolve(*record.lifestyle))
                shot.lifestyle = QUrl::fromLocalFile(*path);
        shots.append(shot);
    }
    return shots;
}

// Every texture and sky the scene names is checked before the scene takes it, off the main thread:
// one that cannot be used would fail every rebuild. What cannot be used is left out and named as
// a missing file is. False when the open was overtaken meanwhile.
QCoro::Task<bool> checkFiles(const SceneFile& scene, Opening& opening, const Turn& turn) {
    QSet<QString> textures, skies;
    const auto add = [&](QSet<QString>& paths, const std::optional<FileRef>& ref) {
        if (!ref) return;
        if (const std::optional<QString> path = opening.resolve(*ref)) paths.insert(*path);
    };
    for (const ItemRecord& item : scene.items)
        for (const MaterialRecord& m : item.materials)
            forEachField(materialFields<FileRef>, [&](const auto& field) {
                if constexpr (requires { field.slot; }) add(textures, m.overrides.*field.member);
            });
    if (scene.floor)
        forEachField(floorFields<FileRef>, [&](const auto& field) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field.member)>,
                                         std::optional<FileRef> FloorRecord::*>)
                add(textures, (*scene.floor).*field.member);
        });
    add(skies, scene.look.sky ? std::optional(scene.look.sky->file) : std::nullopt);
    for (const ShotRecord& shot : scene.shots)
        add(skies, shot.look.sky ? std::optional(shot.look.sky->file) : std::nullopt);

    using Unusable = std::pair<QMap<QString, QString>, QMap<QString, QString>>;
    QFuture<Unusable> checking = QtConcurrent::run([textures, skies] {
        Unusable unusable;
        for (const QString& path : textures)
            if (const QString problem = textureProblem(path); !problem.isEmpty()) unusable.first.insert(path, problem);
        for (const QString& path : skies)
            if (const QString problem = skyProblem(path); !problem.isEmpty()) unusable.second.insert(path, problem);
        return unusable;
    });
    Unusable unusable = co_await checking;
    if (turn.overtaken()) co_return false;
    opening.unusableTextures = std::move(unusable.first);
    opening.unusableSkies = std::move(unusable.second);
    co_return true;
}

// A missing or dropped sky gives way to the default one: the scene's to the first of the model's
// skies, a shot's to the scene's.
void useDefaultSkies(ShotLook& look, QList<Shot>& shots, const StudioModel& model) {
    if (!look.sky && !model.look().skies().isEmpty()) look.sky = model.look().skies().first();
    for (Shot& shot : shots)
        if (!shot.look.sky) shot.look.sky = look.sky;
}

void restoreFloor(StudioModel& model, const SceneFile& scene, Opening& opening) {
    model.look().resetFloor();
    if (!scene.floor) return;
    FloorLook floor;
    transcribe(floorFields<FileRef>, floorFields<QString>, *scene.floor, floor,
               [&](const FileRef& ref) { return opening.texture(ref); });
    model.look().setFloor(floor);
    const auto leftOut = [&](const std::optional<FileRef>& ref, const std::optional<QString>& path,
                             const QString& what) {
        if (ref && !path)
            opening.problems.append(QStringLiteral("The floor's ") + what + u' ' +
                                    opening.whyNot(*ref, opening.unusableTextures));
    };
    leftOut(scene.floor->texture, floor.texture, QStringLiteral("texture"));
    leftOut(scene.floor->normalTexture, floor.normalTexture, QStringLiteral("bump texture"));
    leftOut(scene.floor->roughTexture, floor.roughTexture, QStringLiteral("roughness map"));
}

// Hands the products, lights, look, camera and shots to the model; the current shot only when
// the scene has it.
void restoreStudio(StudioModel& model, const SceneFile& scene, const QList<SceneItem>& items, const ShotLook& look,
                   const QList<Shot>& shots) {
    std::optional<OrbitCamera> camera;
    if (scene.camera)
        camera = OrbitCamera{scene.camera->target, scene.camera->distance, scene.camera->azimuthDeg,
                             scene.camera->elevationDeg, scene.camera->fovDeg};
    std::optional<QUuid> currentShot;
    if (scene.currentShot &&
        std::any_of(shots.cbegin(), shots.cend(), [&](const Shot& s) { return s.id == *scene.currentShot; }))
        currentShot = scene.currentShot;
    model.restore(items, scene.lights, look, camera, scene.focal, shots, currentShot);
}

// An opened package becomes the document, clean and recent; the recovery file restores the
// document it was saved from, unsaved.
void setDocument(StudioModel& model, const QUrl& url, const SceneFile& scene, bool recovered) {
    if (recovered) {
        std::optional<QUrl> document;
        if (scene.document && QDir::isAbsolutePath(*scene.document)) document = QUrl::fromLocalFile(*scene.document);
        model.recoverDocument(document);
    } else {
        model.setDocument(url);
        RecentScenes::add(url);
    }
}

void reportProblems(StudioModel& model, const QStringList& problems, qsizetype opened, qsizetype saved) {
    if (problems.isEmpty()) return;
    QString report = QStringLiteral("Some of the scene could not be opened:\n\u2022 ") +
                     problems.join(QStringLiteral("\n\u2022 "));
    if (opened < saved) report += QStringLiteral("\n\nSaving now leaves the missing products out of the scene file.");
    model.setError(report);
}

} // namespace

SceneRead readScene(const QString& file, const QString& name) {
    const QString unreadable = name + QStringLiteral(" could not be read: ");
    const QString notAScene = name + QStringLiteral(" is not a Kestrava scene, or it is damaged.");
    QByteArray bytes;
    try {
        bytes = bytesOf(readRegularFile(nativePath(file), SceneFile::maxBytes));
    } catch (const FileError& error) {
        if (error.error() != EFBIG) return {std::nullopt, notAScene};
        return {std::nullopt,
                unreadable + QStringLiteral("it is larger than a scene may be (%1 MB)").arg(SceneFile::maxBytes >> 20)};
    } catch (...) {
        return {std::nullopt, notAScene};
    }
    try {
        SceneFile scene = SceneFile::decode(bytes);
        if (scene.format > SceneFile::currentFormat) return {std::nullopt, newerFormat};
        return {std::move(scene), {}};
    } catch (const SceneFileDamagedError& error) {
        // Whatever format it states, a damaged file is damaged.
        return {std::nullopt, unreadable + QString::fromUtf8(error.what())};
    } catch (const SceneFileDecodingError& error) {
        if (saysNewer(bytes)) return {std::nullopt, newerFormat};
        return {std::nullopt, unreadable + QString::fromUtf8(error.what())};
    }
}

bool packageExists(const QString& path) {
    std::error_code ec;
    return std::filesystem::exists(nativePath(path), ec) || setAsideCopy(path);
}

QCoro::Task<bool> open(QUrl url, StudioModel* target, bool recovered, OpenContext context) {
    const Turn turn{target, target->document().advanceOpenGeneration()};
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    const QString package = standardizedPath(url.toLocalFile());
    const QString file = recovered ? package : package + QStringLiteral("/scene.json");

    // A large file takes a while to read: never on the main thread. A package that a killed save
    // left set aside comes back first. GCC 12 mishandles temporaries inside a co_await expression:
    // the future is named first.
    QFuture<SceneRead> reading = QtConcurrent::run([package, file, name, recovered] {
        if (!recovered) restoreSetAside(package);
        return readScene(file, name);
    });
    SceneRead read = co_await reading;
    if (turn.overtaken()) co_return false;
    if (!read.scene) throw SceneFileError(read.failure);
    const SceneFile scene = std::move(*read.scene);

    Opening opening(recovered ? std::nullopt : std::optional<QString>(package), recovered);
    QCoro::Task<bool> checking = checkFiles(scene, opening, turn);
    const bool checked = co_await std::move(checking);
    if (!checked) co_return false;
    QCoro::Task<std::optional<QList<SceneItem>>> loading = loadItems(scene, opening, context, turn);
    const std::optional<QList<SceneItem>> items = co_await std::move(loading);
    if (!items || turn.overtaken()) co_return false;

    ShotLook look = opening.look(scene.look);
    QList<Shot> shots = readShots(scene, opening, recovered ? QFileInfo(package).path() : package);
    StudioModel& model = *turn.model;
    useDefaultSkies(look, shots, model);
    restoreFloor(model, scene, opening);
    restoreStudio(model, scene, *items, look, shots);
    setDocument(model, url, scene, recovered);
    reportProblems(model, opening.problems, items->size(), scene.items.size());
    co_return true;
}

} // namespace kestrava::SceneDocument
