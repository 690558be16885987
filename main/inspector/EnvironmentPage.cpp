#include "EnvironmentPage.h"

#include "SlotDrops.h"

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
#include <QImageReader>
#include <QLabel>
#include <QMenu>

namespace kestrava {

namespace {

const QStringList floorImages{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                              QStringLiteral("webp")};

ColorRow::RGB rgb(float3 c) { return {c.x, c.y, c.z}; }
float3 fromRGB(const ColorRow::RGB& c) { return {c[0], c[1], c[2]}; }

QString backdropHint(Backdrop backdrop, bool skyBehind) {
    if (backdrop != Backdrop::sky)
        return QStringLiteral("Only the products and their shadows. The sky still lights them.");
    return skyBehind ? QStringLiteral("The sky picture shows behind the products, on the floor below.")
                     : QStringLiteral("A plain colour behind, above the floor. The sky still lights the scene and "
                                      "shows in reflections.");
}

} // namespace

QString EnvironmentPage::shape(const StudioModel& model) {
    QStringList parts{QStringLiteral("environment"),
                      QString::number(id(model.backdrop())),
                      QString::number(model.skyBehind()),
                      QString::number(model.hasStage()),
                      model.floorTexture().value_or(QStringLiteral("\x01")),
                      QString::number(model.floorRoughTexture().has_value())};
    for (const Sky& sky : model.skies()) parts << sky.name << sky.path;
    return parts.join(u'\x1f');
}

std::optional<QImage> EnvironmentPage::thumb(const QString& path) {
    QImageReader reader(path);
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid() && qMax(size.width(), size.height()) > 96)
        reader.setScaledSize(size.scaled(96, 96, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (qMax(image.width(), image.height()) > 96)
        image = image.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QString> EnvironmentPage::chooseImage(FileChooser* files) {
    if (!files) return std::nullopt;
    const QList<QUrl> chosen = files->chooseFiles({floorImages, QStringLiteral("Choose a floor texture"), false});
    if (chosen.isEmpty() || !chosen.first().isLocalFile()) return std::nullopt;
    return chosen.first().toLocalFile();
}

EnvironmentPage::EnvironmentPage(StudioModel& model, const InspectorServices& services, QWidget* parent)
    : InspectorPage(model, QStringLiteral("environmentPage"), parent) {
    addHeader(QStringLiteral("globe.americas"), QStringLiteral("Environment"), QStringLiteral("Scene"),
              QStringLiteral("Sky, sun and what is behind the products."));

    // Look.
    InspectorSection* lookSection = addSection(QStringLiteral("Look"), QStringLiteral("sparkles"));
    auto* looks = new QPushButton(QStringLiteral("Choose a look"));
    looks->setObjectName(QStringLiteral("chooseLook"));
    looks->setFont(InspectorStyle::small());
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
    ChoiceParams<Backdrop> behind{.label = QStringLiteral("Behind"), .value = model.backdrop()};
    for (Backdrop b : allBackdrops) behind.options.emplace_back(b, QString::fromLatin1(title(b).data()));
    behind.set = [this](Backdrop b) { m_model.setBackdrop(b); };
    auto* backdrop = new SegmentRow<Backdrop>(std::move(behind));
    backdrop->setObjectName(QStringLiteral("backdrop"));
    backdropSection->addRow(backdrop);
    const bool sky = model.backdrop() == Backdrop::sky;
    if (sky) {
        auto* showSky =
            new ToggleRow({.label = QStringLiteral("Show sky"), .on = model.skyBehind(), .set = [this](bool on) {
                               m_model.setSkyBehind(on);
                           }});
        showSky->setObjectName(QStringLiteral("showSky"));
        backdropSection->addRow(showSky);
        if (!model.skyBehind()) {
            auto* colour = new ColorRow({.label = QStringLiteral("Behind"),
                                         .srgb = rgb(model.backgroundColor()),
                                         .set = [this](ColorRow::RGB c) { m_model.setBackgroundColor(fromRGB(c)); }});
            colour->setObjectName(QStringLiteral("backgroundColour"));
            backdropSection->addRow(colour);
            onRefresh([this, colour] { colour->setColor(rgb(m_model.backgroundColor())); });
        }
    }
    backdropSection->addRow(hintText(backdropHint(model.backdrop(), model.skyBehind())));

    // Floor.
    InspectorSection* floor = addSection(QStringLiteral("Floor"), QStringLiteral("square.bottomthird.inset.filled"));
    if (model.hasStage()) {
        floor->addRow(
            hintText(QStringLiteral("A stage is in the scene and is the floor: select it to change its material.")));
    } else {
        const std::optional<QString> texture = model.floorTexture();
        auto* colour = new ColorRow({.label = texture ? QStringLiteral("Tint") : QStringLiteral("Colour"),
                                     .srgb = rgb(model.floorColor()),
                                     .set = [this](ColorRow::RGB c) { m_model.setFloorColor(fromRGB(c)); }});
        colour->setObjectName(QStringLiteral("floorColour"));
        floor->addRow(colour);
        auto* roughness = new SliderRow(
            {.label = QStringLiteral("Roughness"),
             .value = model.floorRoughness(),
             .range = {0, 1},
             .digits = 2,
             .note = model.floorRoughTexture() ? std::optional<QString>(QStringLiteral("texture")) : std::nullopt,
             .set = [this](float v) { m_model.setFloorRoughness(v); }});
        roughness->setObjectName(QStringLiteral("floorRoughness"));
        floor->addRow(roughness);
        const auto useFloorImage = [this](const QString& path) {
            m_model.setFloorMaps(path, std::nullopt, std::nullopt);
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
                                        m_model.setFloorTexture(std::nullopt);
                                        m_model.setFloorNormalTexture(std::nullopt);
                                        m_model.setFloorRoughTexture(std::nullopt);
                                    }});
        slot->setObjectName(QStringLiteral("floorTexture"));
        acceptImageDrops(slot, floorImages, useFloorImage);
        floor->addRow(slot);
        onRefresh([this, colour, roughness] {
            colour->setColor(rgb(m_model.floorColor()));
            roughness->setValue(m_model.floorRoughness());
        });
        if (texture) {
            auto* tile = new NumberRow({.label = QStringLiteral("Tile size"),
                                        .value = model.floorTile(),
                                        .step = 0.05f,
                                        .range = ValueRange{0.05f, 20},
                                        .digits = 2,
                                        .unit = QStringLiteral("m"),
                                        .set = [this](float v) { m_model.setFloorTile(v); }});
            tile->setObjectName(QStringLiteral("tileSize"));
            floor->addRow(tile);
            onRefresh([this, tile] { tile->setValue(m_model.floorTile()); });
        }
        QPushButton* online = actionButton(QStringLiteral("Poly Haven textures…"), "onlineFloorTextures");
        online->setEnabled(bool(services.showOnlineBrowser));
        connect(online, &QPushButton::clicked, this, [online, show = services.showOnlineBrowser] {
            if (show) show(online, OnlineKind::textures, true);
        });
        QPushButton* reset = actionButton(QStringLiteral("Reset"), "resetFloor");
        connect(reset, &QPushButton::clicked, this, [this] { m_model.resetFloor(); });
        floor->addRow(new ActionRow({online, reset}));
        floor->addRow(hintText(
            sky ? QStringLiteral("Or drag a material or an image onto the floor in the view. Tile size is how many "
                                 "metres one repeat of the texture covers.")
                : QStringLiteral("White and Transparent show only the products' shadow on the floor: switch the "
                                 "backdrop to Sky to see the floor itself.")));
    }

    // Sky.
    InspectorSection* skySection = addSection(QStringLiteral("Sky"), QStringLiteral("cloud.sun"));
    ChoiceParams<QString> image{.label = QStringLiteral("Image"), .value = model.sky() ? model.sky()->path : QString()};
    for (const Sky& s : model.skies()) image.options.emplace_back(s.path, s.name);
    image.set = [this](const QString& path) {
        for (const Sky& s : m_model.skies()) {
            if (s.path != path) continue;
            m_model.chooseSky(s);
            return;
        }
    };
    auto* skyImage = new ChoiceRow<QString>(std::move(image));
    skyImage->setObjectName(QStringLiteral("skyImage"));
    skySection->addRow(skyImage);
    onRefresh([this, skyImage] { skyImage->setValue(m_model.sky() ? m_model.sky()->path : QString()); });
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
        float (StudioModel::*read)() const;
        void (StudioModel::*write)(float);
    };
    // The inner lambdas capture the model rather than `this`: GCC 12's -fsanitize=vptr check
    // miscompiles a `this` captured by a lambda inside another and calls through garbage.
    const auto addSlider = [this](const Slider& s) {
        auto* row = new SliderRow({.label = s.label,
                                   .value = (m_model.*s.read)(),
                                   .range = s.range,
                                   .digits = s.digits,
                                   .unit = s.unit,
                                   .set = [&model = m_model, write = s.write](float v) { (model.*write)(v); }});
        row->setObjectName(QString::fromLatin1(s.object));
        s.section->addRow(row);
        onRefresh([&model = m_model, row, read = s.read] { row->setValue((model.*read)()); });
    };
    const QString degrees = QStringLiteral("°");
    addSlider({skySection,
               "skyStrength",
               QStringLiteral("Strength"),
               {0, 4},
               2,
               {},
               &StudioModel::skyIntensity,
               &StudioModel::setSkyIntensity});
    addSlider({skySection,
               "skyRotation",
               QStringLiteral("Rotation"),
               {0, 360},
               0,
               degrees,
               &StudioModel::skyRotation,
               &StudioModel::setSkyRotation});

    // Sun.
    InspectorSection* sun = addSection(QStringLiteral("Sun"), QStringLiteral("sun.max"));
    addSlider({sun,
               "sunStrength",
               QStringLiteral("Strength"),
               {0, 8},
               1,
               {},
               &StudioModel::sunIntensity,
               &StudioModel::setSunIntensity});
    addSlider({sun,
               "sunDirection",
               QStringLiteral("Direction"),
               {0, 360},
               0,
               degrees,
               &StudioModel::sunAzimuth,
               &StudioModel::setSunAzimuth});
    addSlider({sun,
               "sunHeight",
               QStringLiteral("Height"),
               {2, 89},
               0,
               degrees,
               &StudioModel::sunElevation,
               &StudioModel::setSunElevation});
    auto* sunColour =
        new ColorRow({.label = QStringLiteral("Colour"), .srgb = rgb(model.sunColor()), .set = [this](ColorRow::RGB c) {
                          m_model.setSunColor(fromRGB(c));
                      }});
    sunColour->setObjectName(QStringLiteral("sunColour"));
    sun->addRow(sunColour);
    onRefresh([this, sunColour] { sunColour->setColor(rgb(m_model.sunColor())); });
    addSlider({sun,
               "sunSoftness",
               QStringLiteral("Softness"),
               {0.27f, 10},
               1,
               degrees,
               &StudioModel::sunSoftness,
               &StudioModel::setSunSoftness});
    sun->addRow(
        hintText(QStringLiteral("Softness is the sun's size in the sky: 0.27° is the real sun (sharp shadows).")));

    // Live view.
    InspectorSection* live = addSection(QStringLiteral("Live view"), QStringLiteral("play.rectangle"));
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
    onRefresh([this, backdrop, quality, paused] {
        backdrop->setValue(m_model.backdrop());
        quality->setValue(m_model.previewQuality());
        paused->setOn(m_model.paused());
    });
}

} // namespace kestrava
