// The library panel's cloud source against stand-ins of the web service, the document database and
// cloud storage: a model card's click downloads the model and adds it; a failed download shows its
// message on the card and another click tries again; a configurator that cannot be fetched says why
// and its ring goes; the next page is asked for as the grid scrolls; the workspace menu switches
// the workspace.
#include "OnlineLibrariesSupport.h"

#include "app/CloudSection.h"
#include "app/LibraryPanel.h"
#include "configurator/ConfiguredFiles.h"
#include "libraries/LibraryLists.h"
#include "uikit/ProductCard.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

using namespace kestrava;
using namespace kestrava::test;

namespace {

QString sampleFile(const char* name) { return sampleModel(name).toLocalFile(); }

// A document of the cloud library's configurators, published or not.
QJsonObject configuratorDoc(const QString& id, const QString& name) {
    const auto text = [](const QString& value) { return QJsonObject{{"stringValue", value}}; };
    return {{"id", id},
            {"fields", QJsonObject{{"name", text(name)},
                                   {"status", text("active")},
                                   {"created", QJsonObject{{"timestampValue", "2026-01-01T00:00:00Z"}}}}}};
}

class CloudSectionTest : public OnlineLibrariesTest {
protected:
    // The panel on the cloud source, shown.
    std::unique_ptr<LibraryPanel> showPanel() {
        auto panel = std::make_unique<LibraryPanel>(*model, *library, *amazon);
        panel->resize(260, 640);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        grid = panel->findChild<ProductGrid*>(QStringLiteral("cloudGrid"));
        cards = grid->model();
        return panel;
    }
    void click(int row) {
        grid->scrollTo(cards->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cards->index(row, 0)).center());
    }
    QString countLine(LibraryPanel& panel) const {
        return panel.findChild<QLabel*>(QStringLiteral("cloudCount"))->text();
    }

    ProductGrid* grid = nullptr;
    const QAbstractItemModel* cards = nullptr;
};

} // namespace

TEST_F(CloudSectionTest, AClickDownloadsTheModelAndAddsItAndAFailureCanBeTriedAgain) {
    documents.insert("customers/uid-ada/models", QJsonArray{modelDoc("box", "Box", "models/box.glb"),
                                                            modelDoc("late", "Late box", "models/late.glb")});
    objects.insert("models/box.glb", sampleFile("Box.glb"));
    serve();
    signInAndLoad();
    const auto panel = showPanel();
    ASSERT_EQ(cards->rowCount(), 2);
    EXPECT_EQ(countLine(*panel), QStringLiteral("2 models · click to add"));
    EXPECT_EQ(cards->index(1, 0).data().toString(), QStringLiteral("Late box"));

    // The file is not in storage yet: the alert and the card tell why, and nothing is added.
    click(1);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }, 30000));
    const QString message = cards->index(1, 0).data(ProductCard::ErrorRole).toString();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(model->error(), QStringLiteral("Could not open Late box: ") + message);
    EXPECT_FALSE(cards->index(1, 0).data(ProductCard::ProgressRole).isValid()); // the ring has gone
    EXPECT_FALSE(cards->index(0, 0).data(ProductCard::ErrorRole).isValid());
    EXPECT_TRUE(model->items().isEmpty());
    model->setError(std::nullopt);

    // Once it is there, another click on the same card adds it, remembering the library model.
    objects.insert("models/late.glb", sampleFile("Box.glb"));
    serve();
    click(1);
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 1; }));
    EXPECT_FALSE(cards->index(1, 0).data(ProductCard::ErrorRole).isValid());
    ASSERT_TRUE(model->items()[0].library.has_value());
    EXPECT_EQ(model->items()[0].library->id, QStringLiteral("late"));
    EXPECT_EQ(model->error(), std::nullopt);
    // A library model is not one of the files on this computer.
    EXPECT_TRUE(model->document().recent().isEmpty());

    click(0);
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 2; }));
    EXPECT_EQ(model->items()[1].library->title, QStringLiteral("Box"));
}

TEST_F(CloudSectionTest, ScrollingToTheEndAsksForTheNextPage) {
    QJsonArray many;
    for (int i = 0; i < 45; ++i) {
        const QString n = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        many.append(modelDoc(QStringLiteral("m") + n, QStringLiteral("Model ") + n, QStringLiteral("m.glb")));
    }
    documents.insert("customers/uid-ada/models", many);
    serve();
    signInAndLoad();
    const auto panel = showPanel();
    ASSERT_EQ(cards->rowCount(), 40);
    EXPECT_EQ(countLine(*panel), QStringLiteral("40+ models · click to add"));
    // The first cards fill the view; the 33rd is below it, so nothing more is asked for yet.
    QTest::qWait(200);
    EXPECT_EQ(cards->rowCount(), 40);

    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return cards->rowCount() == 45; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !library->loadingMore(); }, 30000));
    EXPECT_EQ(countLine(*panel), QStringLiteral("45 models · click to add"));
}

TEST_F(CloudSectionTest, TheWorkspaceMenuSwitchesTheWorkspace) {
    members = QJsonObject{{"organizations", QJsonArray{QJsonObject{{"id", "org-1"}, {"name", "Acme"}}}},
                          {"current", QJsonValue::Null}};
    documents.insert("customers/uid-ada/models", QJsonArray{modelDoc("mine", "Mine", "m.glb")});
    documents.insert("organizations/org-1/models", QJsonArray{modelDoc("anvil", "Anvil", "a.glb")});
    serve();
    signInAndLoad();
    const auto panel = showPanel();
    auto* menu = panel->findChild<WorkspaceMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_EQ(menu->text(), QStringLiteral("Personal workspace"));
    const QList<QAction*> items = menu->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_FALSE(items[0]->icon().isNull()); // the current one is marked
    EXPECT_TRUE(items[1]->icon().isNull());

    items[1]->trigger();
    ASSERT_TRUE(waitUntil([&] { return menu->text() == QStringLiteral("Acme") && !library->loading(); }, 30000));
    ASSERT_EQ(cards->rowCount(), 1);
    EXPECT_EQ(cards->index(0, 0).data().toString(), QStringLiteral("Anvil"));
}

TEST_F(CloudSectionTest, AConfiguratorThatCannotBeFetchedSaysWhyAndItsRingGoes) {
    documents.insert("customers/uid-ada/product-configurators",
                     QJsonArray{configuratorDoc("c1", "Sofa configurator")});
    // Not published: storage has no document, and says so after a moment.
    objects.insert("Configurators/uid-ada/c1/kestrava_config.json",
                   QJsonObject{{"status", 404}, {"delay", 0.5}, {"json", QJsonObject{{"error", "not found"}}}});
    serve();
    signInAndLoad();
    const auto panel = showPanel();
    auto* section = panel->findChild<CloudSection*>();
    section->setKind(CloudSection::configuredKind());
    ASSERT_EQ(cards->rowCount(), 1);
    EXPECT_EQ(countLine(*panel), QStringLiteral("1 configured product · click to add"));
    ConfiguredFiles files(endpoints, cache.path().toStdString());
    section->fetchConfig = [&files](QUrl url) { return files.fetchConfig(url); };
    section->addConfigured = [](ConfigRef) { ADD_FAILURE() << "nothing to add"; };

    click(0);
    // The ring shows at once, at its least; a second click meanwhile does nothing.
    EXPECT_EQ(cards->index(0, 0).data(ProductCard::ProgressRole), QVariant(0.0));
    click(0);
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value(); }, 30000));
    const QString message = cards->index(0, 0).data(ProductCard::ErrorRole).toString();
    EXPECT_EQ(message,
              QStringLiteral("This configurator has not been published yet. Publish it on the website first."));
    EXPECT_EQ(model->error(), QStringLiteral("Could not open Sofa configurator: ") + message);
    EXPECT_FALSE(cards->index(0, 0).data(ProductCard::ProgressRole).isValid());
    EXPECT_TRUE(library->opening().isEmpty());
    // One request for the two clicks.
    int fetched = 0;
    for (const QJsonObject& request : libraryServices().requests())
        fetched += request.value("path").toString().endsWith("kestrava_config.json");
    EXPECT_EQ(fetched, 1);
}

// The count line follows the search: what it found, in the singular for one, or that nothing
// matches the text; a workspace without models says so only while nothing is searched.
TEST_F(CloudSectionTest, TheCountLineSaysWhatTheSearchFound) {
    serve();
    signInAndLoad();
    const auto panel = showPanel();
    auto* search = panel->findChild<QLineEdit*>(QStringLiteral("librarySearch"));
    auto* section = panel->findChild<CloudSection*>();
    EXPECT_EQ(countLine(*panel), QStringLiteral("No models in this workspace yet. Upload them on the website."));

    QJsonArray six;
    for (const char* title : {"Armchair", "Arc lamp", "Box", "Chair", "Lamp", "Sofa"})
        six.append(modelDoc(QString::fromLatin1(title).toLower(), QString::fromLatin1(title), "m.glb"));
    documents.insert("customers/uid-ada/models", six);
    documents.insert("customers/uid-ada/product-configurators",
                     QJsonArray{configuratorDoc("c1", "Sofa configurator"), configuratorDoc("c2", "Table configurator")});
    serve();
    kestrava::testing::runTask(library->reload());

    struct Case {
        QString kind;
        const char* search;
        QString line;
    };
    const QString models = CloudSection::modelsKind(), configured = CloudSection::configuredKind();
    const Case cases[] = {
        {models, "", QStringLiteral("6 models · click to add")},
        {models, "ar", QStringLiteral("2 models · click to add")},
        {models, "box", QStringLiteral("1 model · click to add")},
        {models, "Zebra", QStringLiteral("No models match \u201Czebra\u201D.")},
        {configured, "", QStringLiteral("2 configured products · click to add")},
        {configured, "sofa", QStringLiteral("2 configured products · click to add")}, // all loaded ones count
        {configured, "Zebra", QStringLiteral("No configured products match \u201CZebra\u201D.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.toStdString() + " \"" + c.search + "\"");
        section->setKind(c.kind);
        search->setText(QString::fromLatin1(c.search));
        EXPECT_TRUE(waitUntil([&] { return countLine(*panel) == c.line; }, 30000)) << countLine(*panel).toStdString();
    }
}
