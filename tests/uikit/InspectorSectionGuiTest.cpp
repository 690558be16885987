// Collapsible sections remember whether they are open, per title, across pages and restarts;
// property rows keep their label column.
#include "../support/GuiTestApplication.h"

#include "uikit/ElidedLabel.h"
#include "uikit/InspectorSection.h"
#include "uikit/PropertyRow.h"

#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTest>

using namespace kestrava;

namespace {

QWidget* header(InspectorSection& section) { return section.findChild<QWidget*>(QStringLiteral("sectionHeader")); }
QWidget* content(InspectorSection& section) { return section.findChild<QWidget*>(QStringLiteral("sectionContent")); }

bool waitForHeight(QWidget& widget, int height) {
    return QTest::qWaitFor([&] { return widget.height() == height; }, 2000);
}

} // namespace

TEST(InspectorSection, StartsAsToldUntilTheUserChoosesThenRemembers) {
    const QString title = QStringLiteral("Startup");
    {
        InspectorSection section(title, QStringLiteral("cube"), /*startOpen=*/false);
        section.addRow(new QLabel(QStringLiteral("row")));
        section.show();
        EXPECT_FALSE(section.isOpen());
        EXPECT_FALSE(content(section)->isVisible());
        // A click anywhere in the header, empty space included.
        QTest::mouseClick(header(section), Qt::LeftButton, {}, QPoint(header(section)->width() - 5, 10));
        EXPECT_TRUE(section.isOpen());
        EXPECT_TRUE(QSettings().value(QStringLiteral("inspector.open.Startup")).toBool());
    }
    InspectorSection later(title, QStringLiteral("cube"), /*startOpen=*/false);
    EXPECT_TRUE(later.isOpen());
}

TEST(InspectorSection, SectionsWithOneTitleOpenAndCloseTogether) {
    InspectorSection productPage(QStringLiteral("Transform"), QStringLiteral("move.3d"));
    InspectorSection lightPage(QStringLiteral("Transform"), QStringLiteral("move.3d"));
    InspectorSection other(QStringLiteral("Actions"), QStringLiteral("cube"));
    productPage.setOpen(false);
    EXPECT_FALSE(lightPage.isOpen());
    EXPECT_TRUE(other.isOpen());
    lightPage.setOpen(true);
    EXPECT_TRUE(productPage.isOpen());
}

TEST(InspectorSection, ClosedKeepsHeaderAndLineAt27Points) {
    InspectorSection section(QStringLiteral("Closing"), QStringLiteral("cube"));
    section.addRow(new QLabel(QStringLiteral("one")));
    section.addRow(new QLabel(QStringLiteral("two")));
    section.resize(300, section.sizeHint().height());
    section.show();
    ASSERT_TRUE(section.isOpen());
    EXPECT_GT(section.height(), 27);
    QTest::mouseClick(header(section), Qt::LeftButton);
    section.adjustSize();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content(section)->isVisible(); }, 2000));
    section.adjustSize();
    EXPECT_TRUE(waitForHeight(section, 27));
    EXPECT_TRUE(section.findChild<QWidget*>(QStringLiteral("sectionSeparator"))->isVisible());
}

// Run only as the child of the restart test: a fresh process reads what the parent stored.
TEST(InspectorSection, DISABLED_RestartChild) {
    InspectorSection section(QStringLiteral("Restart"), QStringLiteral("cube"), /*startOpen=*/true);
    EXPECT_FALSE(section.isOpen());
}

TEST(InspectorSection, OpenStateOutlivesTheProcess) {
    {
        InspectorSection section(QStringLiteral("Restart"), QStringLiteral("cube"));
        section.show();
        QTest::mouseClick(header(section), Qt::LeftButton);
        ASSERT_FALSE(section.isOpen());
    }
    QSettings().sync();
    QProcess child; // in this program's home folder, with its settings
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=InspectorSection.DISABLED_RestartChild")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST(PropertyRow, LongLabelIsCutWithTheWholeLabelAsTooltip) {
    const QString text = QStringLiteral("A label far too long for its column");
    PropertyRow row(text, new QLabel(QStringLiteral("value")));
    PropertyRow helped(QStringLiteral("Roughness"), new QLabel, QStringLiteral("How matte the surface is"));
    row.resize(300, 22);
    row.show();
    EXPECT_EQ(row.label()->width(), 104);
    EXPECT_TRUE(row.label()->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(row.label()->toolTip(), text);
    EXPECT_EQ(helped.label()->toolTip(), QStringLiteral("How matte the surface is"));
    EXPECT_GE(row.height(), 22);
    EXPECT_GT(row.control()->width(), 150); // the control takes the rest
}
