// Poly Haven against HTTPS stand-ins of its asset API, file host and image host: the lists and
// their search, sky and texture downloads through the one request gate, and what the gate and the
// cache refuse.
#include "libraries/PolyHaven.h"

#include "kestrava/net/UrlSession.h"

#include "LibraryTestSupport.h"
#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kestrava;
using Kind = kestrava::PolyHaven::Kind;
using kestrava::test::errorOf;
using kestrava::test::filesUnder;
using kestrava::test::requested;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

// One message covers the different ways a list load can fail, so the tests compare against it
// whatever the cause.
const QString kUnreachable = "Could not reach Poly Haven. Check the connection and try again.";

QJsonObject file(const QString& path) { return {{"url", "{base:polyhavenfiles}/" + path}}; }
// Builds one map's entry: `at("2k", "hdr", "s.hdr")` gives {"2k": {"hdr": {"url": …/s.hdr}}}, with
// the URL on the file host.
QJsonObject at(const char* resolution, const char* format, const QString& path) {
    return {{resolution, QJsonObject{{format, file(path)}}}};
}

// The server lives for the whole suite, while each test gets an empty cache folder and a service
// that has loaded nothing.
class PolyHavenTest : public ::testing::Test {
protected:
    // Has to come before the first fixture object, because `service` is initialised from the
    // server's endpoints. "elsewhere" is an additional host that the service should not download
    // from; the gate test points URLs and a redirect at it.
    static void SetUpTestSuite() {
        kestrava::testing::ensureApplication();
        standIn = new StandIn({"polyhaven", "polyhavenfiles", "polyhavenimages", "elsewhere"},
                              {StandIn::module("polyhaven.py")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override {
        // The data is uneven on purpose. "noname" has no name and a count that is text, "tied"
        // shares the count 50 with "sunset" and has numbers for tags. Among the files, "sunset"
        // exists at 1k alone, "tied" has no "hdri" entry, and "old_wall" has a colour map at 4k
        // alone.
        haven = QJsonObject{
            {"hdris",
             QJsonObject{{"sunset", QJsonObject{{"name", "Sunset"},
                                                {"categories", QJsonArray{"outdoor", "sunrise-sunset"}},
                                                {"tags", QJsonArray{"warm", "Orange sky"}},
                                                {"download_count", 50}}},
                         {"studio_small", QJsonObject{{"name", "Studio Small"},
                                                      {"categories", QJsonArray{"studio", "indoor"}},
                                                      {"download_count", 90}}},
                         {"noname", QJsonObject{{"categories", QJsonArray{"night"}}, {"download_count", "many"}}},
                         {"tied", QJsonObject{{"name", "Tied"}, {"download_count", 50}, {"tags", QJsonArray{1, 2}}}}}},
            {"textures", QJsonObject{{"red_brick", QJsonObject{{"name", "Red Brick"},
                                                               {"categories", QJsonArray{"brick", "wall"}},
                                                               {"tags", QJsonArray{"Red", "bricks"}}}},
                                     {"old_wall", QJsonObject{{"name", "Old wall"},
                                                              {"categories", QJsonArray{"brick"}},
                                                              {"tags", QJsonArray{"RED", "brickwork"}}}},
                                     {"wood_floor", QJsonObject{{"name", "Wood floor"},
                                                                {"categories", QJsonArray{"wood", "floor"}}}}}},
            {"files",
             QJsonObject{
                 {"sunset", QJsonObject{{"hdri", at("1k", "hdr", "HDRIs/sunset_1k.hdr")}}},
                 {"studio_small", QJsonObject{{"hdri", at("2k", "hdr", "HDRIs/studio_small_2k.hdr")}}},
                 {"tied", QJsonObject{{"tonemapped", at("2k", "jpg", "x.jpg")}}},
                 {"red_brick",
                  QJsonObject{{"Diffuse", at("1k", "jpg", "t/red_brick_diff_1k.jpg")},
                              {"col_1", at("2k", "png", "t/red_brick_col1_2k.png")},
                              {"Col_0", at("2k", "exr", "t/red_brick_col0_2k.exr")},
                              {"nor_gl", at("2k", "jpg", "t/red_brick_nor_gl_2k.jpg")},
                              {"arm", QJsonObject{{"2k", QJsonObject{{"png", file("t/red_brick_arm_2k.png")},
                                                                     {"jpg", file("t/red_brick_arm_2k.jpg")}}}}}}},
                 {"wood_floor", QJsonObject{{"Diffuse", at("2k", "jpg", "t/wood_floor_diff_2k.jpg")}}},
                 {"old_wall", QJsonObject{{"Diffuse", at("4k", "jpg", "t/old_wall_diff_4k.jpg")}}}}},
            {"blobs", QJsonObject{{"HDRIs/sunset_1k.hdr", "sunset sky"},
                                  {"HDRIs/studio_small_2k.hdr", "studio sky"},
                                  {"t/red_brick_col1_2k.png", "colour"},
                                  {"t/red_brick_nor_gl_2k.jpg", "normal"},
                                  {"t/red_brick_arm_2k.jpg", "arm"},
                                  {"t/wood_floor_diff_2k.jpg", "wood"}}},
        };
        serve();
    }
    // Puts `haven` as it stands now on the server, so a test that changes it must call this again
    // for the change to be seen. Calling it without routes removes earlier ones, and the request
    // log starts empty.
    void serve(const QJsonArray& routes = {}) {
        standIn->setRoutes(routes);
        standIn->setFixtures({{"polyhaven", haven}});
        standIn->clearRequests();
    }
    // Takes the answer by value and adds the host and path it is for, so a case table can list
    // answers alone.
    static QJsonObject route(const char* host, const char* path, QJsonObject answer) {
        answer.insert("host", host);
        answer.insert("path", path);
        return answer;
    }

    // A further service over the same cache folder behaves like a restarted program: the files are
    // there, but no list is in memory.
    std::unique_ptr<PolyHaven> run() { return std::make_unique<PolyHaven>(standIn->endpoints(), cache.path()); }
    static QStringList ids(const QList<PolyHavenAsset>& assets) {
        QStringList found;
        for (const PolyHavenAsset& asset : assets) found.append(asset.id);
        return found;
    }
    // A file that cannot be opened reads as empty text, so a comparison with the expected contents
    // fails.
    static std::string contents(const QString& path) {
        std::ifstream in(path.toStdString());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Searches the list `service` has loaded. An unknown identifier gives an asset named after
    // itself, without categories or tags, so a test that checks names has to load the list first.
    PolyHavenAsset asset(Kind kind, const QString& id) {
        for (const PolyHavenAsset& a : service->list(kind))
            if (a.id == id) return a;
        return {id, id, {}, {}};
    }

    static inline StandIn* standIn = nullptr;
    QJsonObject haven;
    TestFolder cache{"polyhaven"};
    // Declared last because `run()` reads `cache`, which must be built already; it is also
    // destroyed before the folder.
    std::unique_ptr<PolyHaven> service = run();
};

TEST_F(PolyHavenTest, LoadsEachListOnceMostDownloadedFirst) {
    // The task starts running when it is called, not when it is awaited, which is why the next
    // line already sees the list as loading.
    auto first = service->load(Kind::hdris);
    EXPECT_TRUE(service->loading().contains(Kind::hdris));
    runTask(service->load(Kind::hdris)); // returns at once while the first runs
    runTask(std::move(first));
    runTask(service->load(Kind::hdris)); // loaded: nothing sent
    // Three calls led to one request: the second found a load running, the third found the list
    // loaded.
    EXPECT_EQ(requested(*standIn), QStringList{"polyhaven /assets"});
    EXPECT_EQ(standIn->requests()[0].value("query").toString(), "t=hdris");
    EXPECT_TRUE(service->loading().isEmpty());
    EXPECT_EQ(service->error(), std::nullopt);

    // Equal counts keep their order; a missing name shows the identifier, a count that is no
    // integer counts as none, tags of another kind as no tags.
    EXPECT_EQ(ids(service->skies()), (QStringList{"studio_small", "sunset", "tied", "noname"}));
    // Last in the order, since its count "many" is treated as 0.
    EXPECT_EQ(service->skies()[3].name, "noname");
    EXPECT_EQ(service->skies()[3].categories, QStringList{"night"});
    EXPECT_TRUE(service->skies()[2].tags.isEmpty());
    // The two kinds are loaded separately, so loading skies leaves the textures empty.
    EXPECT_TRUE(service->textures().isEmpty());
    // The picture's address is made from the identifier and the image host; nothing in the list
    // provides it.
    EXPECT_EQ(service->thumb(service->skies()[0]), QUrl(standIn->base("polyhavenimages").toString() +
                                                        "/asset_img/thumbs/studio_small.png?width=256&height=256"));
}

TEST_F(PolyHavenTest, AListThatCannotBeReadLeavesItEmptyAndSaysSo) {
    // In order: an array where an object is expected, an object in which one entry is a number,
    // text that is not JSON, a server error, and a 203 with a well-formed body. The second case
    // shows that one bad entry discards the whole list, the valid "a" included; the last that a
    // success status alone is not enough.
    const QJsonObject cases[] = {
        {{"json", QJsonArray{QJsonObject{{"name", "x"}}}}},
        {{"json", QJsonObject{{"a", QJsonObject{}}, {"b", 3}}}},
        {{"body", "{not json"}},
        {{"status", 500}},
        {{"status", 203}, {"json", QJsonObject{{"a", QJsonObject{}}}}},
    };
    for (const QJsonObject& answer : cases) {
        // Replaces the answer and clears the log. A failed load does not count as loaded, so the
        // same service asks again for each case.
        serve({route("polyhaven", "/assets", answer)});
        runTask(service->load(Kind::textures));
        EXPECT_EQ(service->error(), kUnreachable);
        EXPECT_TRUE(service->textures().isEmpty());
        EXPECT_TRUE(service->loading().isEmpty());
    }
    // The next load tries again, and its success clears the message.
    serve();
    runTask(service->load(Kind::textures));
    // All three textures are there, including those whose files cannot be used, as the list says
    // nothing about files.
    EXPECT_EQ(service->textures().size(), 3);
    EXPECT_EQ(service->error(), std::nullopt);
}

TEST_F(PolyHavenTest, ACancelledLoadFailsLikeALostConnection) {
    // The delay keeps the request open long enough to be cancelled.
    serve({route("polyhaven", "/assets", {{"delay", 2.0}, {"json", QJsonObject{}}})});
    kestrava::net::Cancellation cancellation;
    // The load is given a pointer, so `cancellation` has to outlive the task.
    auto loading = service->load(Kind::hdris, &cancellation);
    cancellation.cancel();
    // The cancelled load ends normally instead of throwing; its outcome is read from `error()`.
    runTask(std::move(loading));
    EXPECT_EQ(service->error(), kUnreachable);
    EXPECT_TRUE(service->skies().isEmpty());
    EXPECT_TRUE(service->loading().isEmpty());
}

TEST_F(PolyHavenTest, SearchesNamesAndTagsByEveryWord) {
    // Search works on the lists in memory, so both must be loaded before the table runs.
    runTask(service->load(Kind::hdris));
    runTask(service->load(Kind::textures));
    // Words are split at runs of spaces and each must be found, ignoring case: "Red" and "brick"
    // match "old_wall" through its tags "RED" and "brickwork". Neither texture has a count, so
    // they stay in identifier order. The category must match exactly, which "Wood" does not, and
    // it narrows the words: "floor" finds "wood_floor", but not within "brick".
    const struct {
        Kind kind;
        QString query;
        std::optional<QString> category;
        QStringList expected;
    } cases[] = {
        {Kind::textures, "  Red   brick ", std::nullopt, {"old_wall", "red_brick"}}, // each word in any tag
        {Kind::textures, "", "wood", {"wood_floor"}},
        {Kind::textures, "", "Wood", {}},
        {Kind::textures, "", "rock", {}},
        {Kind::textures, "floor", "brick", {}},
        {Kind::hdris, "orange", std::nullopt, {"sunset"}},
        {Kind::hdris, "sunrise", std::nullopt, {}}, // categories are not searched
        {Kind::hdris, "", "indoor", {"studio_small"}},
        {Kind::hdris, "studio_small", std::nullopt, {}}, // nor identifiers
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(service->search(c.kind, c.query, c.category)), c.expected) << c.query.toStdString();
}

TEST_F(PolyHavenTest, ASkyDownloadsOnceAndThenWorksOffline) {
    runTask(service->load(Kind::hdris));
    // Removes the list request from the log, so that the download's own requests can be compared
    // exactly.
    standIn->clearRequests();
    QList<double> progress;
    // Records the sky's progress at each change; -1 stands for no entry, which is how the end of a
    // download shows up.
    QObject::connect(service.get(), &PolyHaven::downloadingChanged,
                     [&] { progress.append(service->downloading().value("sunset", -1)); });
    // The name "Sunset" checked next comes from the loaded list, through `asset`.
    const Sky sky = runTask(service->downloadSky(asset(Kind::hdris, "sunset")));
    EXPECT_EQ(sky.name, "Sunset");
    EXPECT_EQ(sky.path.toStdString(), (cache / "polyhaven" / "skies" / "sunset_2k.hdr").string()); // the 1k file
    // The contents show that the 1k file was fetched, although the cached name says 2k. The name
    // follows from the identifier, so a later lookup need not know which size was offered.
    EXPECT_EQ(contents(sky.path), "sunset sky");
    // 0.1 is set at the start, and the entry is removed at the end.
    EXPECT_EQ(progress, (QList<double>{0.1, -1}));
    EXPECT_EQ(requested(*standIn), (QStringList{"polyhaven /files/sunset", "polyhavenfiles /HDRIs/sunset_1k.hdr"}));
    // Both the asset API and the file host must receive the program's own user agent with a
    // contact link.
    for (const QJsonObject& r : standIn->requests())
        EXPECT_THAT(r.value("headers").toObject().value("user-agent").toString().toStdString(),
                    ::testing::MatchesRegex("KestravaStudio/[^ ]+ \\(\\+https://.+\\)"));

    standIn->clearRequests();
    // This service has not loaded a list, so the sky has to be found from the asset and the cache
    // folder alone.
    std::unique_ptr<PolyHaven> later = run();
    EXPECT_EQ(runTask(later->downloadSky(asset(Kind::hdris, "sunset"))), sky);
    EXPECT_TRUE(standIn->requests().isEmpty());

    // "tied" has a "tonemapped" JPEG at 2k but no "hdri" entry, and the JPEG is not accepted in
    // its place.
    EXPECT_EQ(errorOf([&] { runTask(service->downloadSky(asset(Kind::hdris, "tied"))); }), "This sky has no HDR file.");
    // A failed download must remove its progress entry too, or the sky would go on looking busy.
    EXPECT_TRUE(service->downloading().isEmpty());
}

TEST_F(PolyHavenTest, ATextureBringsItsColourNormalAndArmMaps) {
    runTask(service->load(Kind::textures));
    // For "red_brick" the choice falls through the candidates: "Diffuse" exists at 1k alone,
    // "Col_0" has just an EXR, and so "col_1" with its 2k PNG is taken.
    const PolyHavenTexture brick = runTask(service->downloadTexture(asset(Kind::textures, "red_brick")));
    const std::filesystem::path folder = cache / "polyhaven" / "textures" / "red_brick";
    // No 2k "Diffuse"; of the "col…" maps the first in text order with a 2k JPEG or PNG; JPEG first.
    EXPECT_EQ(brick.color.toStdString(), (folder / "red_brick_col1_2k.png").string());
    EXPECT_EQ(brick.normal, QString::fromStdString((folder / "red_brick_nor_gl_2k.jpg").string()));
    // The arm map is offered as PNG and as JPEG, but the blobs hold the JPEG alone, so choosing
    // the PNG would fail the download.
    EXPECT_EQ(brick.arm, QString::fromStdString((folder / "red_brick_arm_2k.jpg").string()));
    EXPECT_EQ(contents(*brick.arm), "arm");

    QList<double> progress;
    QObject::connect(service.get(), &PolyHaven::downloadingChanged,
                     [&] { progress.append(service->downloading().value("wood_floor", -1)); });
    const PolyHavenTexture wood = runTask(service->downloadTexture(asset(Kind::textures, "wood_floor")));
    // A missing normal or arm map is no error; the colour map is the one a texture cannot do
    // without.
    EXPECT_EQ(wood.normal, std::nullopt);
    EXPECT_EQ(wood.arm, std::nullopt);
    // The steps 0.45 and 0.75 are reported even though this texture has no normal or arm map to
    // fetch.
    EXPECT_EQ(progress, (QList<double>{0.1, 0.45, 0.75, -1}));

    // "old_wall" has its colour map at 4k, which is not used when 2k is missing.
    EXPECT_EQ(errorOf([&] { runTask(service->downloadTexture(asset(Kind::textures, "old_wall"))); }),
              "This texture has no colour map.");
}

TEST_F(PolyHavenTest, AFailedTextureKeepsItsMapsForTheNextAttempt) {
    // Leaves out the normal map, so the download fails after the colour map has been stored.
    haven["blobs"] = QJsonObject{{"t/red_brick_col1_2k.png", "colour"}, {"t/red_brick_arm_2k.jpg", "arm"}};
    serve();
    // The asset is written out by hand, as a download needs the identifier and name but no loaded
    // list.
    EXPECT_EQ(errorOf([&] {
                  runTask(service->downloadTexture({"red_brick", "Red Brick", {}, {}}));
              }),
              "Poly Haven: HTTP 404");
    EXPECT_TRUE(service->downloading().isEmpty());

    // Now the colour map is gone from the server, so the second attempt can succeed only with the
    // copy kept from the first.
    haven["blobs"] = QJsonObject{{"t/red_brick_nor_gl_2k.jpg", "normal"}, {"t/red_brick_arm_2k.jpg", "arm"}};
    serve();
    const PolyHavenTexture brick = runTask(service->downloadTexture({"red_brick", "Red Brick", {}, {}}));
    EXPECT_EQ(contents(brick.color), "colour");
    // The file list is asked for again, since it is not kept, but the colour map is not. The arm
    // map is fetched here for the first time: the maps are taken in turn, and the first attempt
    // stopped at the normal map.
    EXPECT_EQ(requested(*standIn),
              (QStringList{"polyhaven /files/red_brick", "polyhavenfiles /t/red_brick_nor_gl_2k.jpg",
                           "polyhavenfiles /t/red_brick_arm_2k.jpg"}));
}

TEST_F(PolyHavenTest, TheGateRefusesHostsStatusesAndNamesItCannotTrust) {
    const QString elsewhere = standIn->base("elsewhere").toString();
    // This is a copy, so the changed entries take effect only when they are assigned back to
    // `haven` and served.
    QJsonObject files = haven["files"].toObject();
    // The file list itself is valid, but its URL leads to another host.
    files["a_away"] =
        QJsonObject{{"hdri", QJsonObject{{"2k", QJsonObject{{"hdr", QJsonObject{{"url", elsewhere + "/s.hdr"}}}}}}}};
    files["a_plain"] = QJsonObject{{"hdri", at("2k", "hdr", "s.hdr")}};
    files["a_moved"] = QJsonObject{{"hdri", at("2k", "hdr", "moved.hdr")}};
    files["a_cut"] = QJsonObject{{"hdri", at("2k", "hdr", "cut.hdr")}};
    files["a_huge"] = QJsonObject{{"hdri", at("2k", "hdr", "huge.hdr")}};
    // "%2E%2E" decodes to "..", which as a file name would mean the parent of the texture's
    // folder.
    files["a_dots"] = QJsonObject{{"Diffuse", at("2k", "jpg", "t/%2E%2E")}};
    // The path ends in a slash, which leaves no file name to store the map under.
    files["a_folder"] = QJsonObject{{"Diffuse", at("2k", "jpg", "t/")}};
    haven["files"] = files;
    QJsonObject plain = files["a_plain"].toObject();
    // The host and port are the right ones and the scheme alone differs, so this case shows that
    // plain HTTP is refused even there.
    plain["hdri"] = QJsonObject{
        {"2k", QJsonObject{
                   {"hdr", QJsonObject{{"url", "http://" + standIn->base("polyhavenfiles").authority() + "/s.hdr"}}}}}};
    files["a_http"] = plain;
    haven["files"] = files;
    // The replies for files that pass the URL check. "moved" redirects to the other host, "cut"
    // announces 50000 bytes and stops after 100, and "huge" announces 900000000 bytes, above 512
    // MB (536870912), while its body has 100, so it is the announced length that is refused.
    serve({route("polyhavenfiles", "/moved.hdr",
                 {{"status", 302}, {"headers", QJsonObject{{"Location", "{base:elsewhere}/s.hdr"}}}}),
           route("polyhavenfiles", "/cut.hdr", {{"repeat", "#"}, {"size", 50000}, {"truncateAt", 100}}),
           route("polyhavenfiles", "/huge.hdr", {{"repeat", "#"}, {"size", 100}, {"length", "900000000"}}),
           route("polyhaven", "/files/a_list", {{"json", QJsonArray{1}}}),
           route("polyhaven", "/files/a_made", {{"status", 204}})});
    // An identifier becomes part of the request path and of the cache path, so a bad one must be
    // refused with 0 requests. With 1, the file list was fetched and the reply or its URL refused;
    // with 2, the file host was contacted as well. For "a_moved" the count of 2 shows that the
    // redirect was not followed, since a request to the other host would be the third.
    const struct {
        QString id;
        Kind kind;
        std::string message;
        int requests; // made before the refusal
    } cases[] = {
        {"", Kind::hdris, "Bad asset id.", 0},
        {"../skies/x", Kind::hdris, "Bad asset id.", 0},
        {"a.b", Kind::textures, "Bad asset id.", 0},
        {"a b", Kind::hdris, "Bad asset id.", 0},
        {"a_missing", Kind::hdris, "Poly Haven: HTTP 404", 1},
        {"a_made", Kind::hdris, "Poly Haven: HTTP 204", 1},
        {"a_list", Kind::hdris, "Poly Haven sent something unexpected.", 1},
        {"a_away", Kind::hdris, "Refused to download from 127.0.0.5", 1},
        {"a_http", Kind::hdris, "Refused to download from 127.0.0.3", 1},
        {"a_moved", Kind::hdris, "Refused to download from 127.0.0.5", 2},
        {"a_huge", Kind::hdris, "Poly Haven: the reply is larger than 512 MB.", 2},
        {"a_dots", Kind::textures, "Poly Haven sent something unexpected.", 1},
        {"a_folder", Kind::textures, "Poly Haven sent something unexpected.", 1},
    };
    for (const auto& c : cases) {
        // Cleared per case, so that the count below belongs to this identifier alone.
        standIn->clearRequests();
        const PolyHavenAsset subject{c.id, "Subject", {}, {}};
        EXPECT_EQ(errorOf([&] {
                      if (c.kind == Kind::hdris)
                          runTask(service->downloadSky(subject));
                      else
                          runTask(service->downloadTexture(subject));
                  }),
                  c.message)
            << c.id.toStdString();
        EXPECT_EQ(standIn->requests().size(), c.requests) << c.id.toStdString();
        // Holds for refusals before the first request as well as for those in the middle of a
        // download.
        EXPECT_TRUE(service->downloading().isEmpty());
    }
    // A transfer cut off leaves no file; nothing above reached the cache.
    EXPECT_THAT(errorOf([&] {
                    // Kept out of the table because just a part of the message is compared: the
                    // address of the file host.
                    runTask(service->downloadSky({"a_cut", "Cut", {}, {}}));
                }),
                ::testing::HasSubstr("127.0.0.3"));
    // The cache folder is the same for all the cases, so one look at the end covers them,
    // including the 100 bytes that did arrive for "a_cut".
    EXPECT_TRUE(filesUnder(cache.path()).isEmpty());
}

} // namespace
