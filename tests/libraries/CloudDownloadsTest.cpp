// Cloud-library downloads against HTTPS stand-ins of cloud storage: a model with the first level of
// its progressive files, reused offline by the next run; level files in batches; the cache's names;
// and a hostile storage host (odd names, cross-host redirects, bodies too large or cut off, damaged
// files) that never leaves anything in the cache.
#include "libraries/KestravaLibrary.h"

#include "account/AccountStore.h"
#include "libraries/LibraryLists.h"

#include "LibraryTestSupport.h"
#include "TestFolder.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::test::errorOf;
using kestrava::test::filesUnder;
using kestrava::test::requested;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

class CloudDownloadsTest : public ::testing::Test {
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
        // The server is shared by the suite, and the offline test leaves behind a route that
        // answers 503; it is cleared here.
        standIn->setRoutes({});
        objects = {};
        // `objects` is empty for a new test, but the server still holds the last test's bucket
        // until it is told.
        serve();
        standIn->clearRequests();
    }

    void serve() { standIn->setFixtures({{"storage", QJsonObject{{"objects", objects}}}}); }
    // An object of the bucket whose body is `bytes` (written to a local file).
    void put(const QString& path, const std::string& bytes) {
        // The object's value here is a string, the path of the file to serve; putAnswer stores a
        // JSON object that describes the reply.
        const std::filesystem::path file = served / path.toStdString();
        kestrava::test::writeBytes(file, bytes);
        objects.insert(path, QString::fromStdString(file.string()));
        serve();
    }
    // For replies that are more than plain bytes: a status, a delay, a redirect, or a body cut off
    // or announced too large.
    void putAnswer(const QString& path, const QJsonObject& answer) {
        objects.insert(path, answer);
        serve();
    }
    // The path is parsed as part of an address, so a '?' or '#' in it would not stay in the path;
    // names that hold them are only passed to put.
    static QUrl object(const QString& path) {
        return QUrl(standIn->base("storage").toString() + "/stand-in-bucket/" + path);
    }

    // A library in the test's cache folder: each one is a run of the program.
    std::unique_ptr<KestravaLibrary> run() { return std::make_unique<KestravaLibrary>(account, cache.path()); }
    std::filesystem::path libraryFolder() const { return cache / "library"; }
    static std::filesystem::path local(const QUrl& url) { return url.toLocalFile().toStdString(); }

    static inline StandIn* standIn = nullptr;
    QJsonObject objects;
    TestFolder served{"cloud-served"};
    TestFolder cache{"cloud-cache"};
    // Built with each test's fixture, after the suite's set-up has made the server, so the
    // endpoints exist.
    kestrava::account::AccountStore account{standIn->endpoints()};
};

TEST_F(CloudDownloadsTest, AModelWithItsFirstLevelsIsReusedOfflineByTheNextRun) {
    // Meshes first, then textures; a name that two entries share is fetched once; later levels are not.
    put("models/chair/chair.glb", kestrava::test::glbWithLevels({{"mesh_0.glb", "mesh_1.glb"}, {"shared_0.glb"}},
                                                                {{"shared_0.glb"}, {"tex_0.ktx2"}}));
    // Each body is just the file's name, since only the model has to be a real GLB. mesh_1.glb is
    // left out of the bucket, as the later levels are not to be fetched.
    for (const char* name : {"mesh_0.glb", "shared_0.glb", "tex_0.ktx2"}) put(QString("models/chair/") + name, name);
    const LibraryModel chair{"m1", "Chair", std::nullopt, object("models/chair/chair.glb"), std::nullopt};

    std::unique_ptr<KestravaLibrary> first = run();
    CloudModelList rows(*first);
    const QUrl file = runTask(first->download(chair));
    // The address hash is part of the folder, so the same model under a new address does not meet
    // the old files.
    const std::filesystem::path folder =
        libraryFolder() / "m1" / KestravaLibrary::addressHash(*chair.glbURL).toStdString();
    // The name comes from the model, "Chair", not from the address, which ends in chair.glb.
    EXPECT_EQ(local(file), folder / "Chair.glb");
    EXPECT_EQ(filesUnder(folder), (QStringList{".complete", "Chair.glb", "mesh_0.glb", "shared_0.glb", "tex_0.ktx2"}));
    EXPECT_TRUE(first->downloading().isEmpty());
    // The model's file first; its level files then come together, in any order.
    const QStringList seen = requested(*standIn);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), "storage /stand-in-bucket/models/chair/chair.glb");
    EXPECT_THAT(seen.mid(1), ::testing::UnorderedElementsAre("storage /stand-in-bucket/models/chair/mesh_0.glb",
                                                             "storage /stand-in-bucket/models/chair/shared_0.glb",
                                                             "storage /stand-in-bucket/models/chair/tex_0.ktx2"));

    // The next run finds the folder complete: no request, even with storage gone.
    standIn->clearRequests();
    standIn->setRoutes({QJsonObject{{"status", 503}}});
    // A new library has nothing in memory, so the finished download has to be recognised from the
    // folder.
    std::unique_ptr<KestravaLibrary> second = run();
    EXPECT_EQ(runTask(second->download(chair)), file);
    EXPECT_TRUE(standIn->requests().isEmpty());
}

TEST_F(CloudDownloadsTest, LevelFilesComeSixAtATime) {
    QStringList names;
    QList<QStringList> meshes;
    // Thirteen files make two full batches of six and one file left over.
    for (int i = 0; i < 13; ++i) {
        names.append(QString("part%1_0.glb").arg(i));
        meshes.append({names.last()});
        put("m/" + names.last(), "level");
    }
    put("m/sofa.glb", kestrava::test::glbWithLevels(meshes));
    std::unique_ptr<KestravaLibrary> library = run();
    // An empty value stands for a missing map entry, which tells "no longer downloading" apart
    // from a progress of 0.
    QList<std::optional<double>> progress;
    QObject::connect(library.get(), &KestravaLibrary::downloadingChanged, [&] {
        const auto found = library->downloading().constFind("sofa");
        progress.append(found == library->downloading().constEnd() ? std::nullopt : std::optional(*found));
    });
    runTask(library->download(LibraryModel{"sofa", "Sofa", std::nullopt, object("m/sofa.glb"), std::nullopt}));
    // Progress moves once per batch: 0, then 6 and 12 of 13, then 13 of 13, and last the entry is
    // removed.
    EXPECT_EQ(progress, (QList<std::optional<double>>{0.0, 6.0 / 13, 12.0 / 13, 1.0, std::nullopt}));
    // Thirteen level files, the model and the .complete marker.
    EXPECT_EQ(filesUnder(libraryFolder()).size(), 15);
}

TEST_F(CloudDownloadsTest, ASourceFileIsTakenAloneUnderTheModelsName) {
    put("m/sofa.usdz", "usdz bytes");
    // This GLB names a level file that is not in the bucket, so the test would notice if it were
    // fetched along with the source file.
    put("m/sofa.glb", kestrava::test::glbWithLevels({{"level_0.glb"}}));
    std::unique_ptr<KestravaLibrary> library = run();
    const QUrl file = runTask(
        library->download(LibraryModel{"s", "Sofa / 2", std::nullopt, object("m/sofa.glb"), object("m/sofa.usdz")}));
    // The slash in the model's name becomes a dash, so the name stays a single file and not a
    // folder.
    EXPECT_EQ(QString::fromStdString(local(file).filename().string()), "Sofa - 2.glb");
    // When a model has a source file, that alone is asked for, not the GLB and not its levels.
    EXPECT_EQ(requested(*standIn), QStringList{"storage /stand-in-bucket/m/sofa.usdz"});

    // A model without any file says so.
    EXPECT_EQ(errorOf([&] {
                  runTask(library->download(LibraryModel{"x", "X", std::nullopt, std::nullopt, std::nullopt}));
              }),
              "This model has no file.");
}

TEST_F(CloudDownloadsTest, AnAddressAloneIsCachedUnderItsHash) {
    // No levels, so the whole download is one request and the count below is exact.
    put("cfg/base.glb", kestrava::test::glbWithLevels({}));
    std::unique_ptr<KestravaLibrary> library = run();
    const QUrl address = object("cfg/base.glb");
    const QUrl file = runTask(library->download(address, "Base"));
    const QString hash = KestravaLibrary::addressHash(address);
    EXPECT_THAT(hash.toStdString(), ::testing::MatchesRegex("[0-9a-f]{16}"));
    // Without an identifier, "url-" and the hash stand in its place; the folder below it is the
    // address hash, as for any model.
    EXPECT_EQ(local(file), libraryFolder() / ("url-" + hash).toStdString() / hash.toStdString() / "Base.glb");
    EXPECT_EQ(runTask(library->download(address, "Base")), file);
    // The second call was answered from the cache.
    EXPECT_EQ(standIn->requests().size(), 1);
}

TEST_F(CloudDownloadsTest, TwoDownloadsOfOneModelMakeOneTransfer) {
    put("m/lamp.glb", kestrava::test::glbWithLevels({{"lamp_0.glb"}}));
    // The delay is on the level file, so the second call shares a download whose model file may
    // already be there.
    putAnswer("m/lamp_0.glb", {{"body", "level"}, {"delay", 0.3}});
    std::unique_ptr<KestravaLibrary> library = run();
    const LibraryModel lamp{"lamp", "Lamp", std::nullopt, object("m/lamp.glb"), std::nullopt};
    const auto [a, b] = runTask(kestrava::test::both(library->download(lamp), library->download(lamp)));
    EXPECT_EQ(a, b);
    EXPECT_EQ(requested(*standIn),
              (QStringList{"storage /stand-in-bucket/m/lamp.glb", "storage /stand-in-bucket/m/lamp_0.glb"}));
    // The model, its one level and the marker, with no second copy from the other caller.
    EXPECT_EQ(filesUnder(libraryFolder()).size(), 3);
}

TEST_F(CloudDownloadsTest, CacheNames) {
    // Spaces at the ends go, and each character unfit for a file name becomes a dash one for one,
    // so "a//::b" keeps four. The cut at 80 counts visible characters: 79 letters and an "e" with
    // its combining accent are 81 code units and are kept, while the "b" after them is dropped.
    // Empty names and those of only dots become "model"; "../.." does not, because its slash has
    // already turned into a dash.
    const struct {
        QString text, expected;
    } cases[] = {
        {"", "model"},
        {" \t  ", "model"},
        {"Chair", "Chair"},
        {"  Chair  ", "Chair"},
        {"a/b:c", "a-b-c"},
        {"a//::b", "a----b"},
        {"//:", "---"},
        {"x\\y?z%w*v|u\"t<s>r\nq\rp\to", "x-y-z-w-v-u-t-s-r-q-p-o"},
        {QString(85, 'a'), QString(80, 'a')},
        {QString(79, 'a') + QString::fromUtf8("e\u0301") + "b", QString(79, 'a') + QString::fromUtf8("e\u0301")},
        {".", "model"},
        {"..", "model"},
        {"../..", "..-.."},
    };
    for (const auto& c : cases) EXPECT_EQ(KestravaLibrary::safe(c.text), c.expected) << c.text.toStdString();
}

TEST_F(CloudDownloadsTest, RefusesAddressesAndStatusesBeforeTheyReachTheCache) {
    // 204 is a success without a body and 304 has none either, so neither can give a file.
    putAnswer("m/empty.glb", {{"status", 204}});
    putAnswer("m/same.glb", {{"status", 304}});
    const QString storage = standIn->base("storage").authority();
    const struct {
        QUrl url;
        std::string message;
    } cases[] = {
        {QUrl("http://" + storage + "/stand-in-bucket/m/a.glb"), "Refused to download from 127.0.0.2"},
        {QUrl(standIn->base("elsewhere").toString() + "/m/a.glb"), "Refused to download from 127.0.0.4"},
        {QUrl("https:///m/a.glb"), "Refused to download from ?"},
        {object("m/empty.glb"), "empty.glb: HTTP 204"},
        {object("m/same.glb"), "same.glb: HTTP 304"},
        {object("m/missing.glb"), "missing.glb: HTTP 404"},
    };
    std::unique_ptr<KestravaLibrary> library = run();
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { runTask(library->download(c.url, "M")); }), c.message)
            << c.url.toString().toStdString();
        // Checked after each case, so a leftover is blamed on the address that caused it.
        EXPECT_TRUE(filesUnder(libraryFolder()).isEmpty());
        EXPECT_TRUE(library->downloading().isEmpty());
    }
    EXPECT_FALSE(library->isStorageURL(QUrl("http://" + storage + "/x")));
    // Storage has two accepted hosts, and this is the second; the line above shows that the right
    // host over http does not count.
    EXPECT_TRUE(library->isStorageURL(QUrl(standIn->base("storagefiles").toString() + "/v0/b/x/o/y")));
    EXPECT_EQ(requested(*standIn).size(), 3); // the three refusals sent nothing
}

TEST_F(CloudDownloadsTest, AHostileStorageHostLeavesNothingInTheCache) {
    // This GLB is fine, but the level it names is not: the model's file arrives first and has to
    // be removed again when the level fails.
    const std::string glb = kestrava::test::glbWithLevels({{"level_0.glb"}});
    put("m/ok.glb", glb);
    putAnswer("m/cut.glb", {{"body", QString::fromStdString(std::string(4000, 'x'))}, {"truncateAt", 1000}});
    putAnswer("m/away.glb", {{"status", 302}, {"headers", QJsonObject{{"Location", "{base:elsewhere}/m/ok.glb"}}}});
    // The transfer succeeds and only the content is wrong, so the check comes after the download;
    // its message names the cached file, not the one in the address.
    put("m/broken.glb", "not a GLB at all");
    // The body is 1000 bytes; the announced 3,000,000,000 are what exceeds the limit of
    // 2,147,483,648.
    putAnswer("m/level_0.glb", {{"repeat", "x"}, {"size", 1000}, {"length", "3000000000"}});
    const struct {
        const char* path;
        ::testing::Matcher<std::string> message;
    } cases[] = {
        // Depending on when the connection drops, the transfer ends cut off or closed.
        {"m/cut.glb",
         ::testing::AnyOf("cut.glb: the reply from 127.0.0.2 was cut off.", "127.0.0.2 closed the connection.")},
        {"m/away.glb", "Refused to download from 127.0.0.4"},
        {"m/broken.glb", "Model.glb is not a .glb file"},
        {"m/ok.glb", "level_0.glb: the reply is larger than 2048 MB."},
    };
    std::unique_ptr<KestravaLibrary> library = run();
    for (const auto& c : cases) {
        EXPECT_THAT(errorOf([&] { runTask(library->download(object(c.path), "Model")); }), c.message) << c.path;
        EXPECT_TRUE(filesUnder(libraryFolder()).isEmpty()) << c.path;
        EXPECT_TRUE(library->downloading().isEmpty());
    }
    // The redirect's target was never asked.
    EXPECT_FALSE(requested(*standIn).join(" ").contains("elsewhere"));
}

TEST_F(CloudDownloadsTest, LevelNamesAreCheckedAndSentAsOneSegment) {
    // Names that could do harm in the folder are skipped and the download goes on: ".complete"
    // would pose as the marker, "Vase.glb" would overwrite the model, and a slash would lead to
    // another folder. The last two are odd but name plain files.
    put("m/vase.glb", kestrava::test::glbWithLevels({{".complete"},
                                                     {"Vase.glb"},
                                                     {"."},
                                                     {"bad\nname.glb"},
                                                     {"../up.glb"},
                                                     {"a/b.glb"},
                                                     {"with space?#.glb"},
                                                     {"100%.glb"}}));
    put("m/with space?#.glb", "level");
    // Escaped as %25 in the request; sent as it is, the percent sign would be read as the start of
    // an escape.
    put("m/100%.glb", "level");
    std::unique_ptr<KestravaLibrary> library = run();
    const QUrl file =
        runTask(library->download(LibraryModel{"..", "Vase", std::nullopt, object("m/vase.glb"), std::nullopt}));

    // Only the two usable names were fetched, each as one percent-encoded path segment, after the
    // model that names them; the levels are fetched side by side, in no set order.
    QStringList paths;
    for (const QJsonObject& r : standIn->requests()) paths.append(r.value("path").toString());
    // The model's request has to stay first, so only the rest is sorted; the size check keeps
    // begin() + 1 within the list.
    if (paths.size() > 1) std::sort(paths.begin() + 1, paths.end());
    EXPECT_EQ(paths, (QStringList{"/stand-in-bucket/m/vase.glb", "/stand-in-bucket/m/100%25.glb",
                                  "/stand-in-bucket/m/with%20space%3F%23.glb"}));
    // An identifier of dots names no folder above the cache.
    const std::filesystem::path folder =
        libraryFolder() / "model" / KestravaLibrary::addressHash(object("m/vase.glb")).toStdString();
    // The identifier ".." passes through the same naming rule as file names and becomes "model".
    EXPECT_EQ(local(file), folder / "Vase.glb");
    // The marker, the model and two levels, counted from the cache's root so that a file outside
    // the library's folder would show too.
    EXPECT_EQ(filesUnder(cache.path()).size(), 4);
}

} // namespace
