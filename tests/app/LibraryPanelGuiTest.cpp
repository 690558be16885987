// The library panel: its source tabs (kept in the settings), one search field for every source
// with the delayed cloud search, and the product files on this computer as cards that add them.
#include "OnlineLibrariesSupport.h"

#include "app/LibraryPanel.h"
#include "app/MaterialShelf.h"
#include "uikit/ProductCard.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// A snapshot of what the panel presents at one moment, so a test can act on the panel and then
// compare plain values.
struct Shown {
    QString subtitle;
    bool reload, add;
    QString page;
    QString checkedTab;
};

// Finds the widgets by object name and uses them without a null check, so renaming one in the
// panel crashes these tests instead of failing an expectation.
Shown shown(LibraryPanel& panel) {
    Shown s;
    s.subtitle = panel.findChild<QLabel*>(QStringLiteral("librarySubtitle"))->text();
    // isVisibleTo asks whether the button would show if the panel did, so this also works on a
    // panel that was never shown; isVisible would be false there.
    s.reload = panel.findChild<QToolButton*>(QStringLiteral("libraryReload"))->isVisibleTo(&panel);
    s.add = panel.findChild<QToolButton*>(QStringLiteral("libraryAdd"))->isVisibleTo(&panel);
    s.page = panel.findChild<QStackedWidget*>()->currentWidget()->objectName();
    // With no tab checked, checkedTab stays a null string, which the test of an unknown stored
    // source relies on.
    for (const QString& source : LibraryPanel::sources())
        if (panel.findChild<QAbstractButton*>(QStringLiteral("source_") + source)->isChecked()) s.checkedTab = source;
    return s;
}

class LibraryPanelTest : public OnlineLibrariesTest {
protected:
    // QFile::copy does not overwrite, so each name can be used once per test. The copies have
    // equal content and differ only in their path.
    QUrl copyOfBox(const QString& name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::copy(sampleModel("Box.glb").toLocalFile(), path));
        return QUrl::fromLocalFile(path);
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(LibraryPanelTest, TabsSwitchTheSourceAndTheChoiceIsKept) {
    {
        // This panel is destroyed at the end of the block, so the next one can learn the chosen
        // tab only from what was stored.
        LibraryPanel panel(*model, *library, *amazon);
        const Shown first = shown(panel);
        EXPECT_EQ(first.subtitle, QStringLiteral("Kestrava library"));
        EXPECT_TRUE(first.reload);
        EXPECT_FALSE(first.add);
        EXPECT_EQ(first.page, QStringLiteral("cloudPage"));
        EXPECT_EQ(first.checkedTab, QStringLiteral("kestrava"));

        struct Case {
            const char* source;
            const char* subtitle;
            bool reload, add;
            const char* page;
        };
        // The starting tab comes last, so every click really changes the source, and the reload
        // button is seen to go away and come back.
        for (const Case& c : {Case{"amazon", "Amazon library", false, false, "amazonPage"},
                              Case{"mac", "Products on this computer", false, true, "filesPage"},
                              Case{"materials", "Materials", false, false, "materialShelf"},
                              Case{"kestrava", "Kestrava library", true, false, "cloudPage"}}) {
            const QString source = QString::fromUtf8(c.source);
            QTest::mouseClick(panel.findChild<QAbstractButton*>(QStringLiteral("source_") + source), Qt::LeftButton);
            const Shown s = shown(panel);
            EXPECT_EQ(s.subtitle, QString::fromUtf8(c.subtitle)) << c.source;
            EXPECT_EQ(s.reload, c.reload) << c.source;
            EXPECT_EQ(s.add, c.add) << c.source;
            EXPECT_EQ(s.page, QString::fromUtf8(c.page)) << c.source;
            EXPECT_EQ(s.checkedTab, source) << c.source;
        }
        // The loop ended on the default tab; moving off it makes the check below fail if the
        // choice was not kept.
        QTest::mouseClick(panel.findChild<QAbstractButton*>(QStringLiteral("source_materials")), Qt::LeftButton);
    }
    EXPECT_EQ(LibraryPanel(*model, *library, *amazon).source(), QStringLiteral("materials"));

    // A stored text that names no source shows the files, the add button and no subtitle.
    QSettings().setValue(QStringLiteral("librarySource"), QStringLiteral("elsewhere"));
    LibraryPanel panel(*model, *library, *amazon);
    const Shown other = shown(panel);
    EXPECT_EQ(other.subtitle, QString());
    EXPECT_TRUE(other.add);
    EXPECT_FALSE(other.reload);
    EXPECT_EQ(other.page, QStringLiteral("filesPage"));
    EXPECT_EQ(other.checkedTab, QString());
}

TEST_F(LibraryPanelTest, TypingSearchesTheCloudOnceAfterThePauseAndFiltersEverySource) {
    LibraryPanel panel(*model, *library, *amazon);
    QStringList searches;
    // Records each search text in place of a cloud search, so both the number of searches and
    // their wording can be checked.
    panel.searchCloud = [&](const QString& text) { searches.append(text); };
    auto* field = panel.findChild<QLineEdit*>(QStringLiteral("librarySearch"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search"));

    auto* delay = panel.findChild<QTimer*>();
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->interval(), 300);

    QTest::keyClicks(field, QStringLiteral("ch"));
    QTest::keyClicks(field, QStringLiteral("a"));
    EXPECT_TRUE(searches.isEmpty()); // not before the pause
    ASSERT_TRUE(waitUntil([&] { return !searches.isEmpty(); }, 5000));
    EXPECT_FALSE(delay->isActive()); // nothing else waits: one search for the whole typing
    EXPECT_EQ(searches, QStringList{"cha"});

    // On another tab the text filters that source at once and the cloud is not searched.
    panel.setSource(QStringLiteral("materials"));
    // The keys are appended to the text already there, so "cha" becomes "chair", which matches no
    // material.
    QTest::keyClicks(field, QStringLiteral("ir"));
    EXPECT_EQ(panel.findChild<MaterialShelf*>()->presets().rowCount(), 0);
    // Lets a pending pause run out first; otherwise the next check could pass merely because a
    // search had not been sent yet.
    ASSERT_TRUE(waitUntil([&] { return !delay->isActive(); }, 5000));
    EXPECT_EQ(searches, QStringList{"cha"});
    // setText replaces the whole text, so the filter is now "bra" and not "chairbra"; it finds
    // "Brass" despite the capital.
    field->setText(QStringLiteral("bra"));
    EXPECT_EQ(panel.findChild<MaterialShelf*>()->presets().name(0), QStringLiteral("Brass"));
    // Switching tabs keeps the text.
    panel.setSource(QStringLiteral("mac"));
    EXPECT_EQ(panel.query(), QStringLiteral("bra"));
}

TEST_F(LibraryPanelTest, FilesOnThisComputerAreCardsThatAddTheirFile) {
    const QUrl chair = copyOfBox(QStringLiteral("chair.glb"));
    const QUrl box = copyOfBox(QStringLiteral("box_v2.glb"));
    // The order matters: the file remembered last, box_v2.glb, is expected on the first card.
    model->document().rememberRecent(chair);
    model->document().rememberRecent(box);
    LibraryPanel panel(*model, *library, *amazon);
    panel.setSource(QStringLiteral("mac"));
    panel.resize(260, 500);
    panel.show();
    // The clicks below need a grid that is laid out, since they aim at a card's rectangle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    auto* grid = panel.findChild<ProductGrid*>(QStringLiteral("recentFiles"));
    // This pointer is kept for the whole test, so filtering has to change the rows of this same
    // model.
    const QAbstractItemModel* cards = grid->model();
    ASSERT_EQ(cards->rowCount(), 2);
    EXPECT_EQ(cards->index(0, 0).data().toString(), QStringLiteral("box_v2")); // most recent first
    EXPECT_FALSE(cards->index(0, 0).data(ProductCard::ThumbURLRole).isValid());

    // Capitals on purpose: "BOX" must still match box_v2, while chair drops out and two rows
    // become one.
    panel.findChild<QLineEdit*>(QStringLiteral("librarySearch"))->setText(QStringLiteral("BOX"));
    ASSERT_EQ(cards->rowCount(), 1);
    EXPECT_EQ(cards->index(0, 0).data().toString(), QStringLiteral("box_v2"));
    EXPECT_FALSE(cards->index(0, 0).data(ProductCard::SelectedRole).toBool());

    // Each click adds one more product from the file; the card then shows it is in the scene.
    for (int click = 1; click <= 2; ++click) {
        // Item views take mouse input on their viewport, and visualRect is in its coordinates. The
        // rectangle is asked for again on each pass.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cards->index(0, 0)).center());
        // Waits for exactly this count before the next click, so a click that added nothing, or
        // settled on two products, fails here.
        ASSERT_TRUE(waitUntil([&] { return model->items().size() == click; }));
    }
    EXPECT_EQ(model->items()[0].url, box);
    EXPECT_EQ(model->items()[1].url, box);
    EXPECT_TRUE(cards->index(0, 0).data(ProductCard::SelectedRole).toBool());
    panel.findChild<QLineEdit*>(QStringLiteral("librarySearch"))->clear();
    // Clearing the search brings chair back as the second card. It is not marked although its
    // content equals the added file's, so the mark follows the file's location.
    EXPECT_FALSE(cards->index(1, 0).data(ProductCard::SelectedRole).toBool());
}
