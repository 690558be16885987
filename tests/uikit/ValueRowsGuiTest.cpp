// The inspector's value rows: what each shows and what it reports.
#include "../support/GuiTestApplication.h"

#include "uikit/ChoiceRow.h"
#include "uikit/ColorRow.h"
#include "uikit/ElidedLabel.h"
#include "uikit/InfoRow.h"
#include "uikit/NumberRow.h"
#include "uikit/ScrubLabel.h"
#include "uikit/ScrubNumber.h"
#include "uikit/SliderRow.h"
#include "uikit/TextureSlotRow.h"
#include "uikit/ToggleRow.h"
#include "uikit/VectorRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace kestrava;

namespace {

// Sends a press, one move and a release straight to the target, in its own coordinates. sendEvent
// returns only once the event is handled, so callbacks run directly by the widget's handlers have
// already fired when this returns and the tests can count them at once.
void dragRight(QWidget* target, QPointF from, qreal dx) {
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + QPointF(dx, 0), Qt::LeftButton);
    // On a release the held buttons no longer include the one being let go, hence NoButton here.
    send(QEvent::MouseButtonRelease, from + QPointF(dx, 0), Qt::NoButton);
}

// Replaces the field's whole text and finishes the edit with Return. The window is made active
// first because a widget only gets keyboard focus inside the active window, and selecting
// everything makes the first key overwrite the old value instead of adding to it.
void type(QLineEdit* field, const QString& text) {
    QApplication::setActiveWindow(field->window());
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

TEST(VectorRow, DisabledAxisTakesNoInputAndOthersKeepTheirComponents) {
    std::vector<VectorRow::Vector> sets;
    VectorRow row({.label = QStringLiteral("Position"),
                   .value = {1, 2, 3},
                   .step = 0.1f,
                   .enabled = {true, false, true},
                   .set = [&](VectorRow::Vector v) { sets.push_back(v); }});
    row.resize(330, 22);
    row.show();
    EXPECT_FALSE(row.field(1)->isEnabled());
    // A disabled axis must also carry a graphics effect, not just refuse input.
    EXPECT_NE(row.field(1)->graphicsEffect(), nullptr);
    EXPECT_EQ(row.field(0)->badge()->text(), QStringLiteral("X"));
    // X: 20 points right at step 0.1 is +0.5.
    dragRight(row.field(0)->badge(), {7, 10}, 20);
    // One move gives exactly one report; neither the press nor the release adds another. A scrub
    // counts one step per 4 points, so 20 points are 5 steps of 0.1 and X goes from 1 to 1.5.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FLOAT_EQ(sets[0][0], 1.5f);
    // The callback gets the whole vector, so the untouched components must come through unchanged,
    // the disabled Y included.
    EXPECT_EQ(sets[0][1], 2.0f);
    EXPECT_EQ(sets[0][2], 3.0f);
}

TEST(SliderRow, LabelScrubsInTheRangeAndTheFieldIsUnbounded) {
    std::vector<float> sets;
    int commits = 0;
    SliderRow row({.label = QStringLiteral("Strength"),
                   .value = 10,
                   .range = {0, 30},
                   .set = [&](float v) { sets.push_back(v); },
                   .onCommit = [&] { ++commits; }});
    row.resize(330, 22);
    row.show();
    // (30 − 0) / 200 = 0.15 per 4 points.
    dragRight(row.label(), {50, 8}, 4);
    // The single step takes 10 to 10.15, reported once by the move, and the whole drag counts as
    // one commit.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_FLOAT_EQ(sets[0], 10.15f);
    EXPECT_EQ(commits, 1);

    // Both records are emptied between the three ways of editing, so each count belongs to one
    // gesture.
    sets.clear();
    commits = 0;
    type(row.number()->field(), QStringLiteral("50"));
    // Two digits are typed but only one value arrives: nothing is reported for the "5" on the way.
    // 50 lies above the range's upper end of 30 and is still passed on unclamped.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], 50.0f);
    EXPECT_EQ(commits, 1);

    // Moving the slider reports its position; letting go commits.
    sets.clear();
    commits = 0;
    // Setting the slider down and up stands for the press and release of its handle, so the test
    // needs no pixel positions. The value must change in between, while the handle counts as held.
    row.slider()->setSliderDown(true);
    row.slider()->setValue(row.slider()->maximum() / 2);
    row.slider()->setSliderDown(false);
    // The number of reports during a slide is left open; only the last one matters. Half of the
    // slider's maximum maps to 15, the middle of 0 to 30.
    ASSERT_FALSE(sets.empty());
    EXPECT_FLOAT_EQ(sets.back(), 15.0f);
    EXPECT_EQ(commits, 1);
}

TEST(SliderRow, NoteStandsInPlaceOfTheNumber) {
    SliderRow row(
        {.label = QStringLiteral("Softness"), .value = 0.5f, .range = {0, 1}, .note = QStringLiteral("soft")});
    // With a note there is no number field at all, so number() gives null and callers must check
    // it before use.
    EXPECT_EQ(row.number(), nullptr);
    auto* note = row.findChild<QLabel*>(QStringLiteral("sliderNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("soft"));
}

TEST(NumberRow, EmptyUnitShowsOnlyTheNumberAndTheLabelScrubs) {
    std::vector<float> sets;
    NumberRow row(
        {.label = QStringLiteral("Exposure"), .value = 1, .step = 0.05f, .set = [&](float v) { sets.push_back(v); }});
    row.resize(330, 22);
    row.show();
    // These checks mean something only after show(): children of a window that was never shown all
    // count as invisible.
    EXPECT_FALSE(row.number()->unitLabel()->isVisible());
    EXPECT_FALSE(row.number()->badge()->isVisible());
    dragRight(row.label(), {10, 8}, 8);
    ASSERT_EQ(sets.size(), 1u);
    // 8 points are 2 steps of 0.05, so 1 becomes 1.1.
    EXPECT_FLOAT_EQ(sets[0], 1.1f);
}

TEST(ColorRow, HexCode) {
    // Channels are clamped to 0 to 1, then scaled to 255 and rounded: 0.5 gives 127.5, which
    // becomes 128 or 80 in hex, while 1.2 ends as FF and −0.1 as 00.
    const std::pair<ColorRow::RGB, const char*> cases[] = {{{1, 0.5f, 0}, "#FF8000"},
                                                           {{1.2f, -0.1f, 0}, "#FF0000"},
                                                           {{0, 0, 0}, "#000000"},
                                                           {{0.2f, 0.4f, 0.6f}, "#336699"}};
    for (const auto& [rgb, hex] : cases) EXPECT_EQ(ColorRow::hexCode(rgb), QLatin1String(hex));
}

TEST(ColorRow, EveryPickIsAFinishedChange) {
    std::vector<ColorRow::RGB> sets;
    int commits = 0;
    ColorRow row({.label = QStringLiteral("Colour"),
                  .srgb = {1, 0.5f, 0},
                  .set = [&](ColorRow::RGB c) { sets.push_back(c); },
                  .onCommit = [&] { ++commits; }});
    EXPECT_EQ(row.hex()->text(), QStringLiteral("#FF8000"));
    row.pick(QColor::fromRgbF(0.25f, 0.5f, 0.75f));
    ASSERT_EQ(sets.size(), 1u);
    // QColor keeps its channels as 16-bit integers, so 0.25 does not come back exactly and needs a
    // tolerance.
    EXPECT_NEAR(sets[0][0], 0.25f, 1e-3);
    EXPECT_NEAR(sets[0][2], 0.75f, 1e-3);
    EXPECT_EQ(commits, 1);
    // A default QColor is invalid, which is what Qt's colour dialog returns when it is cancelled.
    // It must not reach the callback.
    row.pick(QColor());
    EXPECT_EQ(sets.size(), 1u);
}

TEST(ToggleAndChoiceRows, ReportTheUsersPick) {
    // Starting empty tells "never called" apart from a reported false.
    std::optional<bool> toggled;
    ToggleRow toggle({.label = QStringLiteral("Cast shadow"), .on = false, .set = [&](bool on) { toggled = on; }});
    toggle.show();
    // A check box reacts to clicks on its indicator and text, not on blank space beside them, so
    // the click goes near the left edge.
    QTest::mouseClick(toggle.checkbox(), Qt::LeftButton, {}, QPoint(5, toggle.checkbox()->height() / 2));
    EXPECT_EQ(toggled, true);

    enum class Kind { area, spot, point };
    std::optional<Kind> chosen;
    ChoiceRow<Kind> choice({.label = QStringLiteral("Type"),
                            .value = Kind::spot,
                            .options = {{Kind::area, "Area"}, {Kind::spot, "Spot"}, {Kind::point, "Point"}},
                            .set = [&](Kind k) { chosen = k; }});
    EXPECT_EQ(choice.menu()->currentText(), QStringLiteral("Spot"));
    // Emits the signal Qt sends when the user picks an entry. Index 2 is the third option, and the
    // row must turn it into that option's value.
    choice.menu()->activated(2);
    EXPECT_EQ(chosen, Kind::point);
}

TEST(SegmentRow, ThreeOptionsPutTheLabelAboveTwoInTheColumn) {
    int picked = -1;
    SegmentRow<int> three({.label = QStringLiteral("Backdrop"),
                           .value = 1,
                           .options = {{0, "Sky"}, {1, "White"}, {2, "Transparent"}},
                           .set = [&](int v) { picked = v; }});
    SegmentRow<int> two({.label = QStringLiteral("Quality"), .value = 0, .options = {{0, "Draft"}, {1, "Full"}}});
    three.resize(310, 50);
    two.resize(310, 24);
    three.show();
    two.show();
    EXPECT_NE(three.findChild<QLabel*>(QStringLiteral("segmentLabel")), nullptr);
    EXPECT_EQ(three.findChild<QWidget*>(QStringLiteral("propertyRow")), nullptr);
    // With the label above, the segments get the full width of the row.
    EXPECT_EQ(three.segments()->width(), three.width());
    EXPECT_NE(two.findChild<QWidget*>(QStringLiteral("propertyRow")), nullptr);
    EXPECT_EQ(three.segments()->current(), 1);
    // Segments are named by their index from 0, so this clicks "Transparent".
    QTest::mouseClick(three.segments()->findChild<QWidget*>(QStringLiteral("segment2")), Qt::LeftButton);
    EXPECT_EQ(picked, 2);
}

TEST(InfoRow, LongValueKeepsStartAndEnd) {
    InfoRow row({.label = QStringLiteral("File"),
                 .value = QStringLiteral("start-of-a-very-long-file-name-that-cannot-fit-in-the-row-end.glb")});
    row.resize(260, 22);
    row.show();
    const QString shown = row.field()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("start")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("end.glb")));
    // The middle is cut out and replaced by an ellipsis, U+2026, which keeps the file extension
    // readable.
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(row.field()->isReadOnly());
    // Focused for selecting, the whole value is there to copy.
    QApplication::setActiveWindow(&row);
    row.field()->setFocus();
    EXPECT_EQ(row.field()->text(), row.value());
}

// The first four fields set the slot up; the last three are what the row must then show.
struct SlotCase {
    bool image;
    std::optional<QString> name;
    bool removable, replaceable;
    const char* nameLine;
    bool replaceShown, removeShown;
};

TEST(TextureSlotRow, ShowsWhatTheSlotHolds) {
    // The name line falls back to "From the model" for an unnamed picture. Replace depends on
    // replaceable alone, whereas Remove needs both a picture and removable, so the empty slot
    // hides it although removable is true.
    const SlotCase cases[] = {
        {false, std::nullopt, true, true, "No texture", true, false},
        {true, std::nullopt, true, true, "From the model", true, true},
        {true, QStringLiteral("oak.png"), true, true, "oak.png", true, true},
        {true, std::nullopt, false, true, "From the model", true, false},
        {true, std::nullopt, true, false, "From the model", false, true},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.nameLine);
        int replaced = 0, removed = 0;
        QImage image(8, 8, QImage::Format_RGB32);
        // One solid colour, so scaling the picture to the thumbnail cannot change what the centre
        // pixel shows.
        image.fill(Qt::red);
        TextureSlotRow row({.label = QStringLiteral("Colour map"),
                            .image = c.image ? std::optional<QImage>(image) : std::nullopt,
                            .name = c.name,
                            .removable = c.removable,
                            .replaceable = c.replaceable,
                            .replace = [&] { ++replaced; },
                            .remove = [&] { ++removed; }});
        row.resize(330, 50);
        row.show();
        EXPECT_EQ(row.nameLabel()->text(), QLatin1String(c.nameLine));
        EXPECT_EQ(row.replaceButton()->isVisible(), c.replaceShown);
        EXPECT_EQ(row.removeButton()->isVisible(), c.removeShown);
        EXPECT_EQ(row.thumbnail()->size(), QSize(40, 40));
        if (c.replaceShown) QTest::mouseClick(row.replaceButton(), Qt::LeftButton);
        if (c.removeShown) QTest::mouseClick(row.removeButton(), Qt::LeftButton);
        // Checked after both clicks, so a button wired to the other's callback would show up as a
        // wrong count.
        EXPECT_EQ(replaced, c.replaceShown ? 1 : 0);
        EXPECT_EQ(removed, c.removeShown ? 1 : 0);
        // Without a picture the thumbnail says "None".
        const QImage drawn = row.thumbnail()->grab().toImage();
        // The centre comes from the grabbed image's own size, which exceeds 40 pixels on a
        // high-density screen.
        const QColor centre = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        EXPECT_EQ(centre.red() > 200 && centre.green() < 50, c.image);
    }
}
