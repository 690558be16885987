// The Amazon catalogue against HTTPS stand-ins of the maker's download host and the dataset's file
// root: the catalogue and its cached copy offline, catalogues that cannot be read, search by words
// and category, and model downloads with what they refuse before any request.
#include "libraries/AmazonLibrary.h"

#include "libraries/LibraryLists.h"

#include "LibraryTestSupport.h"
#include "TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::test::errorOf;
using kestrava::test::filesUnder;
using kestrava::test::requested;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

// Runs the library against a local server whose routes each test sets, and checks the list, the
// message, the requests sent and the files cached. Before each test the server offers a four-item
// catalogue and its request log is empty, while the cache folder is new. A library made by run()
// keeps nothing in memory from an earlier one, so a second one in the same test stands for the
// next start of the program. The calls are coroutines: runTask drives one to its end and passes on
// its result or its exception.
const QString kOffline = "Could not load the Amazon library. Check the connection and try again.";
const QString kUnreadable = "The Amazon library could not be read.";

// A complete entry, which the tests spoil one field at a time. The paths follow from the
// identifier: "B01" gives 3dmodels/original/B01.glb and images/small/B01.jpg.
QJsonObject entry(const QString& id, const QString& name, const QString& brand, const QString& category) {
    return {{"id", id},
            {"name", name},
            {"brand", brand},
            {"category", category},
            {"glb", "3dmodels/original/" + id + ".glb"},
            {"size", QJsonArray{0.8, 0.9, 0.7}},
            {"faces", 1200},
            {"image", "images/small/" + id + ".jpg"}};
}

// The base is a name that never resolves, so a library that fetched from it and not from its own
// endpoints would fail.
QJsonObject catalog(const QJsonArray& items) {
    return {{"version", 1}, {"base", "https://example.invalid/"}, {"credit", "ABO"}, {"items", items}};
}

// Chosen for the search: "velvet" is in two names, "Rivet" is the brand of both, and one name
// holds a tab. Results are expected in this order.
const QJsonArray kItems{
    entry("B01", "Red Velvet Armchair", "Rivet", "Chairs"), entry("B02", "Oak dining table", "Stone & Beam", "Tables"),
    entry("B03", "Velvet sofa", "Rivet", "Sofas"), entry("B04", "Lamp\tshade", "Nathan James", "Lighting")};

class AmazonLibraryTest : public ::testing::Test {
protected:
    // One server serves the whole suite, so what a test sets on it stays until it is replaced;
    // SetUp does that.
    static void SetUpTestSuite() {
        kestrava::testing::ensureApplication();
        standIn = new StandIn({"download", "abo", "elsewhere"});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }
    void SetUp() override {
        serveCatalog({{"json", catalog(kItems)}});
        standIn->clearRequests();
    }

    // The download host's answer for the catalogue, and more routes.
    void serveCatalog(const QJsonObject& answer, QJsonArray more = {}) {
        // The answer holds only what the reply should be, such as a status or a JSON body; host
        // and path are added here. The call replaces the whole set of routes, so a test that needs
        // model routes passes them in the same call.
        QJsonObject route = answer;
        route.insert("host", "download");
        route.insert("path", "/abo/catalog-v1.json");
        more.prepend(route);
        standIn->setRoutes(more);
    }
    static QJsonObject model(const char* path, QJsonObject answer) {
        answer.insert("host", "abo");
        answer.insert("path", path);
        return answer;
    }

    std::unique_ptr<AmazonLibrary> run() { return std::make_unique<AmazonLibrary>(standIn->endpoints(), cache.path()); }
    // Keeps the order of the results, so comparing the lists checks the order too.
    QStringList ids(const QList<AmazonModel>& models) {
        QStringList found;
        for (const AmazonModel& m : models) found.append(m.id);
        return found;
    }

    static inline StandIn* standIn = nullptr;
    // A member, not static, so each test begins without a cached copy.
    TestFolder cache{"amazon"};
};

TEST_F(AmazonLibraryTest, LoadsOnceAndOpensOfflineFromItsCopy) {
    std::unique_ptr<AmazonLibrary> first = run();
    runTask(first->load());
    ASSERT_EQ(first->error(), std::nullopt);
    // The checks below index into the list, so a wrong size ends the test here.
    ASSERT_EQ(first->items().size(), 4);
    EXPECT_EQ(first->items()[0].shortName(), "Red Velvet Armchair");
    EXPECT_EQ(first->items()[0].size, (QList<float>{0.8f, 0.9f, 0.7f}));
    // The image address is built on the host from the endpoints, not on the "base" the catalogue
    // states.
    EXPECT_EQ(first->imageURL(first->items()[0]), QUrl(standIn->base("abo").toString() + "/images/small/B01.jpg"));
    // Loaded: a second load asks nothing.
    runTask(first->load());
    EXPECT_EQ(standIn->requests().size(), 1);

    // The host fails (an error status counts as no network): the copy opens, without a message.
    for (const QJsonObject& failure : {QJsonObject{{"status", 500}}, QJsonObject{{"status", 404}}}) {
        serveCatalog(failure);
        // A new library has no list in memory, so the items can only come from the copy on disk.
        std::unique_ptr<AmazonLibrary> offline = run();
        runTask(offline->load());
        EXPECT_EQ(offline->error(), std::nullopt);
        EXPECT_EQ(offline->items(), first->items());
    }
}

TEST_F(AmazonLibraryTest, WithoutNetworkOrCopyItSaysSoAndReloadsLater) {
    serveCatalog({{"status", 503}});
    std::unique_ptr<AmazonLibrary> library = run();
    runTask(library->load());
    EXPECT_EQ(library->error(), kOffline);
    EXPECT_TRUE(library->items().isEmpty());
    // A failed load has to end the loading state as well, or the library would look busy for good.
    EXPECT_FALSE(library->loading());

    serveCatalog({{"json", catalog(kItems)}});
    // A reload asks the host again and, when it succeeds, takes the earlier message away.
    runTask(library->reload());
    EXPECT_EQ(library->error(), std::nullopt);
    EXPECT_EQ(library->items().size(), 4);
}

TEST_F(AmazonLibraryTest, CataloguesThatCannotBeRead) {
    // Each case spoils one thing: a missing field, a size that is text, a title that is a number,
    // no list at all, and a body that is not JSON. "title" may be absent, as in kItems, but if
    // present it has to be text.
    QJsonObject noFaces = entry("B09", "Stool", "Rivet", "Chairs");
    noFaces.remove("faces");
    QJsonObject textSize = entry("B09", "Stool", "Rivet", "Chairs");
    textSize.insert("size", "large");
    QJsonObject numberTitle = entry("B09", "Stool", "Rivet", "Chairs");
    numberTitle.insert("title", 3);
    QJsonObject noItems = catalog({});
    noItems.remove("items");
    const QJsonObject cases[] = {{{"json", catalog({noFaces})}},
                                 {{"json", catalog({textSize})}},
                                 {{"json", catalog({numberTitle})}},
                                 {{"json", noItems}},
                                 {{"body", "<html>not json</html>"}}};
    std::unique_ptr<AmazonLibrary> library = run();
    // A good load first, so that there is a list to keep when the reloads fail.
    runTask(library->load());
    ASSERT_EQ(library->items().size(), 4);
    for (const QJsonObject& answer : cases) {
        serveCatalog(answer);
        // reload and not load, since a library that has its list sends nothing on load. One bad
        // entry is enough to refuse the whole catalogue.
        runTask(library->reload());
        EXPECT_EQ(library->error(), kUnreadable);
        EXPECT_EQ(library->items().size(), 4); // the earlier list stays beside the message
    }
    // The unreadable fresh catalogue replaced the copy: offline, there is nothing to read either.
    serveCatalog({{"status", 500}});
    std::unique_ptr<AmazonLibrary> offline = run();
    runTask(offline->load());
    // This message and not the offline one shows that a copy was found and failed to parse.
    EXPECT_EQ(offline->error(), kUnreadable);
}

TEST_F(AmazonLibraryTest, ACatalogueFarTooLargeIsRefused) {
    // The body is 1000 bytes, but the announced length is 2,000,000,000. That is below the 2048 MB
    // (2,147,483,648 bytes) named for models further down, so the catalogue is held to a smaller
    // limit.
    serveCatalog({{"repeat", "{"}, {"size", 1000}, {"length", "2000000000"}});
    std::unique_ptr<AmazonLibrary> library = run();
    runTask(library->load());
    EXPECT_EQ(library->error(), kUnreadable);
    // Unlike the unreadable catalogues above, this reply is not kept as a copy.
    EXPECT_TRUE(filesUnder(cache.path()).isEmpty());
}

TEST_F(AmazonLibraryTest, SearchesNamesAndBrandsByEveryWord) {
    std::unique_ptr<AmazonLibrary> library = run();
    runTask(library->load());
    // A query is split at spaces, and each word has to occur, in any case, inside the name or the
    // brand; the category then filters further. A blank query has no words and leaves only the
    // category to decide. "velvet armchair" matches B01 alone, which is a chair, so asking for
    // sofas leaves nothing.
    const struct {
        QString query;
        std::optional<QString> category;
        QStringList expected;
    } cases[] = {
        {"", std::nullopt, {"B01", "B02", "B03", "B04"}},
        {"   ", "Chairs", {"B01"}},
        {"VELVET  rivet", std::nullopt, {"B01", "B03"}}, // one word in the name, the other in the brand
        {"velvet armchair", "Sofas", {}},
        {"lamp\tshade", std::nullopt, {"B04"}}, // a tab is no separator
        {"lamp shade", std::nullopt, {"B04"}},
        {"B01", std::nullopt, {}},        // identifiers are not searched
        {"chair", std::nullopt, {"B01"}}, // "armchair" holds it
        {"chairs", std::nullopt, {}},     // the category is not searched
        {"", "chairs", {}},               // categories compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(library->search(c.query, c.category)), c.expected) << c.query.toStdString();

    // The grid's rows follow the query and the category.
    AmazonResults rows(*library);
    rows.setQuery("velvet");
    // "velvet" matches B01 and B03; the category below then leaves B03 alone.
    EXPECT_EQ(rows.rowCount(), 2);
    rows.setCategory("Sofas");
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.data(rows.index(0), LibraryIdRole).toString(), "B03");
    EXPECT_EQ(rows.data(rows.index(0), ProductCard::ThumbURLRole).toUrl().path(), "/images/small/B03.jpg");
}

TEST_F(AmazonLibraryTest, DownloadsAModelOnceAndReportsItsProgress) {
    serveCatalog({{"json", catalog(kItems)}},
                 {model("/3dmodels/original/B01.glb", {{"repeat", "g"}, {"size", 300000}})});
    std::unique_ptr<AmazonLibrary> library = run();
    QList<double> progress;
    // Set once the model's entry is gone from the map, which is how the end of a download is
    // announced.
    bool ended = false;
    QObject::connect(library.get(), &AmazonLibrary::downloadingChanged, [&] {
        // The map is keyed by the identifier as the caller gave it, "B-01", not by the cleaned
        // file name.
        if (library->downloading().contains("B-01"))
            progress.append(library->downloading().value("B-01"));
        else
            ended = true;
    });
    const QUrl file = runTask(library->download("B-01", "3dmodels/original/B01.glb"));
    // The dash is dropped for the file's name, so "B-01" is stored as B01.glb.
    EXPECT_EQ(file.toLocalFile().toStdString(), (cache / "amazon" / "models" / "B01.glb").string());
    EXPECT_EQ(std::filesystem::file_size(file.toLocalFile().toStdString()), 300000u);
    ASSERT_FALSE(progress.isEmpty());
    // Only the first and last values are fixed; how many come between depends on how the data
    // arrives.
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(library->downloading().isEmpty());

    // Identifiers that differ only in punctuation share the file; a cached file is returned even
    // with a path that would be refused.
    standIn->clearRequests();
    EXPECT_EQ(runTask(library->download("B0.1", "elsewhere/x.obj")), file);
    EXPECT_TRUE(standIn->requests().isEmpty());
}

TEST_F(AmazonLibraryTest, TwoDownloadsOfOneModelMakeOneTransfer) {
    // The delay keeps the first transfer open while the second call comes in, so the two overlap.
    serveCatalog({{"json", catalog(kItems)}}, {model("/3dmodels/original/B02.glb", {{"body", "glb"}, {"delay", 0.3}})});
    std::unique_ptr<AmazonLibrary> library = run();
    const auto [a, b] = runTask(kestrava::test::both(library->download("B02", "3dmodels/original/B02.glb"),
                                                     library->download("B02", "3dmodels/original/B02.glb")));
    EXPECT_EQ(a, b);
    // The catalogue is not asked for either: a download needs no loaded list.
    EXPECT_EQ(requested(*standIn), QStringList{"abo /3dmodels/original/B02.glb"});
}

// Takes the task by value, so this coroutine keeps it until it ends. The text is written only on
// an exception and stays empty after a success, and the string pointed to has to outlive the
// coroutine.
QCoro::Task<> recordFailure(QCoro::Task<QUrl> download, std::string* failure) {
    try {
        co_await std::move(download);
    } catch (const std::exception& error) {
        *failure = error.what();
    }
}

// The library goes (the program closes) while a model downloads for two callers: both learn that
// the transfer was cancelled, and nothing half-made stays in the cache.
TEST_F(AmazonLibraryTest, ALibraryThatGoesAwayEndsItsDownloads) {
    // Two seconds leave time to remove the library while the reply is still pending.
    serveCatalog({{"json", catalog(kItems)}}, {model("/3dmodels/original/B03.glb", {{"body", "glb"}, {"delay", 2}})});
    std::string first, second;
    std::unique_ptr<AmazonLibrary> library = run();
    // A QCoro task starts running when it is called, so both downloads are under way before
    // anything waits for them.
    QCoro::Task<> one = recordFailure(library->download("B03", "3dmodels/original/B03.glb"), &first);
    QCoro::Task<> other = recordFailure(library->download("B03", "3dmodels/original/B03.glb"), &second);
    // Without this wait the library could go before its request was sent, and the test would not
    // cover a transfer in progress.
    ASSERT_TRUE(kestrava::testing::runUntil([] { return !standIn->requests().isEmpty(); }));
    EXPECT_EQ(requested(*standIn), QStringList{"abo /3dmodels/original/B03.glb"});

    library.reset();
    // The library is gone, but the callers' coroutines may need further turns of the event loop to
    // receive the failure.
    EXPECT_TRUE(kestrava::testing::runUntil([&] { return one.isReady() && other.isReady(); }));
    EXPECT_EQ(first, "The transfer was cancelled.");
    EXPECT_EQ(second, "The transfer was cancelled.");
    EXPECT_TRUE(filesUnder(cache.path()).isEmpty());
}

TEST_F(AmazonLibraryTest, RefusesIdentifiersPathsAndRepliesItCannotTrust) {
    const QString elsewhere = standIn->base("elsewhere").toString();
    // Replies that must not become a file: an error, a success status other than 200, a body cut
    // short, a redirect to another host and an announced length of 3,000,000,000 bytes, above the
    // 2048 MB limit.
    serveCatalog(
        {{"json", catalog(kItems)}},
        {model("/3dmodels/original/gone.glb", {{"status", 404}}),
         model("/3dmodels/original/made.glb", {{"status", 201}, {"body", "x"}}),
         model("/3dmodels/original/cut.glb", {{"repeat", "g"}, {"size", 100000}, {"truncateAt", 5000}}),
         model("/3dmodels/original/away.glb",
               {{"status", 302}, {"headers", QJsonObject{{"Location", "{base:elsewhere}/3dmodels/original/a.glb"}}}}),
         model("/3dmodels/original/huge.glb", {{"repeat", "g"}, {"size", 1000}, {"length", "3000000000"}})});
    // The first five rows fail on the identifier, the next four on the path. "A1" begins in the
    // right folder and ends in .glb but climbs out through "..", "A3" shows that the ending is
    // compared with its case, and "A4" is a whole address where a path is expected. The messages
    // quote the input unchanged, newline included.
    const struct {
        QString id, glb;
        std::string message;
    } cases[] = {
        // Refused before any request.
        {"../..", "3dmodels/original/a.glb", "\"../..\" is not a model of the Amazon catalogue."},
        {"", "3dmodels/original/a.glb", "\"\" is not a model of the Amazon catalogue."},
        {"../B01", "3dmodels/original/B01.glb", "\"../B01\" is not a model of the Amazon catalogue."},
        {"B01\\x", "3dmodels/original/B01.glb", "\"B01\\x\" is not a model of the Amazon catalogue."},
        {"B01\n", "3dmodels/original/B01.glb", "\"B01\n\" is not a model of the Amazon catalogue."},
        {"A1", "3dmodels/original/../../secret.glb", "Refused to download 3dmodels/original/../../secret.glb."},
        {"A2", "models/a.glb", "Refused to download models/a.glb."},
        {"A3", "3dmodels/original/a.GLB", "Refused to download 3dmodels/original/a.GLB."},
        {"A4", elsewhere + "/3dmodels/original/a.glb",
         ("Refused to download " + elsewhere + "/3dmodels/original/a.glb.").toStdString()},
        // Refused by what came back.
        {"A6", "3dmodels/original/gone.glb", "gone.glb: HTTP 404"},
        {"A7", "3dmodels/original/made.glb", "made.glb: HTTP 201"},
        {"A8", "3dmodels/original/away.glb", "Refused to download from 127.0.0.4"},
        {"A9", "3dmodels/original/huge.glb", "huge.glb: the reply is larger than 2048 MB."},
    };
    std::unique_ptr<AmazonLibrary> library = run();
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { runTask(library->download(c.id, c.glb)); }), c.message) << c.glb.toStdString();
        // A failed or refused download leaves no progress entry behind, or the model would look
        // busy.
        EXPECT_TRUE(library->downloading().isEmpty());
    }
    // Four for gone, made, away and huge; the nine rows before them sent nothing. A redirect that
    // was followed would have added a fifth.
    EXPECT_EQ(requested(*standIn).size(), 4);
    // A transfer cut off leaves no file either.
    EXPECT_THAT(errorOf([&] { runTask(library->download("A10", "3dmodels/original/cut.glb")); }),
                ::testing::HasSubstr("127.0.0.3"));
    EXPECT_TRUE(filesUnder(cache.path()).isEmpty());
}

} // namespace
