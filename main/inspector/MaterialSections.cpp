/*
 * Shows and edits the materials of one product: swatches, clickable list rows, and an editor for
 * colour, sliders, textures and tiling. The editor combines two sources, the material as loaded
 * and the user's edit, in which an unset field leaves the loaded value in force. Facts derives
 * from both which rows, labels and notes appear, and shape() puts what decides them into a string,
 * so the two must be kept in step. Rows write through editMaterial and close the step with
 * endEdit, while readers registered on the page bring values back.
 */
#include "MaterialSections.h"

#include "SlotDrops.h"

#include "studio/Conversions.h"
#include "uikit/ActionRow.h"
#include "uikit/ColorRow.h"
#include "uikit/ElidedLabel.h"
#include "uikit/InfoRow.h"
#include "uikit/NumberRow.h"
#include "uikit/Points.h"
#include "uikit/SliderRow.h"
#include "uikit/TextureSlotRow.h"
#include "uikit/Theme.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrava {

namespace {

constexpr int slotOf(Slot s) { return static_cast<int>(s); }

// What a material's texture slot takes, as the studio's own chooser offers.
const QStringList materialImages{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                 QStringLiteral("webp"), QStringLiteral("ktx2")};

std::optional<QString> fileName(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    return QFileInfo(*path).fileName();
}

ColorRow::RGB rgb(float3 c) { return {c.x, c.y, c.z}; }

} // namespace

// ---- Swatch ----------------------------------------------------------------------------------

MaterialSwatch::MaterialSwatch(StudioModel& model, int index, int material, int side, QWidget* parent)
    : QWidget(parent), m_model(model), m_index(index), m_material(material) {
    setObjectName(QStringLiteral("materialSwatch"));
    setFixedSize(points(side), points(side));
}

// Asks the model for the look on every paint and stores none of it, so a repaint is enough to show
// a changed material.
void MaterialSwatch::paintEvent(QPaintEvent*) {
    const StudioModel::MaterialSwatch look = m_model.materialLook(m_index, m_material);
    const QColor colour = QColor::fromRgbF(std::clamp(look.color.x, 0.0f, 1.0f), std::clamp(look.color.y, 0.0f, 1.0f),
                                           std::clamp(look.color.z, 0.0f, 1.0f));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel, so the outline of width 1 falls on whole pixels and is not cut at
    // the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, points(4), points(4));
    painter.setClipPath(shape);
    painter.fillRect(rect(), colour);
    if (!look.texture.isNull()) {
        // Fill the square keeping the picture's aspect, then tint it by the colour.
        const QImage filled = look.texture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // The overlap is split evenly. For a 20 × 20 swatch, a 200 × 100 picture scales to 40 × 20
        // and is drawn at x = -10, losing 10 at each side to the clip.
        painter.drawImage(QPointF((width() - filled.width()) / 2.0, (height() - filled.height()) / 2.0), filled);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        // Multiplying leaves the picture as it is under white and darkens it under a darker
        // colour; the normal mode is restored before the outline is drawn.
        painter.fillRect(rect(), colour);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // The clip follows the middle of the outline, so it would cut away the outer half of the pen.
    painter.setClipping(false);
    painter.setPen(QPen(grey(0.3), 1));
    painter.drawPath(shape);
}

// ---- List row --------------------------------------------------------------------------------

MaterialListRow::MaterialListRow(StudioModel& model, int index, int material, const QString& name,
                                 std::function<void()> action, QWidget* parent)
    : QWidget(parent),
      m_material(material),
      m_action(std::move(action)),
      m_name(new ElidedLabel(name, Qt::ElideMiddle)),
      m_marker(new QWidget) {
    setObjectName(QStringLiteral("materialRow"));
    setProperty("material", material);
    setFixedHeight(points(26));
    setCursor(Qt::PointingHandCursor);
    m_name->setFont(InspectorStyle::font());
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_marker->setObjectName(QStringLiteral("changedMarker"));
    m_marker->setFixedSize(points(6), points(6));
    m_marker->setToolTip(QStringLiteral("Changed"));
    m_marker->setStyleSheet(
        QStringLiteral("background: %1; border-radius: %2px;").arg(Theme::accent().name()).arg(points(3)));
    // Has this plain widget paint the background from its style sheet, which is all the marker
    // consists of.
    m_marker->setAttribute(Qt::WA_StyledBackground);
    m_marker->hide();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(points(6), 0, points(6), 0);
    layout->setSpacing(points(8));
    layout->addWidget(new MaterialSwatch(model, index, material, 20));
    layout->addWidget(m_name, 1);
    layout->addWidget(m_marker);
}

QString MaterialListRow::name() const { return m_name->text(); }

void MaterialListRow::setEdited(bool edited) { m_marker->setVisible(edited); }

void MaterialListRow::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

// Acts on release, as a button does: letting go outside the row cancels the click, and a missing
// action makes the row inert.
void MaterialListRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action) m_action();
}

void MaterialListRow::paintEvent(QPaintEvent*) {
    if (!m_selected) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), points(5), points(5));
    painter.fillPath(shape, Theme::selected());
}

// ---- Editor ----------------------------------------------------------------------------------

// What the editor derives from the loaded material and the edit.
struct MaterialSections::Facts {
    bool hasColour = false;
    bool hasMR = false;
    bool hasBump = false;
    bool anyTexture = false;
    bool colourShown = false;
    bool roughFromTexture = false;
    bool bumpOn = false;

    Facts(const StudioModel::LoadedMaterial& loaded, const MaterialEdit& edit) {
        // A texture is present when info.x is 0 or more; a negative value marks an empty slot.
        hasColour = loaded.refs[slotOf(Slot::baseColor)].info.x >= 0;
        hasMR = loaded.refs[slotOf(Slot::metallicRoughness)].info.x >= 0;
        hasBump = loaded.refs[slotOf(Slot::normal)].info.x >= 0;
        // Goes over all the refs, not just the three named above, so any texture at all brings up
        // the tiling section.
        for (const GPUTexRef& ref : loaded.refs) anyTexture = anyTexture || ref.info.x >= 0;
        // useTexture has three states. Unset differs from false, so a loaded texture shows unless
        // it has been switched off; useNormalMap works the same way below.
        colourShown = edit.useTexture != false && hasColour;
        // One set value is enough to leave the texture: a roughness of 0.4 with metallic unset
        // makes this false.
        roughFromTexture = !edit.metallic && !edit.roughness && hasMR;
        bumpOn = hasBump && edit.useNormalMap != false;
    }
};

// Lists what makes the editor need new rows. Values such as the colour or the number of repeats
// are left out, since the readers update those in place. A new condition for a row has to be added
// here too, or the editor would keep its old rows when it changes.
QString MaterialSections::shape(const StudioModel& model, int index, int material) {
    const std::optional<StudioModel::LoadedMaterial> loaded = model.originalMaterial(index, material);
    if (!loaded) return QStringLiteral("none");
    const MaterialEdit edit = model.items()[index].materials.value(material);
    const Facts f(*loaded, edit);
    // The separator keeps neighbouring fields apart: material 1 with version 23 and material 12
    // with version 3 would otherwise both begin with 123.
    return QStringList{QString::number(material),
                       QString::number(model.rendererHost().rendererVersion()),
                       QString::number(f.colourShown),
                       QString::number(f.roughFromTexture),
                       QString::number(f.anyTexture),
                       QString::number(edit.useTexture == false),
                       QString::number(edit.useNormalMap == false),
                       edit.baseTexture.value_or(QString()),
                       edit.normalTexture.value_or(QString()),
                       edit.mrTexture.value_or(QString())}
        .join(u'\x1e');
}

MaterialEdit MaterialSections::edit() const {
    const QList<SceneItem>& items = m_model.items();
    // Covers an index that the list of products no longer has, which gives an empty edit. A
    // material without an entry gives one too.
    if (m_index < 0 || m_index >= items.size()) return {};
    return items[m_index].materials.value(m_material);
}

MaterialSections::MaterialSections(StudioModel& model, const InspectorServices& services, int index, int material,
                                   const QString& name, InspectorPage* page)
    : QWidget(page), m_model(model), m_index(index), m_material(material) {
    setObjectName(QStringLiteral("materialEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const std::optional<LoadedMaterial> found = model.originalMaterial(index, material);
    // Leaves an empty editor with no readers when the material cannot be found; shape() answers
    // "none" in the same case.
    if (!found) return;
    const LoadedMaterial loaded = *found;
    // The edit as it stands at construction, used for what stays fixed until the shape changes,
    // such as file names and links. Live values come from edit().
    const MaterialEdit first = edit();
    const Facts facts(loaded, first);
    addMaterialSection(layout, loaded, facts, name, page);
    addTexturesSection(layout, loaded, facts, first, services);
    if (facts.anyTexture) addTilingSection(layout, page);
}

// One change of the edit as one undo step.
void MaterialSections::changeEdit(const std::function<void(MaterialEdit&)>& change) {
    // For changes that are complete at once. Rows that can be dragged call editMaterial for each
    // value and endEdit at the end, so that a whole drag is one step.
    m_model.editMaterial(change);
    m_model.endEdit();
}

// "Material": the name, the colour and the sliders, with presets and reset in its header.
void MaterialSections::addMaterialSection(QVBoxLayout* layout, const LoadedMaterial& loaded, const Facts& facts,
                                          const QString& name, InspectorPage* page) {
    auto* materialSection = new InspectorSection(QStringLiteral("Material"), QStringLiteral("paintpalette"));
    layout->addWidget(materialSection);
    materialSection->setTrailing(presetsAndReset(page));
    auto* nameRow = new InfoRow({.label = QStringLiteral("Name"), .value = name});
    nameRow->setObjectName(QStringLiteral("materialName"));
    materialSection->addRow(nameRow);
    addColourRow(materialSection, loaded, facts, page);
    addSliders(materialSection, loaded, facts, page);
    // Goes away by itself: setting either value clears roughFromTexture, which changes the shape
    // and leads to a new editor once the drag has ended.
    if (facts.roughFromTexture)
        materialSection->addRow(hintText(QStringLiteral("Roughness and metalness come from the model's texture. "
                                                        "Moving either sets one value for the whole material.")));
}

QWidget* MaterialSections::presetsAndReset(InspectorPage* page) {
    auto* accessory = new QWidget;
    auto* accessoryLayout = new QHBoxLayout(accessory);
    accessoryLayout->setContentsMargins(0, 0, 0, 0);
    accessoryLayout->setSpacing(points(4));
    auto* presets = new QToolButton;
    presets->setObjectName(QStringLiteral("presets"));
    presets->setText(QStringLiteral("Presets"));
    presets->setFont(InspectorStyle::small());
    presets->setAutoRaise(true);
    presets->setPopupMode(QToolButton::InstantPopup);
    // The button becomes the menu's parent because setMenu does not take ownership.
    auto* presetMenu = new QMenu(presets);
    for (const MaterialPreset& preset : MaterialEdit::presets()) {
        // A preset replaces the whole edit and is not merged into it, so earlier changes, texture
        // choices and tiling included, give way to what the preset holds. The lambda keeps its own
        // copy of the preset.
        presetMenu->addAction(preset.name, this,
                              [this, edit = preset.edit] { changeEdit([&](MaterialEdit& e) { e = edit; }); });
    }
    presets->setMenu(presetMenu);
    auto* reset = new QPushButton(QStringLiteral("Reset"));
    reset->setObjectName(QStringLiteral("resetMaterial"));
    reset->setFont(InspectorStyle::small());
    reset->setProperty("controlSize", QStringLiteral("mini"));
    connect(reset, &QPushButton::clicked, this, [this] { m_model.resetMaterial(); });
    accessoryLayout->addWidget(presets);
    accessoryLayout->addWidget(reset);
    page->onRefresh([this, reset] { reset->setEnabled(!edit().isEmpty()); });
    return accessory;
}

void MaterialSections::addColourRow(InspectorSection* section, const LoadedMaterial& loaded, const Facts& facts,
                                    InspectorPage* page) {
    const auto endEdit = [this] { m_model.endEdit(); };
    // Colours are kept linear but shown as sRGB, so this converts one way and the row's setter the
    // other: 0.5 in the picker is stored as about 0.214 and shown as 0.5 again. An unset colour
    // falls back to the loaded one. `loaded` is held by value because the lambda lives on in the
    // reader.
    const auto shownColour = [this, loaded] {
        const MaterialEdit e = edit();
        return rgb(linearToSrgb(e.color ? *e.color : loaded.material.baseColor.xyz()));
    };
    // With the texture shown the colour multiplies it, hence the other label and the note. Both
    // are fixed when the row is built; colourShown is part of the shape so that they get renewed.
    auto* colour =
        new ColorRow({.label = facts.colourShown ? QStringLiteral("Tint") : QStringLiteral("Colour"),
                      .srgb = shownColour(),
                      .note = facts.colourShown ? std::optional<QString>(QStringLiteral("× texture")) : std::nullopt,
                      .set =
                          [this](ColorRow::RGB c) {
                              m_model.editMaterial([&](MaterialEdit& e) { e.color = srgbToLinear(c[0], c[1], c[2]); });
                          },
                      .onCommit = endEdit});
    colour->setObjectName(QStringLiteral("materialColour"));
    section->addRow(colour);
    page->onRefresh([colour, shownColour] { colour->setColor(shownColour()); });
}

// Roughness, metalness and bump strength.
void MaterialSections::addSliders(InspectorSection* section, const LoadedMaterial& loaded, const Facts& facts,
                                  InspectorPage* page) {
    const auto endEdit = [this] { m_model.endEdit(); };
    const std::optional<QString> textureNote =
        facts.roughFromTexture ? std::optional<QString>(QStringLiteral("texture")) : std::nullopt;
    // One table entry per slider: `field` points to the member of the edit that it writes, and
    // loadedValue is shown while that member is unset.
    struct Slider {
        const char* object;
        QString label;
        float upper;
        std::optional<float> MaterialEdit::*field;
        float loadedValue;
        std::optional<QString> note;
    };
    // In the loaded material p2 holds metalness in x, roughness in y and bump strength in z, which
    // is not the order of the rows.
    const std::array<Slider, 3> sliders{
        Slider{"roughness", QStringLiteral("Roughness"), 1, &MaterialEdit::roughness, loaded.material.p2.y,
               textureNote},
        Slider{"metalness", QStringLiteral("Metalness"), 1, &MaterialEdit::metallic, loaded.material.p2.x, textureNote},
        Slider{"bumpStrength", QStringLiteral("Bump strength"), 3, &MaterialEdit::normalScale, loaded.material.p2.z,
               std::nullopt}};
    for (const Slider& s : sliders) {
        // The field and the fallback are copied, since the table is gone when the reader runs. A
        // loaded roughness of 0.8 shows as 0.8 until the edit holds, say, 0.3.
        const auto shown = [this, field = s.field, fallback = s.loadedValue] {
            return (edit().*field).value_or(fallback);
        };
        // The first move of roughness or metalness away from a texture changes the shape in the
        // middle of the drag. Because tracked() marks the drag as open, the panel keeps this row
        // until closing() ends it.
        auto* row = new SliderRow(
            {.label = s.label,
             .value = shown(),
             .range = {0, s.upper},
             .digits = 2,
             .note = s.note,
             .set = page->tracked<float>(
                 [this, field = s.field](float v) { m_model.editMaterial([&](MaterialEdit& e) { e.*field = v; }); },
                 endEdit),
             .onCommit = page->closing(endEdit)});
        row->setObjectName(QString::fromLatin1(s.object));
        section->addRow(row);
        page->onRefresh([row, shown] { row->setValue(shown()); });
        // Greyed out unless a bump map is in effect. Switching the map off or back on changes the
        // shape, so this needs no reader.
        if (s.field == &MaterialEdit::normalScale) row->setEnabled(facts.bumpOn);
    }
}

// "Textures": the colour, metal / rough and bump slots, and the links that bring textures back or
// fetch new ones.
void MaterialSections::addTexturesSection(QVBoxLayout* layout, const LoadedMaterial& loaded, const Facts& facts,
                                          const MaterialEdit& first, const InspectorServices& services) {
    auto* textures = new InspectorSection(QStringLiteral("Textures"), QStringLiteral("photo"));
    layout->addWidget(textures);
    addTextureSlots(textures, loaded, facts, first, services);
    addTextureLinks(textures, facts, first, services);
}

void MaterialSections::addTextureSlots(InspectorSection* textures, const LoadedMaterial& loaded, const Facts& facts,
                                       const MaterialEdit& first, const InspectorServices& services) {
    // Gives no picture for a texture that is loaded but not in effect.
    const auto thumbnail = [this](const GPUTexRef& ref, bool shown) -> std::optional<QImage> {
        if (!shown) return std::nullopt;
        return m_model.textureImage(ref);
    };
    // A file dropped on the colour or bump slot: one undo step, the scene reloads.
    const auto replaceWith = [this](bool normal) {
        return [this, normal](const QString& path) { m_model.replaceTexture(normal, path); };
    };
    // The open panel for the colour or bump slot, then the same as a drop.
    const auto choose = [this, files = services.files](bool normal) {
        return [this, files, normal] {
            // replaceTexture is told only the slot and the file, not which material, so a product
            // and a material must be selected. Without a file chooser the button does nothing.
            if (!files || !m_model.selectedIndex() || !m_model.selectedMaterial()) return;
            const QList<QUrl> chosen = files->chooseFiles(FileRequest::texture(normal));
            // An empty list means nothing was chosen; otherwise only the first file counts.
            if (!chosen.isEmpty()) m_model.replaceTexture(normal, chosen.first().toLocalFile());
        };
    };
    // Removing only switches the texture off. A texture file named in the edit stays there, and
    // addTextureLinks can offer the texture back.
    auto* colourSlot =
        new TextureSlotRow({.label = QStringLiteral("Colour"),
                            .image = thumbnail(loaded.refs[slotOf(Slot::baseColor)], facts.colourShown),
                            .name = fileName(first.baseTexture),
                            .removable = true,
                            .replaceable = true,
                            .replace = choose(false),
                            .remove = [this] { changeEdit([](MaterialEdit& e) { e.useTexture = false; }); }});
    colourSlot->setObjectName(QStringLiteral("colourSlot"));
    acceptImageDrops(colourSlot, materialImages, replaceWith(false));
    textures->addRow(colourSlot);

    // This slot cannot be replaced on its own, so it has no drop and no replace action. Its
    // picture shows only while both values come from the texture.
    auto* mrSlot =
        new TextureSlotRow({.label = QStringLiteral("Metal / rough"),
                            .image = thumbnail(loaded.refs[slotOf(Slot::metallicRoughness)], facts.roughFromTexture),
                            .name = fileName(first.mrTexture),
                            .removable = facts.roughFromTexture,
                            .replaceable = false,
                            .remove = [this] {
                                // There is no switch for this texture; giving both values a fixed
                                // number is what takes it out of use.
                                changeEdit([](MaterialEdit& e) {
                                    e.roughness = 0.5f;
                                    e.metallic = 0;
                                });
                            }});
    mrSlot->setObjectName(QStringLiteral("metalRoughSlot"));
    if (!facts.hasMR) {
        // Half faded when the loaded material has no such texture, with the row kept in its place.
        // setGraphicsEffect hands the effect to the slot.
        auto* faded = new QGraphicsOpacityEffect(mrSlot);
        faded->setOpacity(0.5);
        mrSlot->setGraphicsEffect(faded);
    }
    textures->addRow(mrSlot);

    auto* bumpSlot =
        new TextureSlotRow({.label = QStringLiteral("Bump (normal)"),
                            .image = thumbnail(loaded.refs[slotOf(Slot::normal)], facts.bumpOn),
                            .name = fileName(first.normalTexture),
                            .removable = true,
                            .replaceable = true,
                            .replace = choose(true),
                            .remove = [this] { changeEdit([](MaterialEdit& e) { e.useNormalMap = false; }); }});
    bumpSlot->setObjectName(QStringLiteral("bumpSlot"));
    acceptImageDrops(bumpSlot, materialImages, replaceWith(true));
    textures->addRow(bumpSlot);
}

void MaterialSections::addTextureLinks(InspectorSection* textures, const Facts& facts, const MaterialEdit& first,
                                       const InspectorServices& services) {
    // Offered only when the texture was switched off, since an unset useTexture is not equal to
    // false, and when there is a texture to return to.
    if (first.useTexture == false && facts.hasColour) {
        QPushButton* back = linkButton(QStringLiteral("Bring back the colour texture"), "bringBackColour");
        // Clears the choice and does not set it to true, so the field counts as untouched again.
        connect(back, &QPushButton::clicked, this,
                [this] { changeEdit([](MaterialEdit& e) { e.useTexture.reset(); }); });
        textures->addRow(back);
    }
    if (first.useNormalMap == false && facts.hasBump) {
        QPushButton* back = linkButton(QStringLiteral("Bring back the bump map"), "bringBackBump");
        connect(back, &QPushButton::clicked, this,
                [this] { changeEdit([](MaterialEdit& e) { e.useNormalMap.reset(); }); });
        textures->addRow(back);
    }
    QPushButton* online = actionButton(QStringLiteral("Poly Haven textures…"), "onlineTextures");
    online->setToolTip(
        QStringLiteral("Fabric, wood, stone, metal and more (CC0): colour, bump and roughness maps in one click"));
    online->setEnabled(bool(services.showOnlineBrowser));
    // Copies the callback, as `services` is only a reference here and the button outlives this
    // call.
    connect(online, &QPushButton::clicked, this, [online, show = services.showOnlineBrowser] {
        if (show) show(online, OnlineKind::textures, false);
    });
    textures->addRow(new ActionRow({online}));
}

void MaterialSections::addTilingSection(QVBoxLayout* layout, InspectorPage* page) {
    const auto endEdit = [this] { m_model.endEdit(); };
    auto* tilingSection = new InspectorSection(QStringLiteral("Tiling"), QStringLiteral("square.grid.3x3"));
    layout->addWidget(tilingSection);
    // An unset tiling falls back to the model's own: with 2 in the model the row shows 2, and
    // after an edit to 10 it shows 10.
    const auto repeats = [this] { return edit().tiling.value_or(m_model.originalTiling(m_index, m_material)); };
    auto* tiling =
        new NumberRow({.label = QStringLiteral("Repeats"),
                       .value = repeats(),
                       .step = 0.05f,
                       .range = ValueRange{0.05f, 200},
                       .digits = 2,
                       .unit = QStringLiteral("×"),
                       .set = page->tracked<float>(
                           [this](float v) { m_model.editMaterial([&](MaterialEdit& e) { e.tiling = v; }); }, endEdit),
                       .onCommit = page->closing(endEdit)});
    tiling->setObjectName(QStringLiteral("repeats"));
    tilingSection->addRow(tiling);
    page->onRefresh([tiling, repeats] { tiling->setValue(repeats()); });
    // Read once and given no reader: it shows the model's own figure for comparison and does not
    // follow the row above.
    tilingSection->addRow(
        new InfoRow({.label = QStringLiteral("In the model"),
                     .value = QString::asprintf("%.2f ×", double(m_model.originalTiling(m_index, m_material)))}));
    tilingSection->addRow(hintText(QStringLiteral("How many times the texture repeats across the part. A fabric made "
                                                  "for 1 × 1 that shows tiny weave is often set to 10.")));
}

} // namespace kestrava
