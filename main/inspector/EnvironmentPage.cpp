/*
 * Builds the rows for the look, backdrop, floor, sky, sun and live view, in that order from top to
 * bottom. Row callbacks write to the studio's look through a pointer to the field, or call the
 * model where more than one value is involved. Refresh callbacks copy current values back into the
 * rows. Which rows exist is decided once, in the constructor, from the state at that moment;
 * shape() gathers the state behind those decisions, so a new condition on a row belongs in both
 * places.
 */
#include "EnvironmentPage.h"

#include "SlotDrops.h"

#include "studio/Ranges.h"
#include "studio/RegularFiles.h"
#include "uikit/ActionRow.h"
#include "uikit/ChoiceRow.h"
#include "uikit/ColorRow.h"
#include "uikit/NumberRow.h"
#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/SliderRow.h"
#include "uikit/TextureSlotRow.h"
#include "uikit/ToggleRow.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

namespace kestrava {

namespace {

// Shared by the open panel and by drops on the texture slot, so both ways in accept the same kinds
// of file.
const QStringList floorImages{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                              QStringLiteral("webp")};

// The two conversions copy the components in order without scaling or clamping, so a colour goes
// to a row and back unchanged.
ColorRow::RGB rgb(float3 c) { return {c.x, c.y, c.z}; }
float3 fromRGB(const ColorRow::RGB& c) { return {c[0], c[1], c[2]}; }

// The sky switch matters only for the sky backdrop; for the others skyBehind is ignored and the
// first text is returned.
QString backdropHint(Backdrop backdrop, bool skyBehind) {
    if (backdrop != Backdrop::sky)
        return QStringLiteral("Only the products and their shadows. The sky still lights them.");
    return skyBehind ? QStringLiteral("The sky picture shows behind the products, on the floor below.")
                     : QStringLiteral("A plain colour behind, above the floor. The sky still lights the scene and "
                                      "shows in reflections.");
}

} // namespace

// Values that a refresh can update, such as colours, roughness and tile size, are left out, so
// dragging a slider does not change the string. The roughness texture counts only as present or
// not, because its row shows no more than the word "texture". The floor texture counts by its full
// path, which decides the picture and name in the slot.
QString EnvironmentPage::shape(const StudioModel& model) {
    const ShotLook& look = model.look().value();
    const FloorLook& floor = model.look().floor();
    QStringList parts{QStringLiteral("environment"),
                      QString::number(id(look.backdrop)),
                      QString::number(look.skyBehind),
                      QString::number(model.hasStage()),
                      floor.texture.value_or(QStringLiteral("\x01")),
                      QString::number(floor.roughTexture.has_value())};
    // Both name and path go in: the sky menu shows the first and identifies its entries by the
    // second.
    for (const Sky& sky : model.look().skies()) parts << sky.name << sky.path;
    return parts.join(u'\x1f');
}

// An unreadable file gives no picture instead of a null image, so the slot can tell the two cases
// apart by the optional alone.
std::optional<QImage> EnvironmentPage::thumb(const QString& path) {
    const QImage image = readPicture(path, 96);
    if (image.isNull()) return std::nullopt;
    return image;
}

// Returns nothing when there is no chooser, when the user cancels, or when the first choice is not
// a local file. Just the first file is used.
std::optional<QString> EnvironmentPage::chooseImage(FileChooser* files) {
    if (!files) return std::nullopt;
    const QList<QUrl> chosen = files->chooseFiles({floorImages, QStringLiteral("Choose a floor texture"), false});
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return std::nullopt;
    return chosen.first().toLocalFile();
}

// Reads the model while building, then leaves updates to the refresh callbacks. The look is held
// by reference and must outlive the page; the services are needed during this call alone, since
// callbacks copy what they use.
EnvironmentPage::EnvironmentPage(StudioModel& model, const InspectorServices& services, QWidget* parent)
    : InspectorPage(model, QStringLiteral("environmentPage"), parent), m_look(model.look()) {
    addHeader(QStringLiteral("globe.americas"), QStringLiteral("Environment"), QStringLiteral("Scene"),
              QStringLiteral("Sky, sun and what is behind the products."));

    // Look.
    InspectorSection* lookSection = addSection(QStringLiteral("Look"), QStringLiteral("sparkles"));
    auto* looks = new QPushButton(QStringLiteral("Choose a look"));
    looks->setObjectName(QStringLiteral("chooseLook"));
    looks->setFont(InspectorStyle::small());
    // Given the button as parent because setMenu does not take ownership; the menu goes when the
    // button does.
    auto* lookMenu = new QMenu(looks);
    lookMenu->setObjectName(QStringLiteral("lookMenu"));
    for (const LightLook& look : LightLook::all())
        lookMenu->addAction(look.name + QStringLiteral(" — ") + look.detail, this,
                            [this, look] { m_model.applyLook(look); });
    looks->setMenu(lookMenu);
    lookSection->addRow(new PropertyRow(QStringLiteral("Apply"), looks));
    lookSection->addRow(hintText(QStringLiteral("Sets sun, sky and (for studio looks) lights at once.")));

    // Backdrop.
    InspectorSection* backdropSection = addSection(QStringLiteral("Backdrop"), QStringLiteral("rectangle.dashed"));
    // This reference to the look decides which rows are built. Callbacks that run later ask m_look
    // again.
    const ShotLook& look = m_look.value();
    ChoiceParams<Backdrop> behind{.label = QStringLiteral("Behind"), .value = look.backdrop};
    for (Backdrop b : allBackdrops) behind.options.emplace_back(b, QString::fromLatin1(title(b).data()));
    // Writing the backdrop does not add or remove rows here, although the rows below depend on it;
    // the backdrop is part of shape() for that reason.
    behind.set = [this](Backdrop b) { m_look.set(&ShotLook::backdrop, b); };
    auto* backdrop = new SegmentRow<Backdrop>(std::move(behind));
    backdrop->setObjectName(QStringLiteral("backdrop"));
    backdropSection->addRow(backdrop);
    // Used twice: for the sky rows just below and for the choice of the floor hint further down.
    const bool sky = look.backdrop == Backdrop::sky;
    if (sky) {
        auto* showSky =
            new ToggleRow({.label = QStringLiteral("Show sky"), .on = look.skyBehind, .set = [this](bool on) {
                               m_look.set(&ShotLook::skyBehind, on);
                           }});
        showSky->setObjectName(QStringLiteral("showSky"));
        backdropSection->addRow(showSky);
        // The plain colour has a use only when the sky picture is off. With the sky backdrop and
        // skyBehind false the section holds the backdrop, the switch, the colour and the hint;
        // with skyBehind true the colour row is missing.
        if (!look.skyBehind) {
            auto* colour = new ColorRow(
                {.label = QStringLiteral("Behind"), .srgb = rgb(look.backgroundColor), .set = [this](ColorRow::RGB c) {
                     m_look.set(&ShotLook::backgroundColor, fromRGB(c));
                 }});
            colour->setObjectName(QStringLiteral("backgroundColour"));
            backdropSection->addRow(colour);
            // Registered inside the branch, so it is never left with a colour row that was not
            // built.
            onRefresh([this, colour] { colour->setColor(rgb(m_look.value().backgroundColor)); });
        }
    }
    backdropSection->addRow(hintText(backdropHint(look.backdrop, look.skyBehind)));

    // Floor.
    InspectorSection* floor = addSection(QStringLiteral("Floor"), QStringLiteral("square.bottomthird.inset.filled"));
    // A stage takes the place of the studio floor, so the floor rows are replaced by a hint and no
    // floor callbacks are registered.
    if (model.hasStage()) {
        floor->addRow(
            hintText(QStringLiteral("A stage is in the scene and is the floor: select it to change its material.")));
    } else {
        const FloorLook& floorLook = m_look.floor();
        // A copy, which settles the label, the slot and the tile row from one and the same value.
        const std::optional<QString> texture = floorLook.texture;
        // The same colour value serves both cases; with a texture set, the row is labelled as a
        // tint.
        auto* colour = new ColorRow({.label = texture ? QStringLiteral("Tint") : QStringLiteral("Colour"),
                                     .srgb = rgb(floorLook.color),
                                     .set = [this](ColorRow::RGB c) { m_look.set(&FloorLook::color, fromRGB(c)); }});
        colour->setObjectName(QStringLiteral("floorColour"));
        floor->addRow(colour);
        auto* roughness = new SliderRow(
            {.label = QStringLiteral("Roughness"),
             .value = floorLook.roughness,
             .range = {0, 1},
             .digits = 2,
             .note = floorLook.roughTexture ? std::optional<QString>(QStringLiteral("texture")) : std::nullopt,
             .set = [this](float v) { m_look.set(&FloorLook::roughness, v); }});
        roughness->setObjectName(QStringLiteral("floorRoughness"));
        floor->addRow(roughness);
        // Shared by the panel and by drops. A single image brings no companion maps, so the other
        // two are passed as empty.
        const auto useFloorImage = [this](const QString& path) {
            m_look.setFloorMaps(path, std::nullopt, std::nullopt);
        };
        auto* slot =
            new TextureSlotRow({.label = QStringLiteral("Texture"),
                                .image = texture ? thumb(*texture) : std::nullopt,
                                .name = texture ? std::optional<QString>(QFileInfo(*texture).fileName()) : std::nullopt,
                                .removable = true,
                                .replaceable = true,
                                .replace =
                                    [useFloorImage, files = services.files] {
                                        if (const std::optional<QString> path = chooseImage(files))
                                            useFloorImage(*path);
                                    },
                                .remove =
                                    [this] {
                                        // All three maps are cleared together, so no normal or
                                        // roughness map stays behind after its picture. Colour,
                                        // roughness and tile size keep their values.
                                        m_look.set(&FloorLook::texture, std::nullopt);
                                        m_look.set(&FloorLook::normalTexture, std::nullopt);
                                        m_look.set(&FloorLook::roughTexture, std::nullopt);
                                    }});
        slot->setObjectName(QStringLiteral("floorTexture"));
        // A dropped image takes the same route as one picked in the panel.
        acceptImageDrops(slot, floorImages, useFloorImage);
        floor->addRow(slot);
        // The slot is missing here on purpose: its picture and name follow the texture path, which
        // is part of shape().
        onRefresh([this, colour, roughness] {
            colour->setColor(rgb(m_look.floor().color));
            roughness->setValue(m_look.floor().roughness);
        });
        // Tile size is the length one repeat covers, so it has no meaning for a plain floor and
        // the row is left out.
        if (texture) {
            auto* tile = new NumberRow({.label = QStringLiteral("Tile size"),
                                        .value = floorLook.tile,
                                        .step = 0.05f,
                                        .range = ValueRange{floorTileRange.lower, floorTileRange.upper},
                                        .digits = 2,
                                        .unit = QStringLiteral("m"),
                                        .set = [this](float v) { m_look.set(&FloorLook::tile, v); }});
            tile->setObjectName(QStringLiteral("tileSize"));
            floor->addRow(tile);
            onRefresh([this, tile] { tile->setValue(m_look.floor().tile); });
        }
        QPushButton* online = actionButton(QStringLiteral("Poly Haven textures…"), "onlineFloorTextures");
        // The button stays visible but disabled when no browser callback was supplied.
        online->setEnabled(bool(services.showOnlineBrowser));
        connect(online, &QPushButton::clicked, this, [online, show = services.showOnlineBrowser] {
            if (show) show(online, OnlineKind::textures, true);
        });
        QPushButton* reset = actionButton(QStringLiteral("Reset"), "resetFloor");
        connect(reset, &QPushButton::clicked, this, [this] { m_look.resetFloor(); });
        // The button row and the hint stand outside the texture test, so a plain floor can also be
        // reset.
        floor->addRow(new ActionRow({online, reset}));
        floor->addRow(hintText(
            sky ? QStringLiteral("Or drag a material or an image onto the floor in the view. Tile size is how many "
                                 "metres one repeat of the texture covers.")
                : QStringLiteral("White and Transparent show only the products' shadow on the floor: switch the "
                                 "backdrop to Sky to see the floor itself.")));
    }

    // Sky.
    InspectorSection* skySection = addSection(QStringLiteral("Sky"), QStringLiteral("cloud.sun"));
    // The menu is keyed by path. With no sky chosen the value is an empty string.
    ChoiceParams<QString> image{.label = QStringLiteral("Image"),
                                .value = m_look.sky() ? m_look.sky()->path : QString()};
    for (const Sky& s : m_look.skies()) image.options.emplace_back(s.path, s.name);
    // Looks the path up in the current list of skies, not the one from when the menu was built. A
    // path that is no longer listed changes nothing, and if two skies share a path the first one
    // is taken.
    image.set = [this](const QString& path) {
        for (const Sky& s : m_look.skies()) {
            if (s.path != path) continue;
            m_model.chooseSky(s);
            return;
        }
    };
    auto* skyImage = new ChoiceRow<QString>(std::move(image));
    skyImage->setObjectName(QStringLiteral("skyImage"));
    skySection->addRow(skyImage);
    onRefresh([this, skyImage] { skyImage->setValue(m_look.sky() ? m_look.sky()->path : QString()); });
    auto* skyLinks = new QWidget;
    auto* linksLayout = new QHBoxLayout(skyLinks);
    linksLayout->setContentsMargins(0, 0, 0, 0);
    // Closer than the usual 10 points: both links fit beside the label column of a 330-point page.
    linksLayout->setSpacing(points(4));
    QPushButton* onlineSkies = linkButton(QStringLiteral("Poly Haven skies…"), "onlineSkies");
    onlineSkies->setEnabled(bool(services.showOnlineBrowser));
    connect(onlineSkies, &QPushButton::clicked, this, [onlineSkies, show = services.showOnlineBrowser] {
        if (show) show(onlineSkies, OnlineKind::hdris, false);
    });
    QPushButton* openSky = linkButton(QStringLiteral("Open an HDR file…"), "openSkyFile");
    // Copies the chooser pointer, which must stay valid while the page lives. Without a chooser,
    // or when the user cancels, the click does nothing; of several files the first is added.
    connect(openSky, &QPushButton::clicked, this, [this, files = services.files] {
        if (!files) return;
        const QList<QUrl> chosen = files->chooseFiles(FileRequest::sky());
        if (!chosen.isEmpty()) m_model.addSkyFile(chosen.first());
    });
    linksLayout->addWidget(onlineSkies);
    linksLayout->addWidget(openSky);
    linksLayout->addStretch(1);
    skySection->addRow(new PropertyRow(QString(), skyLinks));

    // The sliders of the sky and the sun: each change sets the property; nothing to commit.
    struct Slider {
        InspectorSection* section;
        const char* object;
        QString label;
        ValueRange range;
        int digits;
        QString unit;
        // Selects the look's value to edit, so one helper serves all the float sliders of sky and
        // sun.
        float ShotLook::*field;
    };
    // The inner lambdas capture the look rather than `this`: GCC 12's -fsanitize=vptr check
    // miscompiles a `this` captured by a lambda inside another and calls through garbage.
    const auto addSlider = [this](const Slider& s) {
        auto* row = new SliderRow({.label = s.label,
                                   .value = m_look.value().*s.field,
                                   .range = s.range,
                                   .digits = s.digits,
                                   .unit = s.unit,
                                   .set = [&look = m_look, field = s.field](float v) { look.set(field, v); }});
        row->setObjectName(QString::fromLatin1(s.object));
        s.section->addRow(row);
        onRefresh([&look = m_look, row, field = s.field] { row->setValue(look.value().*field); });
    };
    const QString degrees = QStringLiteral("°");
    // The braces after the label give the lowest and highest value, followed by the number of
    // digits and the unit: strength runs from 0 to 4 with two digits and no unit.
    addSlider({skySection, "skyStrength", QStringLiteral("Strength"), {0, 4}, 2, {}, &ShotLook::skyIntensity});
    addSlider({skySection, "skyRotation", QStringLiteral("Rotation"), {0, 360}, 0, degrees, &ShotLook::skyRotation});

    // Sun.
    InspectorSection* sun = addSection(QStringLiteral("Sun"), QStringLiteral("sun.max"));
    addSlider({sun, "sunStrength", QStringLiteral("Strength"), {0, 8}, 1, {}, &ShotLook::sunIntensity});
    addSlider({sun, "sunDirection", QStringLiteral("Direction"), {0, 360}, 0, degrees, &ShotLook::sunAzimuth});
    // The slider stops at 2° and 89°, so it can put the sun neither on the horizon nor straight
    // overhead.
    addSlider({sun, "sunHeight", QStringLiteral("Height"), {2, 89}, 0, degrees, &ShotLook::sunElevation});
    auto* sunColour =
        new ColorRow({.label = QStringLiteral("Colour"), .srgb = rgb(look.sunColor), .set = [this](ColorRow::RGB c) {
                          m_look.set(&ShotLook::sunColor, fromRGB(c));
                      }});
    sunColour->setObjectName(QStringLiteral("sunColour"));
    sun->addRow(sunColour);
    onRefresh([this, sunColour] { sunColour->setColor(rgb(m_look.value().sunColor)); });
    // The lower end, 0.27, is the size of the real sun named in the hint below, so the slider
    // cannot make shadows sharper than that.
    addSlider({sun, "sunSoftness", QStringLiteral("Softness"), {0.27f, 10}, 1, degrees, &ShotLook::sunSoftness});
    sun->addRow(
        hintText(QStringLiteral("Softness is the sun's size in the sky: 0.27° is the real sun (sharp shadows).")));

    // Live view.
    InspectorSection* live = addSection(QStringLiteral("Live view"), QStringLiteral("play.rectangle"));
    // Preview quality and pausing belong to the model, not to the look, so these rows go through
    // m_model in both directions.
    ChoiceParams<PreviewQuality> preview{.label = QStringLiteral("Preview"), .value = model.previewQuality()};
    for (PreviewQuality q : allPreviewQualities) preview.options.emplace_back(q, title(q));
    preview.set = [this](PreviewQuality q) { m_model.setPreviewQuality(q); };
    auto* quality = new SegmentRow<PreviewQuality>(std::move(preview));
    quality->setObjectName(QStringLiteral("preview"));
    live->addRow(quality);
    auto* paused = new ToggleRow(
        {.label = QStringLiteral("Paused"), .on = model.paused(), .set = [this](bool on) { m_model.setPaused(on); }});
    paused->setObjectName(QStringLiteral("paused"));
    live->addRow(paused);
    // The backdrop row is refreshed here along with the live view. The "Show sky" switch is not,
    // since a change of skyBehind shows up in shape().
    onRefresh([this, backdrop, quality, paused] {
        backdrop->setValue(m_look.value().backdrop);
        quality->setValue(m_model.previewQuality());
        paused->setOn(m_model.paused());
    });
}

} // namespace kestrava
