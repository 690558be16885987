// The cloud library against HTTPS stand-ins of the web service, the identity service and the
// document database, for a user signed in through the stand-in's browser sign-in: workspaces and
// switching, pages and their cursors, the title search, the rows made of documents of any shape,
// the services' error texts, and replies that arrive after the lists have moved on.
#include "libraries/KestravaLibrary.h"

#include "account/AccountStore.h"
#include "account/Clock.h"
#include "libraries/LibraryLists.h"
#include "testsupport/SecretService.h"

#include "LibraryTestSupport.h"
#include "TestFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::account::AccountStore;
using kestrava::test::errorOf;
using kestrava::testing::runTask;
using kestrava::testing::runUntil;
using kestrava::testing::StandIn;

namespace {

// Wraps a string the way Firestore's REST interface types its values. Both the stored documents
// and the expected query values are built with it, so the two sides compare in one form.
QJsonObject text(const QString& value) { return {{"stringValue", value}}; }

// The lower-case copy of the title is needed because the page cursor and the search bounds carry
// lower-case text, such as "model 39" and "ch".
QJsonObject modelDoc(const QString& id, const QString& title) {
    return {{"id", id}, {"fields", QJsonObject{{"title", text(title)}, {"titleLower", text(title.toLower())}}}};
}

// The day is padded to two digits, so 5 gives 2026-01-05T00:00:00Z; it has to be a day of January.
// Without a status the field is left out altogether, which is a different case from a status other
// than "active".
QJsonObject configuratorDoc(const QString& id, const QString& name, int day, std::optional<QString> status) {
    QJsonObject fields{
        {"name", text(name)},
        {"created", QJsonObject{{"timestampValue", QString("2026-01-%1T00:00:00Z").arg(day, 2, 10, QChar('0'))}}}};
    if (status) fields.insert("status", text(*status));
    return {{"id", id}, {"fields", fields}};
}

// `count` models titled "Model 00", "Model 01", …
QJsonArray numberedModels(int count) {
    // Two padded digits keep text order equal to number order: 7 gives "m07" and "Model 07". That
    // holds up to 100 models; with 101, "Model 100" would sort before "Model 11".
    QJsonArray docs;
    for (int i = count - 1; i >= 0; --i) // stored out of order: the query sorts
        docs.append(modelDoc(QString("m%1").arg(i, 2, 10, QChar('0')), QString("Model %1").arg(i, 2, 10, QChar('0'))));
    return docs;
}

// Adds the request to match to a canned answer. A null path leaves the key out, which the tests
// use to answer for the whole host. The answer is taken by value, so the tables of cases stay
// unchanged.
QJsonObject route(const char* host, const char* path, QJsonObject answer) {
    answer.insert("host", host);
    if (path) answer.insert("path", path);
    return answer;
}

class CloudLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kestrava::testing::SecretService::makeAbsent(); // sessions live in memory
        kestrava::testing::ensureApplication();
        // Started once for the suite, so routes, fixtures and the request log outlive a test.
        // SetUp() resets the first two and signIn() empties the log.
        standIn = new StandIn({"web", "identity", "token", "firestore", "storage", "storagefiles"},
                              {StandIn::module("account.py"), StandIn::module("library.py")});
    }
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    // Canned routes go first, because an earlier test may have left error answers behind. The
    // endpoints must be complete, with their openUrl, before the account store is made from them.
    void SetUp() override {
        standIn->setRoutes({});
        // The organisations by user. The second one has a null name and no role, to show what the
        // library puts in their place; uid-bob has neither organisations nor a current one.
        members = QJsonObject{
            {"uid-ada",
             QJsonObject{{"organizations", QJsonArray{QJsonObject{{"id", "org-1"}, {"name", "Acme"}, {"role", "admin"}},
                                                      QJsonObject{{"id", "org-2"}, {"name", QJsonValue::Null}}}},
                         {"current", QJsonValue::Null}}},
            {"uid-bob", QJsonObject{}}};
        // Documents by collection path. 45 models make one full page of 40 and a rest of 5.
        // Inserting under the same path in a test replaces the whole collection.
        documents = QJsonObject{{"customers/uid-ada/models", numberedModels(45)},
                                {"organizations/org-1/models", QJsonArray{modelDoc("acme-1", "Anvil")}},
                                {"customers/uid-bob/models", QJsonArray{modelDoc("bob-1", "Bench")}}};
        applyFixtures("uid-ada");
        endpoints = standIn->endpoints();
        // Takes the place of a browser: the sign-in address is recorded for signIn() to follow,
        // and true reports it as opened.
        endpoints.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        account = std::make_unique<AccountStore>(endpoints, clock);
        library = std::make_unique<KestravaLibrary>(*account, cache.path());
    }

    void applyFixtures(const QString& signInAs) {
        standIn->setFixtures({{"users", QJsonObject{{"uid-ada", QJsonObject{{"email", "ada@example.com"}}},
                                                    {"uid-bob", QJsonObject{{"email", "bob@example.com"}}}}},
                              {"signInAs", signInAs},
                              {"library", QJsonObject{{"members", members}, {"documents", documents}}}});
    }

    void signIn(const QString& uid) {
        applyFixtures(uid);
        account->signIn();
        account->handleCallback(standIn->browse(opened.last()));
        ASSERT_TRUE(runUntil([&] { return account->state() != AccountStore::State::SigningIn; }));
        ASSERT_EQ(account->state(), AccountStore::State::SignedIn) << account->messageText().toStdString();
        // The log starts empty after the sign-in, so the counts in the tests cover just what the
        // library sends from here on.
        standIn->clearRequests();
    }

    // The structured queries sent so far, in order.
    static QList<QJsonObject> queries() {
        // A database request without a readable structured query still adds an empty object, so
        // the size of the list is the number of requests to the database.
        QList<QJsonObject> sent;
        for (const QJsonObject& r : standIn->requests())
            if (r.value("host").toString() == "firestore")
                sent.append(QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                                .object()
                                .value("structuredQuery")
                                .toObject());
        return sent;
    }

    QStringList modelTitles() const {
        QStringList titles;
        for (const LibraryModel& model : library->models()) titles.append(model.title);
        return titles;
    }

    static inline StandIn* standIn = nullptr;
    QJsonObject members, documents;
    kestrava::net::Endpoints endpoints;
    kestrava::account::ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};
    QList<QUrl> opened;
    TestFolder cache{"cloud-library"};
    // Members are destroyed in reverse order: the library goes before the account it was built on,
    // and both go before the clock, the recorded addresses and the cache folder declared above
    // them.
    std::unique_ptr<AccountStore> account;
    std::unique_ptr<KestravaLibrary> library;
};

TEST_F(CloudLibraryTest, LoadsTheWorkspacesAndPagesOfModelsAndConfigurators) {
    // Stored neither in date order nor all active: days 1, 3 and 5 with the statuses "active",
    // "draft" and none. Days 5 and 1 are expected, in that order.
    documents.insert("customers/uid-ada/product-configurators",
                     QJsonArray{configuratorDoc("c-old", "Old sofa", 1, "active"),
                                configuratorDoc("c-draft", "Draft", 3, "draft"),
                                configuratorDoc("c-new", "New sofa", 5, std::nullopt)});
    signIn("uid-ada");
    runTask(library->reload());

    ASSERT_EQ(library->error(), std::nullopt);
    // The personal workspace comes first although the service does not list it. The null name
    // becomes "Organization", and a missing role stays empty.
    EXPECT_EQ(
        library->workspaces(),
        (QList<Workspace>{Workspace::personal(), {"org-1", "Acme", "admin"}, {"org-2", "Organization", std::nullopt}}));
    EXPECT_EQ(library->current(), Workspace::personal());
    EXPECT_FALSE(library->loading());

    // The first page: 40 models in title order, and another page may follow.
    ASSERT_EQ(library->models().size(), 40);
    EXPECT_EQ(library->models().first().title, "Model 00");
    EXPECT_EQ(library->models().last().id, "m39");
    EXPECT_TRUE(library->moreModels());

    // Configurators newest first; one that is not active gives no row; the address names the owner.
    ASSERT_EQ(library->configurators().size(), 2);
    EXPECT_EQ(library->configurators()[0].name, "New sofa");
    EXPECT_EQ(library->configurators()[1].id, "c-old");
    EXPECT_EQ(library->configurators()[0].configURL.toString(),
              endpoints.storageBucketRoot.toString() + "/Configurators/uid-ada/c-new/kestrava_config.json");
    // Three stored documents do not fill a page of 40, so nothing can follow.
    EXPECT_FALSE(library->moreConfigurators());

    // The next page starts after the last model received and ends the list.
    CloudModelList rows(*library);
    // Attached after the first page is in, so it records the second page alone.
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    runTask(library->loadMoreModels());
    EXPECT_EQ(library->models().size(), 45);
    EXPECT_EQ(library->models().last().title, "Model 44");
    EXPECT_FALSE(library->moreModels());
    ASSERT_EQ(inserted.size(), 1); // a page adds rows to the grid
    // The signal's second and third arguments are the first and last new row, both included: rows
    // 0 to 39 were there, and the five new ones are 40 to 44.
    EXPECT_EQ(inserted[0][1].toInt(), 40);
    EXPECT_EQ(inserted[0][2].toInt(), 44);

    const QList<QJsonObject> sent = queries();
    // Two queries from the reload, one for each list, and one for the next page. The reload had
    // finished before the page was asked for, so the page's query is the last.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].value("limit").toInt(), 40);
    EXPECT_FALSE(sent[0].contains("startAt"));
    const QJsonArray cursor = sent[2].value("startAt").toObject().value("values").toArray();
    // The cursor repeats the sort values of the last model received, m39: its lower-case title,
    // then its reference, which tells apart models with equal titles.
    EXPECT_EQ(cursor[0].toObject(), text("model 39"));
    EXPECT_TRUE(cursor[1].toObject().value("referenceValue").toString().endsWith("/customers/uid-ada/models/m39"));
    // False makes the page start after m39 instead of repeating it. The default of true makes a
    // missing key fail here too.
    EXPECT_FALSE(sent[2].value("startAt").toObject().value("before").toBool(true));

    // Nothing more to ask for: no request.
    runTask(library->loadMoreModels());
    EXPECT_EQ(queries().size(), 3);
}

// A full page cannot tell whether another follows: 40 of 40 leaves moreModels() true, and it takes
// one more, empty reply to end the list.
TEST_F(CloudLibraryTest, APageOfExactlyFortyAsksOnceMore) {
    documents.insert("customers/uid-ada/models", numberedModels(40));
    signIn("uid-ada");
    runTask(library->reload());
    EXPECT_TRUE(library->moreModels());
    runTask(library->loadMoreModels());
    EXPECT_EQ(library->models().size(), 40);
    EXPECT_FALSE(library->moreModels());
}

TEST_F(CloudLibraryTest, RowsFromDocumentsOfAnyShape) {
    const QString storage = standIn->base("storage").toString();
    const QString prefix = "projects/stand-in-project/databases/(default)/documents/customers/uid-ada/";
    // One entry of a query reply, where each document sits under a "document" key. The identifier
    // of a row is the last segment of the name.
    const auto doc = [](const QString& name, QJsonObject fields) {
        return QJsonObject{{"document", QJsonObject{{"name", name}, {"fields", fields}}}};
    };
    // One reply serves both lists.
    standIn->setRoutes(
        {route("firestore", nullptr,
               {{"json", QJsonArray{doc(prefix + "models/a",
                                        {{"title", QJsonObject{{"integerValue", "3"}}},
                                         {"thumb", text("https://elsewhere.example/t.png")},
                                         {"glbUrl", text(storage + "/stand-in-bucket/a.glb")},
                                         {"sourceUrl", text("http://" + standIn->base("storage").authority() + "/s")}}),
                                    doc(prefix + "models/..", {{"title", text("Dots")}, {"status", text("active")}}),
                                    doc(prefix + "models/b", {{"name", text("Bare")}, {"status", text("Active")}}),
                                    QJsonObject{{"readTime", "2026-01-01T00:00:00Z"}},
                                    QJsonObject{{"document", QJsonObject{{"fields", QJsonObject{}}}}}}}})});
    signIn("uid-ada");
    runTask(library->reload());
    // Entries that cannot become rows are passed over; they do not fail the load.
    ASSERT_EQ(library->error(), std::nullopt);

    // Five entries give three rows: the one with just a read time and the document without a name
    // are left out.
    ASSERT_EQ(library->models().size(), 3);
    const LibraryModel& a = library->models()[0];
    EXPECT_EQ(a.title, "Untitled");   // a title stored as a number
    EXPECT_EQ(a.thumb, std::nullopt); // not a cloud-storage address
    EXPECT_EQ(a.glbURL, QUrl(storage + "/stand-in-bucket/a.glb"));
    EXPECT_EQ(a.sourceURL, std::nullopt); // plain http
    // The same identifier is kept as a model but refused as a configurator, whose identifier
    // becomes part of its configuration address.
    EXPECT_EQ(library->models()[1].id, "..");
    EXPECT_EQ(library->models()[2].title, "Untitled");

    // A configurator whose identifier is no path segment gives no row, nor one that is not
    // exactly "active"; the one without a status does.
    ASSERT_EQ(library->configurators().size(), 1);
    EXPECT_EQ(library->configurators()[0].id, "a");
    // Models take their label from "title" and configurators from "name". Document a has no
    // "name", so it gets the default here, just as b, which has no "title", is "Untitled" above.
    EXPECT_EQ(library->configurators()[0].name, "Configurator");
}

TEST_F(CloudLibraryTest, SearchesTitlesByTheirBeginning) {
    // Two titles begin with "ch" in different case, "Armchair" has it further in, and "Table" not
    // at all.
    documents.insert("customers/uid-ada/models", QJsonArray{modelDoc("1", "Chair"), modelDoc("2", "chaise longue"),
                                                            modelDoc("3", "Armchair"), modelDoc("4", "Table")});
    // A search before the library has loaded is ignored and not remembered.
    runTask(library->searchModels("ch"));
    EXPECT_EQ(library->modelSearch(), "");

    signIn("uid-ada");
    runTask(library->reload());
    // The text is trimmed and lower-cased before use; the tab and the no-break space count as
    // white space, so this becomes "ch".
    runTask(library->searchModels(QString::fromUtf8("  CH\t\u00a0")));
    EXPECT_EQ(library->modelSearch(), "ch");
    EXPECT_EQ(modelTitles(), (QStringList{"Chair", "chaise longue"}));
    const QJsonArray filters =
        queries().last().value("where").toObject().value("compositeFilter").toObject().value("filters").toArray();
    // A search by beginning is a range with two bounds, "ch" and "ch" followed by U+F8FF, a
    // character that sorts after ordinary letters. "chair" falls between them, "armchair" before
    // and "table" after.
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0].toObject().value("fieldFilter").toObject().value("value").toObject(), text("ch"));
    EXPECT_EQ(filters[1].toObject().value("fieldFilter").toObject().value("value").toObject(),
              text(QString("ch") + QChar(0xF8FF)));

    // The same search again sends nothing; an empty one restarts the list without a filter.
    const qsizetype sent = queries().size();
    // "Ch " becomes "ch" as well, which is the current search. The comparison is made on the
    // cleaned text, not on what was typed.
    runTask(library->searchModels("Ch "));
    EXPECT_EQ(queries().size(), sent);
    runTask(library->searchModels(""));
    EXPECT_FALSE(queries().last().contains("where"));
    EXPECT_EQ(library->models().size(), 4);
}

TEST_F(CloudLibraryTest, SwitchesWorkspaces) {
    documents.insert("organizations/org-1/product-configurators",
                     QJsonArray{configuratorDoc("c1", "Acme sofa", 2, "active")});
    signIn("uid-ada");
    runTask(library->reload());

    // Index 0 is the personal workspace, so 1 is the first organisation.
    const Workspace acme = library->workspaces()[1];
    runTask(library->switchTo(acme));
    ASSERT_EQ(library->error(), std::nullopt);
    EXPECT_EQ(library->current(), acme);
    EXPECT_EQ(modelTitles(), QStringList{"Anvil"});
    ASSERT_EQ(library->configurators().size(), 1);
    // The owner in the address is now the organisation, where the personal workspace has the
    // user's identifier.
    EXPECT_EQ(library->configurators()[0].configURL.path(),
              "/stand-in-bucket/Configurators/org-1/c1/kestrava_config.json");
    // Finds the first switch request in the log, so the log must be cleared between two switches
    // that are checked. With no such request it gives an empty object, which equals neither
    // expected body.
    const auto switchBody = [] {
        for (const QJsonObject& r : standIn->requests())
            if (r.value("path").toString() == "/api/organizations/switch")
                return QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
        return QJsonObject{};
    };
    EXPECT_EQ(switchBody(), (QJsonObject{{"organizationId", "org-1"}}));

    // Switching to the workspace that is current sends nothing.
    standIn->clearRequests();
    runTask(library->switchTo(acme));
    EXPECT_TRUE(standIn->requests().isEmpty());

    // The personal workspace is asked for with null.
    runTask(library->switchTo(Workspace::personal()));
    // The key must be there with a null value; a body without it would not compare equal.
    EXPECT_EQ(switchBody(), (QJsonObject{{"organizationId", QJsonValue::Null}}));
    EXPECT_EQ(library->current(), Workspace::personal());
    // A switch starts the lists again at their first page, hence 40 of the 45 models.
    EXPECT_EQ(library->models().size(), 40);

    // A refused switch changes nothing and says why.
    runTask(library->switchTo({"org-9", "Elsewhere", std::nullopt}));
    // The message joins the name of the requested workspace with the service's own error text.
    EXPECT_EQ(library->error(), "Could not switch to Elsewhere: You are not a member of this organization.");
    EXPECT_EQ(library->current(), Workspace::personal());
}

TEST_F(CloudLibraryTest, AnUnknownCurrentOrganisationMeansThePersonalWorkspace) {
    // The current identifier, org-9, is not among the user's organisations. It is not added to the
    // list either: the two workspaces are the personal one and org-1.
    members.insert("uid-ada",
                   QJsonObject{{"organizations", QJsonArray{QJsonObject{{"id", "org-1"}}}}, {"current", "org-9"}});
    signIn("uid-ada");
    runTask(library->reload());
    EXPECT_EQ(library->current(), Workspace::personal());
    EXPECT_EQ(library->workspaces().size(), 2);
}

TEST_F(CloudLibraryTest, ShowsTheServicesOwnErrors) {
    const QString prefix = "Could not load your library: ";
    // The shapes an error can come in: a plain string, an object inside a list, an object with a
    // message, a body that is not JSON, for which the status is shown, and a successful reply that
    // lacks a required key.
    const struct {
        QJsonObject answer;
        QString expected;
    } cases[] = {
        {{{"status", 403}, {"json", QJsonObject{{"error", "Your plan has ended."}}}}, "Your plan has ended."},
        {{{"status", 400}, {"json", QJsonArray{QJsonObject{{"error", QJsonObject{{"message", "Bad query."}}}}}}},
         "Bad query."},
        {{{"status", 500}, {"json", QJsonObject{{"error", QJsonObject{{"message", "Backend down."}}}}}},
         "Backend down."},
        {{{"status", 502}, {"body", "<html>Bad gateway</html>"}}, "HTTP 502"},
        {{{"json", QJsonObject{{"currentOrg", QJsonValue::Null}}}},
         "The library's reply could not be read: \"userOrganizations\" is missing."},
    };
    // A good load comes first, so that there are 40 models a failed reload could lose.
    signIn("uid-ada");
    runTask(library->reload());
    ASSERT_EQ(library->models().size(), 40);
    for (const auto& c : cases) {
        standIn->setRoutes({route("web", "/api/organizations/current", c.answer)});
        runTask(library->reload());
        EXPECT_EQ(library->error(), prefix + c.expected);
        // A failed reload leaves the lists as they were.
        EXPECT_EQ(library->models().size(), 40);
        EXPECT_FALSE(library->loading());
    }

    // Errors of the database's pages: its message, a reply that is no list, a listing past the cap.
    const struct {
        QJsonObject answer;
        QString expected;
    } pages[] = {
        {{{"status", 429}, {"json", QJsonArray{QJsonObject{{"error", QJsonObject{{"message", "Quota exceeded."}}}}}}},
         "Quota exceeded."},
        {{{"json", QJsonObject{{"documents", QJsonArray{}}}}}, "Unexpected reply"},
        {{{"repeat", "[{\"readTime\": 1}, "}, {"size", 9 << 20}}, "The library: the reply is larger than 8 MB."},
    };
    // Here the workspaces load and the page fails. The lists have been emptied for the new load by
    // then, so no models are left, unlike in the loop above. The last case sends 9 << 20 bytes,
    // that is 9437184, which is past 8 MB.
    for (const auto& c : pages) {
        standIn->setRoutes({route("firestore", nullptr, c.answer)});
        runTask(library->reload());
        EXPECT_EQ(library->error(), prefix + c.expected);
        EXPECT_TRUE(library->models().isEmpty());
        EXPECT_TRUE(library->moreModels()); // the panel may ask again
    }
}

TEST_F(CloudLibraryTest, APageThatArrivesAfterANewSearchIsDropped) {
    signIn("uid-ada");
    runTask(library->reload());
    // Without this the wait for the slow page's query would be satisfied at once by the queries of
    // the reload.
    standIn->clearRequests();
    // The next page is slow; a search starts a new list meanwhile.
    standIn->setRoutes({route(
        "firestore", nullptr,
        {{"delay", 1.0},
         {"times", 1},
         {"json",
          QJsonArray{QJsonObject{{"document", QJsonObject{{"name", "x/models/late"},
                                                          {"fields", QJsonObject{{"title", text("Late")}}}}}}}}})});
    // Started but not waited for. The flag is already set when the call returns, before any reply.
    auto late = library->loadMoreModels();
    ASSERT_TRUE(library->loadingMore());
    // The slow answer goes to that page, not to the search's.
    ASSERT_TRUE(runUntil([] { return !queries().isEmpty(); }));
    // The delayed answer serves one request, so this query gets the stored documents. "model 4"
    // matches Model 40 to 44 but not Model 04, whose lower-case title begins with "model 0".
    runTask(library->searchModels("model 4"));
    EXPECT_EQ(modelTitles(), (QStringList{"Model 40", "Model 41", "Model 42", "Model 43", "Model 44"}));
    // The slow page is now let through to its end: its row must not join the search's five, and
    // its flag must still be cleared.
    runTask(std::move(late));
    EXPECT_EQ(modelTitles().size(), 5);
    EXPECT_FALSE(modelTitles().contains("Late"));
    EXPECT_FALSE(library->loadingMore());
}

TEST_F(CloudLibraryTest, ASignOutDropsWhatIsOnTheWayAndEmptiesTheLists) {
    signIn("uid-ada");
    runTask(library->reload());
    ASSERT_FALSE(library->models().isEmpty());

    // A reload on the way when the user signs out brings nothing back.
    standIn->setRoutes(
        {route("web", "/api/organizations/current",
               {{"delay", 1.0}, {"times", 1}, {"json", QJsonObject{{"userOrganizations", QJsonArray{}}}}})});
    // The held reply is a valid one with no organisations. Were it applied, the personal workspace
    // would reappear, which the checks after the wait would catch.
    auto reloading = library->reload();
    // The lists are empty as soon as this returns, while the reload is still waiting for its
    // reply.
    account->signOut();
    EXPECT_TRUE(library->models().isEmpty());
    EXPECT_TRUE(library->workspaces().isEmpty());
    EXPECT_EQ(library->current(), std::nullopt);
    runTask(std::move(reloading));
    EXPECT_TRUE(library->workspaces().isEmpty());
    EXPECT_FALSE(library->loading());
    // A reload dropped by a sign-out is not a failure to show the user.
    EXPECT_EQ(library->error(), std::nullopt);

    // The next user sees only their own library.
    standIn->setRoutes({});
    signIn("uid-bob");
    runTask(library->reload());
    EXPECT_EQ(modelTitles(), QStringList{"Bench"});
    EXPECT_EQ(library->workspaces(), QList<Workspace>{Workspace::personal()});
}

TEST_F(CloudLibraryTest, AWorkspaceThatIsNoAddressIsNotQueried) {
    // Put into a collection path, this identifier would lead out of "organizations" to another
    // customer's documents. It is listed and current, so the fallback to the personal workspace
    // does not apply, and the identifier itself has to be refused.
    members.insert("uid-ada", QJsonObject{{"organizations",
                                           QJsonArray{QJsonObject{{"id", "../customers/uid-bob"}, {"name", "Odd"}}}},
                                          {"current", "../customers/uid-bob"}});
    signIn("uid-ada");
    runTask(library->reload());
    EXPECT_EQ(library->error(), "Could not load your library: This workspace has no valid address.");
    // The refusal comes before any request to the database, not from its reply.
    EXPECT_TRUE(queries().isEmpty());
}

} // namespace
