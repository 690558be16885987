// The install card for each state of the AI runtime, the picture tiles and the compare sheet,
// offscreen through object names and real input.
#include "../support/GuiTestApplication.h"

#include "AssistantTestSupport.h"
#include "CompareSheet.h"
#include "InstallCard.h"
#include "PicturesView.h"
#include "TurnView.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// The fixture rests on an AI root folder, an engine, a studio model and an assistant that holds
// plain pointers to the last two. A test may first write files into the root, then calls
// makeAssistant, and only then card or a widget of its own, since both take the pointers made
// there. The results are read back through object names, so renaming a widget breaks these tests.
// Members are destroyed in reverse order: the assistant goes before the engine and the studio
// model it points to, and the root goes last.
class CardsTest : public ::testing::Test {
protected:
    // Makes a new engine each time, so one test can go through several machines and root contents.
    // The reference returned lasts until the next call.
    AssistantModel& makeAssistant(ai::Machine machine = kestrava::testing::capableMachine()) {
        engine = std::make_unique<AIEngine>(net::Endpoints(), AIEngine::defaultResources(), machine);
        assistant = std::make_unique<AssistantModel>(&studio, engine.get(), nullptr);
        return *assistant;
    }
    // Needs makeAssistant first. The real disk reading is replaced after construction, so rebuild
    // is called to lay the card out again from the given figure. The card must also be shown,
    // because isVisible is false for the children of a hidden window.
    std::unique_ptr<InstallCard> card(double freeGB) {
        auto made = std::make_unique<InstallCard>(assistant.get(), engine.get());
        made->freeDiskGB = [freeGB] { return freeGB; };
        made->rebuild();
        made->show();
        return made;
    }
    // A missing label and an empty one both give an empty string, so a check for empty text also
    // passes where the card leaves the label out.
    static QString text(QWidget* in, const char* name) {
        QLabel* label = in->findChild<QLabel*>(QLatin1String(name));
        return label ? label->text() : QString();
    }
    // False for a missing widget as well as for a hidden one.
    static bool shows(QWidget* in, const char* name) {
        QWidget* part = in->findChild<QWidget*>(QLatin1String(name));
        return part && part->isVisible();
    }

    kestrava::testing::AIRootFolder root;
    StudioModel studio;
    std::unique_ptr<AIEngine> engine;
    std::unique_ptr<AssistantModel> assistant;
};

TEST_F(CardsTest, TheCardAndTheOpeningNoteGiveThisComputersPictureTime) {
    // Once the installed models have been timed, that figure in whole minutes (at least one);
    // before, or when the figure kept is no time, the estimate of the processor. The opening note
    // gives the same time as the card; a computer that cannot run the models has none.
    struct Case {
        const char* name;
        ai::Machine machine;
        const char* measured; // speed.json in the AI root, or nothing
        QString time;
    };
    // The shift makes GiB into bytes, and ull keeps it from overflowing an int. Against the first
    // machine, the second changes only the cores and the third only the memory, so a different
    // result has one cause.
    const ai::Machine eight{QStringLiteral("x86_64"), 32ull << 30, 8, true};
    const ai::Machine two{QStringLiteral("x86_64"), 32ull << 30, 2, true};
    const ai::Machine small{QStringLiteral("x86_64"), 8ull << 30, 8, true};
    // The expected text is built from the engine's own estimate, so these cases check which figure
    // is chosen and how it is worded, not the estimate itself.
    const auto estimate = [](const ai::Machine& machine) {
        return QStringLiteral("about %1 min").arg(std::llround(AIEngine::estimatedPictureSeconds(machine) / 60));
    };
    // 200 seconds is 3.33 minutes and rounds to 3. 20 seconds would round to 0 and is raised to 1.
    // A string or a negative number falls back to the estimate.
    const Case cases[] = {
        {"8 cores, nothing measured", eight, nullptr, estimate(eight)},
        {"2 cores, nothing measured", two, nullptr, estimate(two)},
        {"measured", two, "{\"pictureSeconds\": 200}", QStringLiteral("about 3 min")},
        {"measured quick", eight, "{\"pictureSeconds\": 20}", QStringLiteral("about 1 min")},
        {"measured no time", eight, "{\"pictureSeconds\": \"fast\"}", estimate(eight)},
        {"measured below nothing", eight, "{\"pictureSeconds\": -5}", estimate(eight)},
        {"too little memory", small, nullptr, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is shared by all the cases, so the last case's measurement has to go before the
        // next engine is made.
        QFile::remove(root / QStringLiteral("speed.json"));
        if (c.measured) kestrava::testing::writeFile(root / QStringLiteral("speed.json"), c.measured);
        makeAssistant(c.machine);
        std::unique_ptr<InstallCard> offer = card(245.4);
        EXPECT_EQ(text(offer.get(), "installFactSpeed"), c.time.isEmpty() ? QString() : c.time + " per picture");
        std::unique_ptr<QWidget> empty(makeEmptyAssistant(assistant.get(), engine.get()));
        // Without a time the middle sentence drops out whole, and the two around it still join
        // with one space.
        EXPECT_EQ(text(empty.get(), "assistantNote"),
                  QStringLiteral("Everything runs on this computer: no internet once set up, and no credits. ") +
                      (c.time.isEmpty() ? QString() : QStringLiteral("A lifestyle picture takes ") + c.time + ". ") +
                      QStringLiteral("The AI redraws your product, so check it before you use a picture."));
    }
}

TEST_F(CardsTest, TheDownloadOfferAndItsDiskRule) {
    makeAssistant();
    // The offer needs the download's size plus 2 GB. The limit itself is enough: needed passes
    // below, and 0.01 GB less does not.
    const double needed = AIEngine::downloadGB + 2;
    struct Case {
        double free;
        bool agreed;
        bool enabled;
        bool diskNote;
    };
    // The button needs both the tick and the space, while the note depends on the space alone: it
    // shows for too little space whether or not the box is ticked.
    const Case cases[] = {
        {needed, true, true, false}, {needed - 0.01, true, false, true},
        {1000, false, false, false}, {needed - 0.01, false, false, true},
        {0, true, false, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<InstallCard> offer = card(c.free);
        if (c.agreed) QTest::mouseClick(offer->findChild<QCheckBox*>(QStringLiteral("installAgree")), Qt::LeftButton);
        EXPECT_EQ(offer->findChild<QPushButton*>(QStringLiteral("installDownload"))->isEnabled(), c.enabled) << c.free;
        EXPECT_EQ(shows(offer.get(), "installDiskNote"), c.diskNote) << c.free;
        EXPECT_TRUE(text(offer.get(), "installFailure").isEmpty());
    }
    // 245.4 has a fraction so that the text shows the free space in whole gigabytes, here 245.
    std::unique_ptr<InstallCard> offer = card(245.4);
    EXPECT_EQ(text(offer.get(), "installFactSize"),
              QString::asprintf("%.1f GB \u00B7 245 GB free", AIEngine::downloadGB));
    EXPECT_EQ(text(offer.get(), "installFactMemory"),
              QStringLiteral("%1 GB here \u00B7 16 GB needed \u2713").arg(AIEngine::memoryGB()));
    EXPECT_EQ(offer->findChild<QPushButton*>(QStringLiteral("installDownload"))->text(),
              QString::asprintf("Download %.1f GB", AIEngine::downloadGB));

    // Two cards tick their boxes apart.
    std::unique_ptr<InstallCard> other = card(245.4);
    // Both cards share one engine and one assistant, so a tick kept in either of those would show
    // up in the other card.
    QTest::mouseClick(offer->findChild<QCheckBox*>(QStringLiteral("installAgree")), Qt::LeftButton);
    EXPECT_TRUE(offer->findChild<QCheckBox*>(QStringLiteral("installAgree"))->isChecked());
    EXPECT_FALSE(other->findChild<QCheckBox*>(QStringLiteral("installAgree"))->isChecked());
}

// The free space is read again whenever the card is shown or its window comes back, and the
// offer follows it with the tick kept.
TEST_F(CardsTest, TheFreeSpaceIsReadAgainWhenTheCardIsShown) {
    makeAssistant();
    double free = 3;
    std::unique_ptr<InstallCard> offer = card(free);
    // card() captured a copy of the number. This reader refers to the variable itself, so later
    // changes to free reach the card.
    offer->freeDiskGB = [&free] { return free; };
    // Ticked once, while there is too little space. Every later check relies on this one click
    // surviving the refreshes.
    QTest::mouseClick(offer->findChild<QCheckBox*>(QStringLiteral("installAgree")), Qt::LeftButton);
    // Looked up once and used after each refresh, so the card has to update this button in place
    // and not replace it.
    auto* download = offer->findChild<QPushButton*>(QStringLiteral("installDownload"));
    // ASSERT macros return from the function they stand in, which must return void. In these
    // lambdas a failure ends only the refresh, and the test goes on.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"shown again",
         [&] {
             offer->hide();
             offer->show();
         }},
        {"its window active again",
         [&] {
             // A second window has to take the focus first, or activating the card's window would
             // change nothing.
             QWidget other;
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             offer->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(offer.get()));
         }},
    };
    for (const auto& [way, refresh] : ways) {
        // Each way starts low again because the one before it ended at 245.4, so both the loss and
        // the return of space are seen.
        free = 3;
        refresh();
        EXPECT_FALSE(download->isEnabled()) << way;
        EXPECT_TRUE(shows(offer.get(), "installDiskNote")) << way;
        free = 245.4;
        refresh();
        EXPECT_EQ(text(offer.get(), "installFactSize"),
                  QString::asprintf("%.1f GB \u00B7 245 GB free", AIEngine::downloadGB))
            << way;
        EXPECT_TRUE(download->isEnabled()) << way;
        EXPECT_FALSE(shows(offer.get(), "installDiskNote")) << way;
        EXPECT_TRUE(offer->findChild<QCheckBox*>(QStringLiteral("installAgree"))->isChecked()) << way;
    }
}

TEST_F(CardsTest, UnavailableAndReady) {
    // Memory is ample here, which leaves the processor type as what rules the machine out. The
    // card then holds the engine's reason and nothing to click.
    makeAssistant({QStringLiteral("riscv64"), 64ull << 30});
    std::unique_ptr<InstallCard> unavailable = card(1000);
    const QList<QLabel*> labels = unavailable->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), engine->state().reason);
    EXPECT_TRUE(unavailable->findChildren<QPushButton*>().isEmpty());
    EXPECT_TRUE(unavailable->findChildren<QCheckBox*>().isEmpty());

    // The marker is in the root before the new engine is made, and the card then shows the ready
    // text in place of the offer.
    kestrava::testing::writeFile(root / QStringLiteral(".installed-v2"), "today");
    makeAssistant();
    EXPECT_EQ(text(card(1000).get(), "installReady"), QStringLiteral("Set up. It works offline from now on."));
}

AssistantModel::Picture pictureIn(AssistantModel::Picture::State state, QSize size = {1024, 768}) {
    AssistantModel::Picture picture;
    picture.state = state;
    picture.label = QStringLiteral("Linen");
    picture.size = size;
    return picture;
}

TEST_F(CardsTest, TilesClickOnlyWhenFinished) {
    makeAssistant();
    using Kind = AssistantModel::Picture::State::Kind;
    const AssistantModel::Picture::State states[] = {
        {Kind::waiting},
        AssistantModel::Picture::State::making(0.4),
        AssistantModel::Picture::State::failed(QStringLiteral("The picture failed.")),
        {Kind::cancelled},
        {Kind::done}};
    for (const auto& state : states) {
        // Kept in a local because its id is compared after the click.
        const AssistantModel::Picture picture = pictureIn(state);
        PictureTile tile(picture, assistant.get());
        tile.resize(200, tile.heightForWidth(200));
        tile.show();
        QTest::mouseClick(&tile, Qt::LeftButton);
        const bool done = state.kind == Kind::done;
        EXPECT_EQ(assistant->comparing(), done ? std::optional<QUuid>(picture.id) : std::nullopt);
        EXPECT_EQ(tile.toolTip(), done ? QStringLiteral("Click to compare with your render") : QString());
        // Grabbing paints the tile, so each state's drawing runs, even though no image file was
        // given.
        EXPECT_FALSE(tile.grab().isNull());
        // Clears what the finished tile set, so that no case starts with another's comparison.
        assistant->setComparing(std::nullopt);
    }
    // A height of 0 counts as 1.
    EXPECT_EQ(PictureTile(pictureIn({Kind::done}, {300, 0}), assistant.get()).heightForWidth(300), 1);
    // Keeps the picture's proportions: 200 * 768 / 1024 = 150.
    EXPECT_EQ(PictureTile(pictureIn({Kind::done}, {1024, 768}), assistant.get()).heightForWidth(200), 150);
}

TEST_F(CardsTest, TheCompareSheetSplitsWhereTheLineIsDragged) {
    makeAssistant();
    TestFolder folder("compare");
    AssistantModel::Picture picture = pictureIn({AssistantModel::Picture::State::Kind::done}, {64, 32});
    // White stands for the finished picture and black for the render, so one pixel's grey tells
    // which of them is drawn there.
    QImage white(64, 32, QImage::Format_RGB32), black(64, 32, QImage::Format_RGB32);
    white.fill(Qt::white);
    black.fill(Qt::black);
    const QString out = QString::fromStdString((folder.path() / "out.png").string());
    const QString render = QString::fromStdString((folder.path() / "render.png").string());
    white.save(out);
    black.save(render);
    picture.out = QUrl::fromLocalFile(out);
    picture.render = QUrl::fromLocalFile(render);
    picture.shotName = QStringLiteral("The view");

    CompareSheet sheet(picture, assistant.get());
    sheet.show();
    EXPECT_EQ(sheet.findChild<QPushButton*>(QStringLiteral("compareKeep")), nullptr);
    ASSERT_NE(sheet.findChild<QPushButton*>(QStringLiteral("compareExport")), nullptr);
    auto* area = sheet.findChild<CompareArea*>(QStringLiteral("compareArea"));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->split(), 0.5);
    // Grabs afresh on each call, so it sees the current split. The fraction is taken of the
    // grabbed image's width, which can differ from the widget's on a scaled screen, and must stay
    // below 1 to hit a pixel.
    const auto shade = [&](double fraction) {
        const QImage image = area->grab().toImage();
        return qGray(image.pixel(int(fraction * image.width()), image.height() / 2));
    };
    EXPECT_LT(shade(0.25), 40);  // the render, left of the line
    EXPECT_GT(shade(0.75), 215); // the picture, right of it

    // A plain click moves the line too. The tolerance covers the whole-pixel rounding of a quarter
    // of the width.
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(area->width() / 4, area->height() / 2));
    EXPECT_NEAR(area->split(), 0.25, 0.02);
    // The drag goes on past both edges, and the split stops at 0 and 1: x = -50 gives 0, three
    // times the width gives 1.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(area, QPoint(-50, 10));
    EXPECT_EQ(area->split(), 0);
    QTest::mouseMove(area, QPoint(area->width() * 3, 10));
    EXPECT_EQ(area->split(), 1);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(area->width() * 3, 10));
    // With the split at 1 the render covers the whole area, so a point that was on the white side
    // is now black.
    EXPECT_LT(shade(0.9), 40);

    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

} // namespace
