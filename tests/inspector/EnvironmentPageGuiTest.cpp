// The environment page: rows that come and go with the backdrop and the floor, values written to
// the model as typed, the floor texture through the chooser and by drops, and the sky list.
#include "InspectorTestSupport.h"

#include "uikit/ChoiceRow.h"
#include "uikit/ColorRow.h"
#include "uikit/SegmentedControl.h"
#include "uikit/TextureSlotRow.h"
#include "uikit/ToggleRow.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// With nothing selected, a sync brings up the environment page, and most checks ask whether a row
// is there at all, since rows that do not apply are absent. The helpers collect the hint texts and
// write real pictures to disk for the floor.
class EnvironmentPageTest : public InspectorTest {
protected:
    // Several hints can be on the page together, so tests ask whether a text is among them and do
    // not rely on a position.
    QStringList hints() const {
        QStringList texts;
        for (QLabel* label : page()->findChildren<QLabel*>(QStringLiteral("hint"))) texts.append(label->text());
        return texts;
    }
    QString floorPicture(const char* name) const {
        QImage image(300, 150, QImage::Format_RGB32);
        // The picture is a real one, and its file format follows from the extension in the given
        // name, so "floor.png" is written as PNG and "dropped.jpg" as JPEG.
        image.fill(Qt::darkGreen);
        const QString path = QString::fromStdString((dir() / name).string());
        image.save(path);
        return path;
    }
};

} // namespace

TEST_F(EnvironmentPageTest, BackdropDecidesTheRowsAndHints) {
    panel->sync();
    ASSERT_EQ(page()->objectName(), QStringLiteral("environmentPage"));
    struct Case {
        Backdrop backdrop;
        bool skyBehind;
        bool showSkyRow;
        bool colourRow;
        const char* hint;
    };
    // The colour row needs the sky backdrop with the sky itself hidden. White and transparent have
    // neither row whatever skyBehind says, which is why the transparent case leaves it on.
    const Case cases[] = {
        {Backdrop::sky, true, true, false, "The sky picture shows behind the products, on the floor below."},
        {Backdrop::sky, false, true, true,
         "A plain colour behind, above the floor. The sky still lights the scene and shows in reflections."},
        {Backdrop::white, false, false, false, "Only the products and their shadows. The sky still lights them."},
        {Backdrop::transparent, true, false, false, "Only the products and their shadows. The sky still lights them."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(title(c.backdrop)) + (c.skyBehind ? " showing the sky" : ""));
        model->look().set(&ShotLook::skyBehind, c.skyBehind);
        // Sends the signal of the control itself, with the id of the backdrop, so that the page's
        // handler does the writing to the model.
        Q_EMIT find<SegmentRow<Backdrop>>(QStringLiteral("backdrop"))->segments()->picked(id(c.backdrop));
        EXPECT_EQ(model->look().value().backdrop, c.backdrop);
        EXPECT_EQ(find<QWidget>(QStringLiteral("showSky")) != nullptr, c.showSkyRow);
        EXPECT_EQ(find<QWidget>(QStringLiteral("backgroundColour")) != nullptr, c.colourRow);
        EXPECT_TRUE(hints().contains(QString::fromUtf8(c.hint)));
        // Comparing two booleans checks both directions: the hint must be there for white and
        // transparent and must be missing for sky.
        EXPECT_EQ(hints().contains(QStringLiteral(
                      "White and Transparent show only the products' shadow on the floor: switch the backdrop to "
                      "Sky to see the floor itself.")),
                  c.backdrop != Backdrop::sky);
    }
}

TEST_F(EnvironmentPageTest, SliderFieldsPassTypedValuesAndRecordNoUndo) {
    panel->sync();
    struct Case {
        const char* row;
        QString typed;
        // A function and not a value, because the model has to be read after the typing and not
        // when the table is built.
        std::function<float()> read;
        float expected;
    };
    const Case cases[] = {
        {"sunStrength", QStringLiteral("12"), [&] { return model->look().value().sunIntensity; }, 12},
        {"sunHeight", QStringLiteral("45"), [&] { return model->look().value().sunElevation; }, 45},
        {"sunSoftness", QStringLiteral("0.5"), [&] { return model->look().value().sunSoftness; }, 0.5f},
        {"skyStrength", QStringLiteral("2.5"), [&] { return model->look().value().skyIntensity; }, 2.5f},
        {"skyRotation", QStringLiteral("90"), [&] { return model->look().value().skyRotation; }, 90},
        {"floorRoughness", QStringLiteral("0.3"), [&] { return model->look().floor().roughness; }, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        type(find<SliderRow>(QString::fromLatin1(c.row))->number(), c.typed);
        EXPECT_FLOAT_EQ(c.read(), c.expected);
    }
    auto* height = find<SliderRow>(QStringLiteral("sunHeight"));
    // The slider ends at 2 degrees. That is the limit of the slider and not of the setting, as
    // typed heights can go below it.
    height->slider()->setValue(height->slider()->minimum());
    EXPECT_FLOAT_EQ(model->look().value().sunElevation, 2);
    // Blue ends up in z. 0.6 · 65535 is exactly 39321, so the 16-bit channel of QColor loses
    // nothing on the way.
    find<ColorRow>(QStringLiteral("sunColour"))->pick(QColor::fromRgbF(1, 0.8, 0.6));
    EXPECT_FLOAT_EQ(model->look().value().sunColor.z, 0.6f);
    // Typed values, the slider and the colour have all gone through by now without leaving an undo
    // step.
    EXPECT_FALSE(model->undoHistory().canUndo());

    const QList<QAction*> looks = find<QPushButton>(QStringLiteral("chooseLook"))->menu()->actions();
    // Fatal, because the next lines index into the menu.
    ASSERT_EQ(looks.size(), 5);
    EXPECT_EQ(looks[1]->text(), QStringLiteral("Golden hour — Low warm sun, long shadows"));
    looks[1]->trigger();
    // The menu lists the looks in the order of LightLook::all(), so index 1 names the same look in
    // both.
    EXPECT_EQ(model->look().value().sunIntensity, LightLook::all()[1].sunStrength);
}

TEST_F(EnvironmentPageTest, FloorTextureThroughTheChooserAndByDrop) {
    const QString chosen = floorPicture("floor.png");
    // The answer the file chooser will give; it has to be in place before the click that opens it.
    files.chosen = {QUrl::fromLocalFile(chosen)};
    // A reference, so the request made by the later click shows up in it.
    const QList<FileRequest>& asked = files.asked;
    panel->sync();
    EXPECT_EQ(rowLabel(find<ColorRow>(QStringLiteral("floorColour"))), QStringLiteral("Colour"));
    EXPECT_EQ(find<QWidget>(QStringLiteral("tileSize")), nullptr);
    // A normal map left over from before, there to show that choosing a new floor texture clears
    // it.
    model->look().set(&FloorLook::normalTexture, chosen);

    click(find<TextureSlotRow>(QStringLiteral("floorTexture"))->replaceButton());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, QStringLiteral("Choose a floor texture"));
    EXPECT_EQ(asked[0].extensions, (QStringList{"png", "jpg", "jpeg", "webp"}));
    EXPECT_EQ(model->look().floor().texture, chosen);
    EXPECT_EQ(model->look().floor().normalTexture, std::nullopt);
    auto* slot = find<TextureSlotRow>(QStringLiteral("floorTexture"));
    EXPECT_EQ(slot->nameLabel()->text(), QStringLiteral("floor.png"));
    EXPECT_NE(find<QWidget>(QStringLiteral("tileSize")), nullptr);
    // With a texture the colour only tints it, and the row's label says so; without one it reads
    // "Colour".
    EXPECT_EQ(rowLabel(find<ColorRow>(QStringLiteral("floorColour"))), QStringLiteral("Tint"));
    type(find<NumberRow>(QStringLiteral("tileSize"))->number(), QStringLiteral("50"));
    // The typed 50 is held at the upper limit of 20.
    EXPECT_EQ(model->look().floor().tile, 20);

    click(find<TextureSlotRow>(QStringLiteral("floorTexture"))->removeButton());
    EXPECT_EQ(model->look().floor().texture, std::nullopt);
    // Removing the texture leaves the tile size as it was, although its row goes away with the
    // texture.
    EXPECT_EQ(model->look().floor().tile, 20);

    // A dropped picture does what a chosen one does; other files are refused.
    const QString dropped = floorPicture("dropped.jpg");
    // The refused file comes first, while the floor has no texture, so the comparison below is
    // false for it; the picture then makes it true.
    for (const auto& [file, taken] :
         {std::pair{QString::fromStdString((dir() / "notes.txt").string()), false}, std::pair{dropped, true}}) {
        // Creates notes.txt, so that it is refused for its kind and not for being missing. Append
        // matters for the picture, which opening with WriteOnly alone would empty.
        QFile(file).open(QIODevice::WriteOnly | QIODevice::Append);
        EXPECT_EQ(dropFile(find<TextureSlotRow>(QStringLiteral("floorTexture")), file), taken);
        EXPECT_EQ(model->look().floor().texture == dropped, taken);
    }
}

TEST_F(EnvironmentPageTest, SkyChoiceFollowsTheList) {
    panel->sync();
    auto* image = find<ChoiceRow<QString>>(QStringLiteral("skyImage"));
    // Index 1 is used below, so there must be at least two skies.
    ASSERT_GE(model->look().skies().size(), 2);
    EXPECT_EQ(image->menu()->count(), model->look().skies().size());
    const Sky second = model->look().skies()[1];
    // QComboBox sends activated only for a choice by the user and not for an index set in code, so
    // the test sends it itself.
    Q_EMIT image->menu()->activated(1);
    EXPECT_EQ(model->look().sky(), second);
    EXPECT_EQ(find<ChoiceRow<QString>>(QStringLiteral("skyImage"))->menu()->currentIndex(), 1);
}

TEST_F(EnvironmentPageTest, AStageTakesThePlaceOfTheFloorRows) {
    model->addPrimitive(Primitive::cyclorama);
    // The stage counts as present before its loading is over, so both are awaited.
    ASSERT_TRUE(waitUntil([&] { return model->hasStage() && !model->rendererHost().loading(); }));
    // A selected stage would show a page of its own in place of the environment.
    model->select({}, false);
    panel->sync();
    EXPECT_EQ(find<QWidget>(QStringLiteral("floorColour")), nullptr);
    EXPECT_EQ(find<QWidget>(QStringLiteral("resetFloor")), nullptr);
    EXPECT_TRUE(hints().contains(
        QStringLiteral("A stage is in the scene and is the floor: select it to change its material.")));
}
