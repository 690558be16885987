// The configured product's options on the product page, on the sample configurator of the sample
// sofa served by the cloud-storage stand-in: picks applied through the configured products, render
// picks, the note on how many images a render makes, and the variant list's own rules.
// First: the studio fixtures name gtest's ::testing unqualified, before kestrava::testing exists.
#include "InspectorTestSupport.h"

#include "ConfigurationSection.h"

#include "../configurator/SampleConfigurator.h"
#include "configurator/ConfiguredProducts.h"

#include "kestrava/net/UrlSession.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include "inspector/InspectorHeader.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QScrollArea>
#include <QTimer>

using namespace kestrava;
using namespace kestrava::test;
using kestrava::testing::runTask;
using kestrava::testing::StandIn;

namespace {

class ConfigurationSectionTest : public InspectorTest {
protected:
    static void SetUpTestSuite() {
        standIn = new StandIn({"storage", "storagefiles"}, {StandIn::module("storage.py")});
    }
    // The pointer is cleared so that nothing stale is left if the suite is set up again in the
    // same process, as with repeated runs.
    static void TearDownTestSuite() {
        delete standIn;
        standIn = nullptr;
    }

    // The sample configurator added to the scene and selected, its operations behind the page.
    void addSample() {
        standIn->setFixtures(sampleStorage(standIn->base("storage"), standIn->base("storagefiles"), dir()));
        endpoints = standIn->endpoints();
        files = std::make_unique<ConfiguredFiles>(endpoints, dir() / "cache");
        products = new ConfiguredProducts(*model, *files);
        // The cloud library's download, as the application installs it: the file under its title.
        session = std::make_unique<net::UrlSession>(endpoints, QList<QUrl>{endpoints.storageHost});
        // The coroutine reaches the fixture through the lambda's captured this, which lives in
        // library.file and not in the coroutine frame, so library.file must not be replaced while
        // a download is suspended. The URL and title are taken by value and do live in the frame.
        // A title "Sofa" is saved as library/Sofa.glb, and its URL is returned only after the
        // download has been awaited.
        library.file = [this](QUrl url, QString title) -> QCoro::Task<QUrl> {
            const std::filesystem::path target = dir() / "library" / (title.toStdString() + ".glb");
            QCoro::Task<net::Reply> downloading = session->download(net::Request{url}, target);
            co_await std::move(downloading);
            co_return fileURL(target);
        };
        model->setLibraryDownloads(&library);
        // Picks made in the page arrive here. The lambda reads products through this at the time
        // of the call, so it follows the member and not a copy of the pointer.
        services.chooseVariants = [this](const QString& option, const QStringList& ids, const QUuid& item) {
            products->choose(option, ids, item);
        };
        services.setBulk = [this](const QString& option, const QStringList& ids, const QUuid& item) {
            products->setBulk(option, ids, item);
        };
        // The panel is made again once both operations are in place, so that the section is built
        // with them.
        remakePanel();
        const ConfigRef config = runTask(
            files->fetchConfig(QUrl(standIn->base("storage").toString() + QString::fromLatin1(sampleDocumentPath))));
        products->addConfigured(config);
        // Having the item is not enough, as the renderer may still be loading its file; the tests
        // start from a settled scene.
        ASSERT_TRUE(waitUntil([&] { return model->items().size() == 1 && !model->rendererHost().loading(); }));
        ASSERT_FALSE(model->error()) << model->error()->toStdString();
        model->select({model->items().first().id}, false);
        panel->sync();
    }
    // Valid only after addSample() has succeeded: it takes the first item and dereferences its
    // configuration without a check.
    const ConfiguredState& state() const { return *model->items().first().configured; }
    // Option rows are named after their id, so "fabric" is looked up as "option:fabric".
    QWidget* option(const char* id) const { return find<QWidget>(QStringLiteral("option:") + QLatin1String(id)); }
    QString current(const char* id) const {
        return option(id)->findChild<ElidedLabel*>(QStringLiteral("optionCurrent"))->text();
    }
    QPushButton* render(const char* id) const {
        return option(id)->findChild<QPushButton*>(QStringLiteral("optionRender"));
    }
    QString note() const { return find<QLabel>(QStringLiteral("combinationNote"))->text(); }
    // Opens the list behind a button of an option row.
    VariantList* open(QPushButton* button) {
        // The list is a child of the button it opens from. It is looked up after the click, and
        // the result is null if no list came up, which callers check where they need a clear
        // failure.
        click(button);
        return button->findChild<VariantList*>();
    }
    // The search stays within the given list, because another open list could have a variant with
    // the same id.
    void pick(VariantList* list, const char* variant) {
        click(list->findChild<QPushButton*>(QStringLiteral("variant:") + QLatin1String(variant)));
    }

    static inline StandIn* standIn = nullptr;
    // Declared ahead of files and session, which are built from it, so it is destroyed after them.
    net::Endpoints endpoints;
    std::unique_ptr<ConfiguredFiles> files;
    std::unique_ptr<net::UrlSession> session;
    kestrava::test::LibraryAnswers library;
    // Null until addSample() has run.
    ConfiguredProducts* products = nullptr;
};

// A list of n variants named "Variant 1"….
QList<ConfigVariant> variants(int n) {
    const StorageRule storage(net::Endpoints{});
    QList<ConfigVariant> list;
    // Counting from 1 keeps id and title in step: the third variant has the id "3" and the title
    // "Variant 3". With n = 0 the list stays empty.
    for (int i = 1; i <= n; ++i)
        list.append(ConfigVariant(
            QJsonObject{{"id", QString::number(i)}, {"title", QStringLiteral("Variant %1").arg(i)}}, storage));
    return list;
}

} // namespace

TEST_F(ConfigurationSectionTest, SamplePicksApplyAndTheRowsFollow) {
    addSample();
    EXPECT_EQ(find<InspectorHeader>(QStringLiteral("inspectorHeader"))->kind()->text(), QStringLiteral("Configured"));
    // The row named "variant" is absent for a configured product, whose choices are in the option
    // rows instead.
    EXPECT_EQ(find<QWidget>(QStringLiteral("variant")), nullptr);
    // These are the picks the product starts with, before any click.
    EXPECT_EQ(current("fabric"), QStringLiteral("Navy"));
    EXPECT_EQ(current("legs"), QStringLiteral("With feet"));
    EXPECT_EQ(current("cushions"), QStringLiteral("None"));

    // A single pick closes the list and reaches the product in the background.
    VariantList* list = open(option("fabric")->findChild<QPushButton*>(QStringLiteral("optionValue")));
    ASSERT_NE(list, nullptr);
    // Three variants are too few for a search field, which comes with the ninth.
    EXPECT_EQ(list->search(), nullptr);
    EXPECT_EQ(list->shownIds(), (QStringList{"navy", "champagne", "rose"}));
    // Closing may delete the list, and a plain pointer would then dangle. QPointer turns null
    // instead, so both a deleted and a hidden list count as closed below.
    const QPointer<VariantList> shown(list);
    pick(list, "rose");
    // Lets a close that was put off to the event loop take place before the check.
    QApplication::processEvents();
    EXPECT_TRUE(shown.isNull() || !shown->isVisible());
    // The pick is applied in the background, so the test waits for the new selection and for the
    // renderer to finish as well.
    ASSERT_TRUE(waitUntil(
        [&] { return state().selections.value("fabric") == QStringList{"rose"} && !model->rendererHost().loading(); }));
    // Checked ahead of the label, so that a failed load reports its own message.
    ASSERT_FALSE(model->error()) << model->error()->toStdString();
    EXPECT_EQ(current("fabric"), QStringLiteral("Rose"));
}

TEST_F(ConfigurationSectionTest, RenderPicksAndTheImageCount) {
    addSample();
    EXPECT_EQ(render("fabric")->text(), QStringLiteral("Render"));
    EXPECT_EQ(render("fabric")->toolTip(), QStringLiteral("Pick variants of Fabric to render one image each"));
    // Kept in a variable because the same text has to come back at the end, when the picks no
    // longer multiply.
    const QString hint = QStringLiteral("Pick variants to render with the Render button on an option; Render then "
                                        "makes one image for each combination.");
    EXPECT_EQ(note(), hint);

    VariantList* fabric = open(render("fabric"));
    ASSERT_NE(fabric, nullptr);
    // Render picks are kept in the state's bulk map, apart from the selections that decide what
    // the scene shows.
    click(fabric->findChild<QPushButton*>(QStringLiteral("pickAll")));
    EXPECT_EQ(state().bulk.value("fabric"), (QStringList{"navy", "champagne", "rose"}));
    EXPECT_EQ(fabric->count()->text(), QStringLiteral("3 picked"));
    // Unlike the single pick of the option's value, a render pick leaves the list open for more.
    EXPECT_TRUE(fabric->isVisible());
    EXPECT_EQ(render("fabric")->text(), QStringLiteral("×3"));
    EXPECT_EQ(render("fabric")->toolTip(), QStringLiteral("3 variants of Fabric will be rendered"));
    EXPECT_EQ(note(), QStringLiteral("Render makes 3 images per shot, one for each combination of the variants "
                                     "picked to render."));

    // The fabric list is used again further down, so it has to survive the opening of this one.
    VariantList* legs = open(render("legs"));
    pick(legs, "bare");
    pick(legs, "feet");
    // Stored in the list's order, not the order of the clicks.
    EXPECT_EQ(state().bulk.value("legs"), (QStringList{"feet", "bare"}));
    // Three fabrics times two kinds of legs make six images.
    EXPECT_TRUE(note().startsWith(QStringLiteral("Render makes 6 images per shot")));

    // Picking none removes the option's entry from the map; it does not leave an empty list
    // behind.
    click(fabric->findChild<QPushButton*>(QStringLiteral("pickNone")));
    EXPECT_FALSE(state().bulk.contains("fabric"));
    EXPECT_EQ(render("fabric")->text(), QStringLiteral("Render"));
    // A second click on a picked variant takes it out again, so {feet, bare} becomes {feet}.
    pick(legs, "bare");
    // One render pick makes one image: the note goes back to the hint.
    EXPECT_EQ(state().bulk.value("legs"), QStringList{"feet"});
    EXPECT_EQ(note(), hint);
}

TEST_F(ConfigurationSectionTest, VariantListSearchAndHeight) {
    // The number of variants given, and what follows from it: whether there is a search field, how
    // high the area is and whether it scrolls.
    struct Case {
        int given;
        bool search;
        int height;
        bool scrolls; // only when the entries are more than the area holds
    };
    // An entry takes 29 pixels and the area 4 more, up to a limit of 360. Twelve entries need 29 ·
    // 12 + 4 = 352 and fit; thirteen would need 381, so the area stops at 360 and scrolls. The
    // search field starts at nine, and an empty list keeps just the 4 pixels.
    for (const Case& c : {Case{7, false, 29 * 7 + 4, false}, Case{8, false, 29 * 8 + 4, false},
                          Case{9, true, 29 * 9 + 4, false}, Case{12, true, 352, false}, Case{13, true, 360, true},
                          Case{0, false, 4, false}}) {
        SCOPED_TRACE(c.given);
        VariantList list({.title = QStringLiteral("Fabric"), .variants = variants(c.given)});
        EXPECT_EQ(list.search() != nullptr, c.search);
        if (list.search()) {
            EXPECT_EQ(list.search()->placeholderText(), QStringLiteral("Search %1").arg(c.given));
        }
        EXPECT_EQ(list.area()->height(), c.height);
        list.show();
        // The scroll range is known only once the shown list has been laid out.
        QCoreApplication::processEvents();
        EXPECT_EQ(list.area()->verticalScrollBar()->maximum() > 0, c.scrolls);
    }
    // Declared before the list, whose callback holds a reference to it.
    QStringList committed;
    // Twelve variants with the ids 1 to 12, so "3" is a real choice and "gone" names nothing in
    // the list.
    VariantList list({.title = QStringLiteral("Fabric"),
                      .variants = variants(12),
                      .chosen = {QStringLiteral("3"), QStringLiteral("gone")},
                      .multi = true,
                      .set = [&](const QStringList& ids) { committed = ids; }});
    // Lower-case text finds the capitalised titles, and a match on part of the title is enough:
    // "Variant 10" contains "variant 1", "Variant 2" does not.
    list.search()->setText(QStringLiteral("variant 1"));
    EXPECT_EQ(list.shownIds(), (QStringList{"1", "10", "11", "12"}));
    list.search()->setText(QStringLiteral("nothing"));
    EXPECT_TRUE(list.shownIds().isEmpty());
    // The height still fits all twelve entries although none is left, so the list does not change
    // size during a search.
    EXPECT_EQ(list.area()->height(), 352);
    // Ids naming no variant of the list are never passed on.
    list.click(QStringLiteral("1"));
    // The click on 1 joins the earlier choice of 3, in the list's order, and "gone" is dropped.
    // The search still hides every entry at this point, so what is committed does not depend on
    // what is shown.
    EXPECT_EQ(committed, (QStringList{"1", "3"}));
}

TEST_F(ConfigurationSectionTest, VariantListBuildsEntriesAsTheyScrollIntoViewAndFetchesEachThumbnailOnce) {
    QList<ConfigVariant> many = variants(300);
    // Each variant gets an address of its own, which is what lets the fetches be counted by file
    // name. Nothing is downloaded, as the function below answers instead.
    for (ConfigVariant& v : many) v.thumbnail = QUrl(QStringLiteral("https://storage.test/lazy/%1.png").arg(v.id));
    QStringList fetched;
    // Notes the file name, such as "300.png", and answers from a later turn of the event loop, as
    // a real download would. The timer's lambda copies the callback and the picture, since both
    // locals are gone by the time it runs.
    const auto fetch = [&](const QUrl& url, std::function<void(QImage)> done) {
        fetched.append(url.fileName());
        QImage picture(8, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QTimer::singleShot(0, [done, picture] { done(picture); });
    };
    // Null for an entry that has not been built, which is how the test tells built entries from
    // the others.
    const auto entry = [](const VariantList& list, int id) {
        return list.findChild<QPushButton*>(QStringLiteral("variant:%1").arg(id));
    };
    const auto thumbnailShows = [](QPushButton* entry) {
        return !entry->findChild<QLabel*>(QStringLiteral("variantThumbnail"))->pixmap().isNull();
    };
    {
        // The list lives in a block of its own, so it is destroyed before the second one is made;
        // pictures that show up there must have been kept outside the list.
        VariantList list({.title = QStringLiteral("Fabric"), .variants = many, .fetchThumbnail = fetch});
        list.show();
        QCoreApplication::processEvents();
        ASSERT_NE(entry(list, 1), nullptr);
        EXPECT_EQ(entry(list, 300), nullptr) << "an entry far out of view was built";
        // About twelve entries of 29 pixels fit into the 360 the area may have, so 60 leaves room
        // for a margin around the view and is still far below 300.
        EXPECT_LT(list.builtEntries(), 60);
        QScrollBar* bar = list.area()->verticalScrollBar();
        bar->setValue(bar->maximum());
        ASSERT_NE(entry(list, 300), nullptr);
        // Jumping to the end builds the entries there without those passed on the way; otherwise
        // the count would come near 300.
        EXPECT_LT(list.builtEntries(), 120);
        EXPECT_EQ(fetched.size(), list.builtEntries()) << "one fetch for each entry built";
        ASSERT_TRUE(waitUntil([&] { return thumbnailShows(entry(list, 300)); }, 5000));
        // A click commits without rebuilding the entries in view.
        QPushButton* last = entry(list, 300);
        list.click(QStringLiteral("300"));
        // The same pointer as before the click means the button was kept, and the next check shows
        // that its mark was changed in place.
        EXPECT_EQ(entry(list, 300), last);
        EXPECT_TRUE(last->property("picked").toBool());
    }
    // Another list of the same variants shows the pictures at once and fetches nothing again.
    const qsizetype before = fetched.size();
    VariantList again({.title = QStringLiteral("Fabric"), .variants = many, .fetchThumbnail = fetch});
    again.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(thumbnailShows(entry(again, 1)));
    EXPECT_EQ(fetched.size(), before);
    // removeDuplicates() returns how many names it took out, so 0 means no picture was asked for
    // twice. It alters the list, which is why it comes after the count.
    EXPECT_EQ(fetched.removeDuplicates(), 0);
}
