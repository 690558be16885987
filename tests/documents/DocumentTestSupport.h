// What the document tests share: the studio tests' fixture (its own folder, settings and a small
// viewport) with a home folder of its own, so that the recovery file, the recent scenes and the
// caches of tests running at the same time never meet; small scenes built with fixed identifiers;
// reading a package's files.
#pragma once

#include "../studio/StudioTestSupport.h"
#include "configurator/ConfiguredProducts.h"
#include "configurator/KestravaConfig.h"
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"
#include "documents/SceneFile.h"
#include "import/Primitive.h"
#include "kestrava/core/LibraryError.h"
#include "testsupport/RunTask.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace kestrava::test {

inline QUuid fixedId(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar('0')));
}

inline QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The path, with its folder made.
inline std::filesystem::path inMadeFolder(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    return path;
}

// Read by the path's own bytes, which Qt's files would take for UTF-8.
inline QByteArray readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return QByteArray::fromStdString({std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
}

inline void writeAll(const std::filesystem::path& path, const QByteArray& bytes) {
    std::filesystem::create_directories(path.parent_path());
    QFile file(qpath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

inline ino_t inode(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The names directly inside a folder, sorted.
inline QStringList entries(const std::filesystem::path& folder) {
    return QDir(qpath(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline SceneItem product(int id, const QUrl& url, const QString& title = {}) {
    SceneItem item;
    item.id = fixedId(id);
    item.url = url;
    if (!title.isEmpty()) item.title = title;
    item.info.boundsMin = {-0.5f, 0, -0.5f};
    item.info.boundsMax = {0.5f, 1, 0.5f};
    return item;
}

inline StudioLight testLight(int id, StudioLight::Kind kind = StudioLight::Kind::area) {
    StudioLight light = StudioLight::make(kind, {0, 0.5f, 0}, 0.5f);
    light.id = fixedId(id);
    return light;
}

inline QImage testPicture(QColor colour) {
    QImage image(8, 6, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// The cloud storage the configurator tests' documents name.
inline net::Endpoints storageEndpoints() {
    net::Endpoints endpoints;
    endpoints.storageHost = QUrl(QStringLiteral("https://storage.test"));
    endpoints.storageDownloadHost = QUrl(QStringLiteral("https://files.test"));
    return endpoints;
}

inline ConfigRef configurator(const QByteArray& text, const net::Endpoints& endpoints = storageEndpoints()) {
    return std::make_shared<const KestravaConfig>(QJsonDocument::fromJson(text).object(), endpoints);
}

// A configurable sofa: its legs hide its feet, its fabric has a few numbers and a title that is
// not plain ASCII, so that the document's text shows how numbers and characters are written.
inline const QByteArray sofaConfigurator = R"({"productTitle": "Sofa", "configuratorId": "sofa-7",
  "modelUrl": "https://storage.test/m/sofa.glb",
  "configs": [{"id": "legs", "title": "Legs", "variants": [{"id": "oak", "title": "Oak"},
      {"id": "steel", "title": "Steel", "model_changes": {"visibility": {"hide": ["Feet"]}}}]},
    {"id": "fabric", "title": "Fabric", "variants": [
      {"id": 12, "title": "Velours côtelé", "model_changes": {"physical_size": {"width": 2.1, "depth": 0.95}}},
      {"id": "linen", "title": "Linen"}, {"id": "wool", "title": "Wool"}]}]})";

// A scene with every kind of record a package holds: a product file with material edits whose
// textures share a name (and one texture used twice), a primitive, a cloud-library and a
// catalogue product (whose files stand in the download caches), a configured product with picks
// and render picks, three lights, a sky of the user's, floor maps, two shots (one with a
// thumbnail and a lifestyle picture) and a current shot. Every identifier is fixed, so its scene
// file is always the same.
struct RichScene {
    std::filesystem::path folder; // the user's files
    QUrl chair, lamp, rug, cube, sofa;
    QString oak, otherOak, sky, lifestyle;

    explicit RichScene(const std::filesystem::path& root) : folder(root / "user") {
        for (const char* sub :
             {"models", "cache/library", "cache/abo", "cache/storage", "textures/dark", "skies", "pictures", "floor"})
            std::filesystem::create_directories(folder / sub);
        chair = fileURL(writeVariantsGLB(folder / "models/chair.glb"));
        lamp = fileURL(writeBoxGLB(folder / "cache/library/lamp.glb", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}));
        rug = fileURL(writeBoxGLB(folder / "cache/abo/rug.glb", {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}));
        sofa = fileURL(writeBoxGLB(folder / "cache/storage/sofa.glb", {-1, 0, -0.5f}, {1, 0.8f, 0.5f}));
        cube = QUrl::fromLocalFile(QString::fromStdString(Primitive(Primitive::box).file().string()));
        oak = qpath(writeCheckerPNG(folder / "textures/oak.png"));
        otherOak = qpath(folder / "textures/dark/oak.png");
        GlbBuilder::writeBytes(folder / "textures/dark/oak.png", checkerPNG(Qt::darkGray, Qt::black));
        std::filesystem::copy_file(KESTRAVA_SOURCE_DIR "/resources/skies/venice_sunset_1k.hdr",
                                   folder / "skies/Studio.hdr");
        sky = qpath(folder / "skies/Studio.hdr");
        lifestyle = qpath(writeCheckerPNG(folder / "pictures/living room.png"));
        for (const char* map : {"concrete.png", "concrete normal.png", "concrete rough.png"})
            writeCheckerPNG(folder / "floor" / map);
    }

    ShotLook look(bool withSize) const {
        ShotLook l;
        l.backdrop = Backdrop::white;
        l.skyBehind = true;
        l.backgroundColor = {0.2f, 0.3f, 0.4f};
        l.sky = Sky{QStringLiteral("Studio"), sky};
        l.skyIntensity = 1.25f;
        l.skyRotation = 30;
        l.sunAzimuth = 120;
        l.sunElevation = 35;
        l.sunIntensity = 3;
        l.sunColor = {1, 0.9f, 0.8f};
        l.sunSoftness = 2;
        l.exposure = 1.1f;
        l.lights = {testLight(20, StudioLight::Kind::spot)};
        if (withSize) l.size = QSize(1920, 1080);
        return l;
    }

    void restore(StudioModel& m) const {
        SceneItem file = product(1, chair);
        file.variant = QStringLiteral("Blue");
        file.position = {0.5f, 0, -1.25f};
        file.rotation = 90;
        file.scale = 1.5f;
        MaterialEdit edit;
        edit.color = float3{0.2f, 0.4f, 0.6f};
        edit.roughness = 0.35f;
        edit.useNormalMap = false;
        edit.baseTexture = oak;
        edit.normalTexture = otherOak;
        edit.mrTexture = oak;
        file.materials.insert(0, edit);
        MaterialEdit tint;
        tint.metallic = 1;
        file.materials.insert(3, tint);
        SceneItem shape = product(2, cube);
        shape.position = {2, 0, 0};
        SceneItem library = product(3, lamp);
        library.library = LibraryModel{QStringLiteral("lamp01"), QStringLiteral("Lamp"), std::nullopt,
                                       QUrl(QStringLiteral("https://storage.test/models/lamp.glb")), std::nullopt};
        library.position = {-2, 0, 0};
        SceneItem amazon = product(4, rug, QStringLiteral("Rug"));
        amazon.amazon =
            AmazonRef{QStringLiteral("B07B4DBBVX"), QStringLiteral("original/1/B07B4DBBVX.glb"), QStringLiteral("Rug")};
        amazon.position = {0, 0, 2};
        SceneItem configured = product(5, sofa);
        configured.configured = ConfiguredState{
            configurator(sofaConfigurator), {{"legs", {"steel"}}, {"fabric", {"12"}}}, {{"fabric", {"12", "wool"}}}};
        configured.overrides.hiddenNodes = {"Feet"};
        configured.info.boundsMin = {-1, 0, -0.5f};
        configured.info.boundsMax = {1, 0.8f, 0.5f};
        configured.position = {0, 0, -2};

        Shot hero;
        hero.id = fixedId(30);
        hero.name = QStringLiteral("Hero");
        hero.camera = OrbitCamera{{0, 0.5f, 0}, 2.5f, -20, 10, 30};
        hero.look = look(true);
        hero.thumbnail = testPicture(Qt::red);
        hero.lifestyle = QUrl::fromLocalFile(lifestyle);
        Shot side;
        side.id = fixedId(31);
        side.name = QStringLiteral("Side");
        side.camera = OrbitCamera{{0, 0, 0}, 4, 90, 0, 40};
        side.look = look(false);

        m.restore({file, shape, library, amazon, configured},
                  {testLight(10), testLight(11, StudioLight::Kind::spot), testLight(12, StudioLight::Kind::point)},
                  look(false), OrbitCamera{{0, 0.4f, 0}, 5, -35, 14, 28.8f}, 42.0f, {hero, side}, side.id);
        m.look().set(&FloorLook::color, {0.7f, 0.6f, 0.5f});
        m.look().set(&FloorLook::roughness, 0.5f);
        m.look().set(&FloorLook::tile, 2);
        m.look().setFloorMaps(qpath(folder / "floor/concrete.png"), qpath(folder / "floor/concrete normal.png"),
                              qpath(folder / "floor/concrete rough.png"));
    }

    // The application's downloads, standing on the files in the caches.
    void installDownloads(StudioModel& m, LibraryAnswers& libraryAnswers, CatalogueAnswers& catalogueAnswers) const {
        const QUrl library = lamp, amazon = rug, storage = sofa;
        libraryAnswers.model = [library](LibraryModel) -> QCoro::Task<QUrl> { co_return library; };
        catalogueAnswers.model = [amazon](QString, QString) -> QCoro::Task<QUrl> { co_return amazon; };
        libraryAnswers.file = [storage](QUrl url, QString) -> QCoro::Task<QUrl> {
            if (url != QUrl(QStringLiteral("https://storage.test/m/sofa.glb")))
                throw LibraryError("not in the cloud storage: " + url.toString().toStdString());
            co_return storage;
        };
        m.setLibraryDownloads(&libraryAnswers);
        m.setCatalogueDownloads(&catalogueAnswers);
    }
};

class DocumentTest : public StudioTest {
protected:
    DocumentTest() {
        // The recovery file and the caches live under the home folder, whatever the test mode.
        qputenv("HOME", m_home.path().toUtf8());
        testing::ensureApplication();
    }

    // A model whose dirty check compares scene fingerprints, as the program's has: the scene
    // documents' (on a clock of the test's, which never ticks here).
    StudioModel& makeSceneModel() {
        m_documents.reset();
        StudioModel& m = makeModel();
        m_documents = std::make_unique<SceneDocuments>(m, SceneDocument::OpenContext{}, SceneDocuments::Clock::manual);
        return m;
    }

    // Saves and reports the failure's text instead of throwing. Each save leaves its copies to
    // the next, as the open document's saves do.
    std::optional<std::string> trySave(const std::filesystem::path& package) {
        try {
            SceneDocument::save(*model, QUrl::fromLocalFile(qpath(package)), m_copies);
            return std::nullopt;
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }

    void open(const std::filesystem::path& package, bool recovered = false, SceneDocument::OpenContext context = {}) {
        testing::runTask(SceneDocument::open(QUrl::fromLocalFile(qpath(package)), model.get(), recovered, context));
    }

    // What opening the rich scene into the current model needs: the storage addresses its library
    // product and configurator name, and the model's configured products.
    SceneDocument::OpenContext richContext(const net::Endpoints& endpoints = storageEndpoints()) {
        m_files = std::make_unique<ConfiguredFiles>(endpoints, dir() / "configured cache");
        return {endpoints, new ConfiguredProducts(*model, *m_files)}; // the model's child
    }

    // The application's downloads, answered by the test.
    LibraryAnswers library;
    CatalogueAnswers catalogue;

private:
    QTemporaryDir m_home;
    std::unique_ptr<ConfiguredFiles> m_files;
    std::unique_ptr<SceneDocuments> m_documents;
    SceneDocument::SavedCopies m_copies;
};

} // namespace kestrava::test
