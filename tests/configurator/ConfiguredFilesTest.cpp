// Configured files against HTTPS stand-ins of cloud storage: fetching published configurators and
// what is refused, the texture cache (each file downloaded once, names that stay inside the cache),
// transfers that end at the storage hosts, and failed downloads that leave nothing behind.
#include "configurator/ConfiguredFiles.h"

#include "kestrava/core/LibraryError.h"
#include "modelreading/LoadGLB.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include "TestFolder.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace kestrava;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

class ConfiguredFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kestrava::testing::ensureApplication();
        standIn = new StandIn({"storage", "storagefiles", "elsewhere"}, {StandIn::module("storage.py")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override {
        standIn->setRoutes({});
        standIn->setFixtures({});
        standIn->clearRequests();
    }

    // Objects of the stand-in bucket: object path → answer (a local file's path or an answer object).
    static void setObjects(const QJsonObject& objects) {
        standIn->setFixtures({{"storage", QJsonObject{{"objects", objects}}}});
    }
    static QUrl object(const QString& path) {
        return QUrl(standIn->base("storage").toString() + "/stand-in-bucket/" + path);
    }
    static QUrl downloadObject(const QString& path) {
        return QUrl(standIn->base("storagefiles").toString() + "/v0/b/stand-in-bucket/o/" +
                    QString::fromLatin1(QUrl::toPercentEncoding(path)) + "?alt=media");
    }
    static QStringList requestedPaths() {
        QStringList paths;
        for (const QJsonObject& r : standIn->requests())
            paths.append(r.value("host").toString() + " " + r.value("path").toString());
        return paths;
    }
    static QStringList filesIn(const std::filesystem::path& folder) {
        QStringList names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            names.append(QString::fromStdString(entry.path().filename().string()));
        names.sort();
        return names;
    }
    static std::string errorOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }

    ConfiguredFiles files() { return ConfiguredFiles(standIn->endpoints(), cache.path()); }

    static inline StandIn* standIn = nullptr;
    TestFolder cache{"configured-files"};
};

TEST_F(ConfiguredFilesTest, FetchesAPublishedConfigurator) {
    const QString path = "Configurators/org-1/cfg-9/kestrava_config.json";
    setObjects({{path, QJsonObject{{"json", QJsonObject{{"productTitle", "Sofa"},
                                                        {"modelUrl", object("models/sofa.glb").toString()},
                                                        {"configs", QJsonArray{QJsonObject{{"id", "fabric"}}}}}}}}});
    ConfiguredFiles configured = files();
    const ConfigRef config = runTask(configured.fetchConfig(object(path)));
    EXPECT_EQ(config->title(), QStringLiteral("Sofa"));
    EXPECT_EQ(config->modelURL(), object("models/sofa.glb"));
    ASSERT_EQ(config->options().size(), 1);
    // Every open asks the service again.
    runTask(configured.fetchConfig(object(path)));
    EXPECT_EQ(standIn->requests().size(), 2);
}

TEST_F(ConfiguredFilesTest, RefusedConfigurators) {
    const QString cyclic =
        R"({"configs": [{"id": "a", "subConfig": true, "variants": [{"linkedSubConfigs": ["a"]}]}]})";
    const struct {
        QJsonObject answer;
        std::string message;
    } cases[] = {
        {{{"status", 404}}, "This configurator has not been published yet. Publish it on the website first."},
        {{{"status", 403}}, "This configurator has not been published yet. Publish it on the website first."},
        {{{"status", 500}}, "Could not load the configurator (HTTP 500)."},
        {{{"status", 204}}, "Could not load the configurator (HTTP 204)."},
        {{{"json", QJsonArray{1, 2}}}, "The configurator file is not valid."},
        {{{"body", "<html>maintenance</html>"}}, "The configurator file could not be read: illegal value."},
        {{{"json", QJsonObject{{"configs", 3}}}}, "This configurator has no options."},
        {{{"body", cyclic}}, "This configurator's sub-configurations link to each other in a circle."},
        // Nesting far past anything a document needs is refused by the reader, not followed.
        {{{"body", QString(100000, '[') + QString(100000, ']')}},
         "The configurator file could not be read: too deeply nested document."},
    };
    ConfiguredFiles configured = files();
    for (const auto& c : cases) {
        setObjects({{"c.json", c.answer}});
        EXPECT_EQ(errorOf([&] { runTask(configured.fetchConfig(object("c.json"))); }), c.message)
            << QJsonDocument(c.answer).toJson(QJsonDocument::Compact).left(80).toStdString();
    }
    // Configurators are fetched from cloud storage only.
    const QUrl other(standIn->base("elsewhere").toString() + "/c.json");
    EXPECT_EQ(errorOf([&] { runTask(configured.fetchConfig(other)); }),
              "Refused to download from " + other.host().toStdString());
}

TEST_F(ConfiguredFilesTest, TexturesAreDownloadedIntoTheCacheOnce) {
    setObjects({{"textures/velvet.PNG", QJsonObject{{"repeat", "velvet"}, {"size", 300000}}},
                {"textures/velvet normal", QJsonObject{{"repeat", "normal"}, {"size", 1000}}}});
    ResolvedConfiguration resolved;
    resolved.overrides.fabrics.resize(3);
    resolved.overrides.fabrics[2].texture = "https://resolver.test/left-from-resolution.png";
    resolved.fabricURLs = {{object("textures/velvet.PNG"), downloadObject("textures/velvet normal")},
                           {object("textures/velvet.PNG"), std::nullopt},
                           {std::nullopt, std::nullopt}};
    ConfiguredFiles configured = files();
    const GLBOverrides first = runTask(configured.prepare(resolved));
    EXPECT_EQ(requestedPaths(), (QStringList{"storage /stand-in-bucket/textures/velvet.PNG",
                                             "storagefiles /v0/b/stand-in-bucket/o/textures%2Fvelvet%20normal"}));

    const std::filesystem::path textures = cache / "textures";
    ASSERT_TRUE(first.fabrics[0].texture && first.fabrics[0].normal);
    EXPECT_EQ(std::filesystem::path(*first.fabrics[0].texture).parent_path(), textures);
    EXPECT_EQ(std::filesystem::path(*first.fabrics[0].texture).extension(), ".png");
    EXPECT_EQ(std::filesystem::path(*first.fabrics[0].normal).extension(), ".bin");
    EXPECT_EQ(std::filesystem::file_size(*first.fabrics[0].texture), 300000u);
    EXPECT_EQ(first.fabrics[1].texture, first.fabrics[0].texture);
    EXPECT_FALSE(first.fabrics[1].normal);
    EXPECT_FALSE(first.fabrics[2].texture); // a fabric without URLs loads without replacement images
    EXPECT_EQ(filesIn(textures).size(), 2);

    // A second run, even from a new session, finds everything in the cache.
    standIn->clearRequests();
    ConfiguredFiles again = files();
    EXPECT_EQ(runTask(again.prepare(resolved)), first);
    EXPECT_TRUE(standIn->requests().isEmpty());
}

TEST_F(ConfiguredFilesTest, CacheNamesKeepOnlyPlainExtensions) {
    const struct {
        const char* path;
        const char* extension;
    } cases[] = {
        {"/b/t/velvet.PNG", "png"},
        {"/b/t/velvet.jpeg", "jpeg"},
        {"/b/t/velvet.tar.gz", "gz"},
        {"/b/t/velvet", "bin"},
        {"/b/t/velvet.", "bin"},
        {"/b/t/velvet.texture99", "bin"},
        {"/b/t/velvet.p_g", "bin"},
        {"/b/t/velvet.p%C3%A9g", "bin"},
        {"/b/t/velvet.png%2F..%2F..%2Fevil", "bin"},
        {"/b/t/..%2F..%2Fevil.ktx2", "ktx2"},
        {"/b/t/velvet.png%00.sh", "sh"},
    };
    for (const auto& c : cases) {
        const QUrl url("https://storage.test" + QString::fromLatin1(c.path));
        const QString name = ConfiguredFiles::cacheName(url);
        EXPECT_EQ(name.section('.', 1), QString::fromLatin1(c.extension)) << c.path;
        EXPECT_EQ(name.section('.', 0, 0),
                  QString::fromLatin1(
                      QCryptographicHash::hash(url.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256)
                          .left(12)
                          .toHex()))
            << c.path;
    }

    // A path that means to climb out of the cache lands inside it.
    const QString climbing = "t/..%2F..%2F..%2Fescaped.png";
    setObjects({{"t/../../../escaped.png", QJsonObject{{"body", "x"}}}});
    ConfiguredFiles configured = files();
    const std::filesystem::path file =
        runTask(configured.cached(QUrl(standIn->base("storage").toString() + "/stand-in-bucket/" + climbing)));
    EXPECT_EQ(file.parent_path(), cache / "textures");
    EXPECT_EQ(filesIn(cache.path()), (QStringList{"textures"}));
}

TEST_F(ConfiguredFilesTest, ARedirectOffStorageIsRefused) {
    standIn->setRoutes({QJsonObject{{"host", "storage"},
                                    {"path", "/stand-in-bucket/t/moved.png"},
                                    {"status", 302},
                                    {"headers", QJsonObject{{"Location", "{base:elsewhere}/t/moved.png"}}}},
                        QJsonObject{{"host", "storage"},
                                    {"path", "/stand-in-bucket/t/to-files.png"},
                                    {"status", 302},
                                    {"headers", QJsonObject{{"Location", "{base:storagefiles}/v0/b/x/o/f.png?alt=m"}}}},
                        QJsonObject{{"host", "storagefiles"}, {"body", "png bytes"}}});
    ConfiguredFiles configured = files();
    EXPECT_EQ(errorOf([&] { runTask(configured.cached(object("t/moved.png"))); }),
              "Refused to download from " + standIn->base("elsewhere").host().toStdString());
    for (const QJsonObject& r : standIn->requests()) EXPECT_NE(r.value("host").toString(), QStringLiteral("elsewhere"));
    EXPECT_TRUE(filesIn(cache / "textures").isEmpty());

    // A redirect from one storage host to the other is followed.
    const std::filesystem::path file = runTask(configured.cached(object("t/to-files.png")));
    EXPECT_EQ(std::filesystem::file_size(file), 9u);
}

TEST_F(ConfiguredFilesTest, AFailedDownloadLeavesNothingInTheCache) {
    setObjects({{"t/cut.png", QJsonObject{{"repeat", "abc"}, {"size", 200000}, {"truncateAt", 70000}}},
                {"t/gone.png", QJsonObject{{"status", 404}, {"body", "missing"}}},
                {"t/secret.png", QJsonObject{{"status", 403}}}});
    ConfiguredFiles configured = files();
    // The transfer's own error, whichever way the cut shows.
    const std::string host = object("t").host().toStdString();
    EXPECT_THAT(
        errorOf([&] { runTask(configured.cached(object("t/cut.png"))); }),
        ::testing::AnyOf(host + " closed the connection.", "cut.png: the reply from " + host + " was cut off."));
    EXPECT_EQ(errorOf([&] { runTask(configured.cached(object("t/gone.png"))); }),
              "A fabric texture could not be downloaded (HTTP 404).");
    EXPECT_EQ(errorOf([&] { runTask(configured.cached(object("t/secret.png"))); }),
              "A fabric texture could not be downloaded (HTTP 403).");
    EXPECT_TRUE(filesIn(cache / "textures").isEmpty()); // no partial file, no temporary

    // The first failure stops a preparation; what was downloaded before it stays.
    setObjects({{"t/ok.png", QJsonObject{{"body", "fine"}}}});
    ResolvedConfiguration resolved;
    resolved.overrides.fabrics.resize(2);
    resolved.fabricURLs = {{object("t/ok.png"), object("t/gone.png")}, {object("t/never.png"), std::nullopt}};
    EXPECT_EQ(errorOf([&] { runTask(configured.prepare(resolved)); }),
              "A fabric texture could not be downloaded (HTTP 404).");
    EXPECT_EQ(filesIn(cache / "textures"), QStringList{ConfiguredFiles::cacheName(object("t/ok.png"))});
    EXPECT_FALSE(requestedPaths().contains("storage /stand-in-bucket/t/never.png"));
}

TEST_F(ConfiguredFilesTest, ATextureLargerThanTheReaderTakesIsNotDownloaded) {
    // With its length told and without (chunked), a texture past the budget stops the download.
    setObjects({{"t/big.png", QJsonObject{{"repeat", "big"}, {"size", 300000}}},
                {"t/streamed.png", QJsonObject{{"repeat", "big"}, {"size", 300000}, {"chunked", true}}},
                {"t/fits.png", QJsonObject{{"repeat", "ok"}, {"size", 100000}}}});
    Budgets budgets;
    budgets.fileBytes = 200000;
    ConfiguredFiles configured(standIn->endpoints(), cache.path(), budgets);
    for (const char* name : {"t/big.png", "t/streamed.png"}) {
        const std::string error = errorOf([&] { runTask(configured.cached(object(name))); });
        EXPECT_NE(error.find("the reply is larger than 200000 bytes."), std::string::npos) << name << ": " << error;
    }
    EXPECT_TRUE(filesIn(cache / "textures").isEmpty()); // no partial file, no temporary
    EXPECT_EQ(std::filesystem::file_size(runTask(configured.cached(object("t/fits.png")))), 100000u);
}

TEST_F(ConfiguredFilesTest, TexturesOffStorageAreRefusedBeforeAnythingHappens) {
    const QUrl other(standIn->base("elsewhere").toString() + "/stand-in-bucket/t/velvet.png");
    ConfiguredFiles configured = files();
    EXPECT_EQ(errorOf([&] { runTask(configured.cached(other)); }),
              "Refused to download from " + other.host().toStdString());
    QUrl plain = object("t.png");
    plain.setScheme("http");
    EXPECT_EQ(errorOf([&] { runTask(configured.cached(plain)); }),
              "Refused to download from " + plain.host().toStdString());
    EXPECT_FALSE(std::filesystem::exists(cache / "textures"));
    EXPECT_TRUE(standIn->requests().isEmpty());

    // A file already in the cache is given back whatever its address.
    std::filesystem::create_directories(cache / "textures");
    const std::filesystem::path kept = cache / "textures" / ConfiguredFiles::cacheName(other).toStdString();
    std::ofstream(kept) << "kept";
    EXPECT_EQ(runTask(configured.cached(other)), kept);
}

TEST_F(ConfiguredFilesTest, TheEmptyBaseModelIsWrittenOnceAndLoads) {
    ConfiguredFiles configured = files();
    const std::filesystem::path file = configured.emptyGLB();
    EXPECT_EQ(file, cache / "empty-base.glb");
    EXPECT_EQ(std::filesystem::file_size(file), 84u);
    const auto written = std::filesystem::last_write_time(file);
    EXPECT_EQ(configured.emptyGLB(), file);
    EXPECT_EQ(std::filesystem::last_write_time(file), written);

    // One empty scene in a JSON chunk padded with spaces, no BIN chunk.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.substr(0, 4), "glTF");
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), 84u);
    EXPECT_EQ(u32(12), 64u);
    EXPECT_EQ(bytes.substr(16, 4), "JSON");
    EXPECT_EQ(bytes.substr(20), R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[]}]}   )");

    // Part copies alone load on it.
    GLBOverrides overrides;
    overrides.partCopies.push_back({KESTRAVA_ASSETS_DIR "/models/Box.glb", float4x4::translation(float3(3, 0, 0)), {}});
    const LoadedScene scene = loadGLB(file, std::nullopt, overrides);
    EXPECT_NEAR(scene.boundsMin.x, 2.5f, 1e-5f);
    EXPECT_NEAR(scene.boundsMax.x, 3.5f, 1e-5f);
}

} // namespace
