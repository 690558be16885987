/*
 * Builds the rows for one light and ties them to the model. Edits go through the model by the
 * light's id, while readers fetch the light again on every refresh, so the copy given to the
 * constructor serves for starting values and for choices fixed by the kind. Dragged rows keep an
 * edit open and end it on commit; the type and shadow rows end it at once. A change of kind gives
 * a new shape, on which the page is rebuilt with other rows, ranges and units.
 */
#include "LightPage.h"

#include "studio/Ranges.h"
#include "uikit/ActionRow.h"
#include "uikit/ChoiceRow.h"
#include "uikit/ColorRow.h"
#include "uikit/NumberRow.h"
#include "uikit/SliderRow.h"
#include "uikit/ToggleRow.h"
#include "uikit/VectorRow.h"

#include <QLabel>

#include <algorithm>

namespace kestrava {

// Only the id and the kind count, so a change of strength or position keeps the page and just
// refreshes it, while going from spot to area yields another string and a rebuild.
QString LightPage::shape(const StudioLight& light) {
    return QStringLiteral("light:%1:%2").arg(light.id.toString(), rawValue(light.kind));
}

// Looks the light up by id each time and returns a copy, so writing to the result changes nothing
// in the model; edits must go through editLight.
StudioLight LightPage::light() const {
    for (const StudioLight& l : m_model.lights())
        if (l.id == m_light.id) return l;
    // Reached when the id is no longer in the list: the copy from construction keeps the readers
    // working until the page is replaced.
    return m_light;
}

LightPage::LightPage(StudioModel& model, const StudioLight& light, QWidget* parent)
    : InspectorPage(model, QStringLiteral("lightPage"), parent), m_light(light) {
    using Kind = StudioLight::Kind;
    const QUuid id = light.id;
    const auto endEdit = [this] { m_model.endEdit(); };
    // One change of the light; a drag keeps the edit open until its end.
    const auto change = [this, id](std::function<void(StudioLight&)> f) { m_model.editLight(id, f); };
    // Turns a setter of one field into a row's set action that also marks the drag as open on the
    // page. Each row using it needs closing(endEdit) as its onCommit; without that the page would
    // go on reporting an open drag and the panel would hold back a new shape for this light.
    const auto drag = [this, change, endEdit](std::function<void(StudioLight&, float)> f) {
        return tracked<float>([change, f](float v) { change([&](StudioLight& l) { f(l, v); }); }, endEdit);
    };

    addHeader(icon(light.kind), light.name(), QStringLiteral("Light"),
              QStringLiteral("Drag its dot in the view to move it at its height."));

    InspectorSection* lightSection = addSection(QStringLiteral("Light"), QStringLiteral("lightbulb"));
    // This row has no reader: the kind is part of the shape, so a change from elsewhere brings a
    // new page.
    ChoiceParams<Kind> type{.label = QStringLiteral("Type"), .value = light.kind};
    for (Kind k : allLightKinds) type.options.emplace_back(k, rawValue(k));
    type.set = [this, change](Kind k) {
        // An area light's size is its width, and a small value carried over from another kind
        // would leave a tiny one: 0.05 becomes 1, while 0.5 is kept.
        change([k](StudioLight& l) {
            l.kind = k;
            if (k == Kind::area && l.size < 0.2f) l.size = 1;
        });
        m_model.endEdit();
    };
    auto* typeRow = new SegmentRow<Kind>(std::move(type));
    typeRow->setObjectName(QStringLiteral("type"));
    lightSection->addRow(typeRow);

    auto* colour = new ColorRow(
        {.label = QStringLiteral("Colour"),
         .srgb = {light.color.x, light.color.y, light.color.z},
         .set = [change](ColorRow::RGB c) { change([&](StudioLight& l) { l.color = float3(c[0], c[1], c[2]); }); },
         .onCommit = endEdit});
    colour->setObjectName(QStringLiteral("colour"));
    lightSection->addRow(colour);
    onRefresh([this, colour] {
        // `this->` is needed because the constructor's parameter of the same name hides the
        // method.
        const float3 c = this->light().color;
        colour->setColor({c.x, c.y, c.z});
    });

    // Range and unit are chosen once from the kind: up to 60 for a spot and 30 otherwise, in nt
    // for an area light and cd for the rest. That holds because a new kind rebuilds the row.
    auto* strength = new SliderRow({.label = QStringLiteral("Strength"),
                                    .value = light.strength,
                                    .range = {0, light.kind == Kind::spot ? 60.0f : 30.0f},
                                    .digits = 1,
                                    .unit = light.kind == Kind::area ? QStringLiteral("nt") : QStringLiteral("cd"),
                                    .set = drag([](StudioLight& l, float v) { l.strength = v; }),
                                    .onCommit = closing(endEdit)});
    strength->setObjectName(QStringLiteral("strength"));
    lightSection->addRow(strength);
    onRefresh([this, strength] { strength->setValue(this->light().strength); });

    auto* shadows = new ToggleRow(
        {.label = QStringLiteral("Casts shadows"), .on = light.castShadow, .set = [this, change](bool on) {
             change([on](StudioLight& l) { l.castShadow = on; });
             m_model.endEdit();
         }});
    shadows->setObjectName(QStringLiteral("castsShadows"));
    lightSection->addRow(shadows);
    onRefresh([this, shadows] { shadows->setOn(this->light().castShadow); });

    InspectorSection* shapeSection = addSection(QStringLiteral("Shape"), QStringLiteral("square.on.circle"));
    if (light.kind == Kind::area) {
        auto* width = new NumberRow({.label = QStringLiteral("Width"),
                                     .value = light.size,
                                     .step = 0.01f,
                                     .range = ValueRange{lightSizeRange.lower, 20},
                                     .digits = 2,
                                     .unit = QStringLiteral("m"),
                                     .set = drag([](StudioLight& l, float v) { l.size = v; }),
                                     .onCommit = closing(endEdit)});
        width->setObjectName(QStringLiteral("width"));
        shapeSection->addRow(width);
        // Height is not stored; it is size times aspect. With a width of 2, a height of 1 is
        // stored as aspect 0.5. Changing the width to 4 keeps that aspect, so the height shown
        // becomes 2. The divisor is held at the lower size limit, so a smaller size cannot blow up
        // the aspect.
        auto* height = new NumberRow(
            {.label = QStringLiteral("Height"),
             .value = light.size * light.aspect,
             .step = 0.01f,
             .range = ValueRange{lightSizeRange.lower, 20},
             .digits = 2,
             .unit = QStringLiteral("m"),
             .set = drag([](StudioLight& l, float v) { l.aspect = v / std::max(l.size, lightSizeRange.lower); }),
             .onCommit = closing(endEdit)});
        height->setObjectName(QStringLiteral("height"));
        shapeSection->addRow(height);
        // One reader for both fields, since a new width also moves the height.
        onRefresh([this, width, height] {
            const StudioLight l = this->light();
            width->setValue(l.size);
            height->setValue(l.size * l.aspect);
        });
    } else {
        auto* size = new SliderRow({.label = QStringLiteral("Size"),
                                    .value = light.size,
                                    .range = {0, 1},
                                    .digits = 2,
                                    .unit = QStringLiteral("m"),
                                    .set = drag([](StudioLight& l, float v) { l.size = v; }),
                                    .onCommit = closing(endEdit)});
        size->setObjectName(QStringLiteral("size"));
        shapeSection->addRow(size);
        onRefresh([this, size] { size->setValue(this->light().size); });
        shapeSection->addRow(hintText(QStringLiteral("A bigger light gives softer shadows.")));
    }
    if (light.kind == Kind::spot) {
        auto* cone = new SliderRow({.label = QStringLiteral("Cone"),
                                    .value = light.coneDeg,
                                    .range = {5, 80},
                                    .digits = 0,
                                    .unit = QStringLiteral("°"),
                                    .set = drag([](StudioLight& l, float v) { l.coneDeg = v; }),
                                    .onCommit = closing(endEdit)});
        cone->setObjectName(QStringLiteral("cone"));
        shapeSection->addRow(cone);
        auto* softness = new SliderRow({.label = QStringLiteral("Edge softness"),
                                        .value = light.softness,
                                        .range = {0, 1},
                                        .digits = 2,
                                        .set = drag([](StudioLight& l, float v) { l.softness = v; }),
                                        .onCommit = closing(endEdit)});
        softness->setObjectName(QStringLiteral("edgeSoftness"));
        shapeSection->addRow(softness);
        onRefresh([this, cone, softness] {
            cone->setValue(this->light().coneDeg);
            softness->setValue(this->light().softness);
        });
    }

    InspectorSection* transform = addSection(QStringLiteral("Transform"), QStringLiteral("move.3d"));
    // The setter is passed plain, without drag(), because addPositionRow does the tracking and
    // closing itself. The height is clamped again in the setter, so a y of 0 would be stored as
    // 0.05 even if the row let it through.
    addPositionRow(
        transform, ValueRange{0.05f, 100},
        [change](float3 p) {
            change([&](StudioLight& l) { l.position = float3(p.x, std::clamp(p.y, 0.05f, 100.0f), p.z); });
        },
        endEdit, [this] { return this->light().position; });
    // A point light gets no aim rows. For the others the tilt stops at 89 degrees either way, one
    // short of a right angle, while the turn is given no range.
    if (light.kind != Kind::point) {
        auto* turn = new NumberRow({.label = QStringLiteral("Aim turn"),
                                    .value = light.aimTurn,
                                    .step = 1,
                                    .digits = 1,
                                    .unit = QStringLiteral("°"),
                                    .set = drag([](StudioLight& l, float v) { l.aimTurn = v; }),
                                    .onCommit = closing(endEdit)});
        turn->setObjectName(QStringLiteral("aimTurn"));
        transform->addRow(turn);
        auto* tilt = new NumberRow({.label = QStringLiteral("Aim tilt"),
                                    .value = light.aimTilt,
                                    .step = 1,
                                    .range = ValueRange{-89, 89},
                                    .digits = 1,
                                    .unit = QStringLiteral("°"),
                                    .set = drag([](StudioLight& l, float v) { l.aimTilt = v; }),
                                    .onCommit = closing(endEdit)});
        tilt->setObjectName(QStringLiteral("aimTilt"));
        transform->addRow(tilt);
        onRefresh([this, turn, tilt] {
            turn->setValue(this->light().aimTurn);
            tilt->setValue(this->light().aimTilt);
        });
        QPushButton* aim = actionButton(QStringLiteral("Aim at products"), "aimAtProducts");
        connect(aim, &QPushButton::clicked, this, [this] { m_model.aimSelectedLight(); });
        transform->addRow(new ActionRow({aim}));
    }

    addDuplicateAndDelete(addSection(QStringLiteral("Actions"), QStringLiteral("ellipsis.circle")),
                          QStringLiteral("Duplicate Ctrl+D"));
}

} // namespace kestrava
