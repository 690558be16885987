/*
 * Builds the inspector page for one product and keeps it in step with the model. The constructor
 * creates the rows once; edits go to the model by the product's id, and callbacks registered with
 * onRefresh read the current values back through item(). Which rows exist depends on the facts
 * that shape() joins into one string, so a new condition for showing a row belongs in both places.
 * Materials come from the model's current selection, not from the index, so the index passed in
 * has to be that of the selected product.
 */
#include "ProductPage.h"

#include "ConfigurationSection.h"
#include "MaterialSections.h"

#include "studio/Ranges.h"
#include "uikit/ActionRow.h"
#include "uikit/ChoiceRow.h"
#include "uikit/NumberRow.h"
#include "uikit/VectorRow.h"

#include <QLabel>

#include <algorithm>

namespace kestrava {

namespace {

// The selected material when the product's list holds it, with its display name.
std::optional<StudioModel::MaterialEntry> editedMaterial(const StudioModel& model) {
    // A selection that is not in the product's list counts as none. The constructor and shape()
    // both ask here, so they agree on whether the editor is shown.
    const std::optional<int> selected = model.selectedMaterial();
    if (!selected) return std::nullopt;
    for (const StudioModel::MaterialEntry& entry : model.selectedMaterials())
        if (entry.index == *selected) return entry;
    return std::nullopt;
}

} // namespace

QString ProductPage::sizeText(const SceneItem& item) {
    // The extent of the model's own bounds times the scale: bounds from -0.5 to 0.5 at scale 1.5
    // give 1.50 m. The turn about Y is not counted, so the figures stay the same as the product
    // rotates.
    const float3 size = (item.info.boundsMax - item.info.boundsMin) * item.scale;
    return QString::asprintf("%.2f × %.2f × %.2f m (W × H × D)", double(size.x), double(size.y), double(size.z));
}

QString ProductPage::shape(const StudioModel& model, int index) {
    const SceneItem& item = model.items()[index];
    // Position, rotation, scale and name are not added here, because the refresh callbacks update
    // them in existing rows.
    QStringList parts{QStringLiteral("product"), item.id.toString(), QString::number(index)};
    if (item.configured)
        parts << QStringLiteral("configured") << ConfigurationSection::shape(item);
    else
        parts << QStringLiteral("variants") << item.info.variants;
    parts << QStringLiteral("materials");
    for (const StudioModel::MaterialEntry& entry : model.selectedMaterials())
        parts << QString::number(entry.index) << entry.name;
    if (const std::optional<StudioModel::MaterialEntry> chosen = editedMaterial(model))
        parts << QStringLiteral("editor") << MaterialSections::shape(model, index, chosen->index);
    // The control character keeps neighbouring parts apart: the variants "a" and "b" cannot read
    // the same as one variant "a b", as they could with a space.
    return parts.join(u'\x1f');
}

// Looks the product up by id, so a change of order in the list does not matter. The stored index
// is only the fallback and must still lie within the list. Refresh callbacks call this anew each
// time rather than keep the reference.
const SceneItem& ProductPage::item() const {
    const QList<SceneItem>& items = m_model.items();
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const SceneItem& i) { return i.id == m_id; });
    return it != items.cend() ? *it : items[m_index];
}

ProductPage::ProductPage(StudioModel& model, const InspectorServices& services, int index, QWidget* parent)
    : InspectorPage(model, QStringLiteral("productPage"), parent), m_id(model.items()[index].id), m_index(index) {
    const SceneItem& first = item();
    const bool configured = first.configured.has_value();
    InspectorHeader* header =
        addHeader(configured ? QStringLiteral("slider.horizontal.3") : QStringLiteral("cube"), first.name(),
                  configured ? QStringLiteral("Configured") : QStringLiteral("Product"), sizeText(first));
    // The "Configured" or "Product" label is not refreshed, since shape() differs between the two
    // cases.
    onRefresh([this, header] {
        header->setTitle(item().name());
        header->setDetail(sizeText(item()));
    });

    // Transform: every change of a drag moves the product live; the end of the drag is one step.
    const auto commit = [this] { m_model.endEdit(); };
    InspectorSection* transform = addSection(QStringLiteral("Transform"), QStringLiteral("move.3d"));
    addPositionRow(
        transform, ValueRange{0, 100},
        [this](float3 p) {
            // The lift is held at or above the floor here, whatever the row sends: y = -0.3 is
            // stored as 0, while x and z pass unchanged.
            m_model.edit(m_id, [&](SceneItem& i) { i.position = float3(p.x, std::max(p.y, 0.0f), p.z); });
        },
        commit, [this] { return item().position; });

    // A product has a single angle, shown as the middle component. X and Z are disabled and always
    // set to 0, and only v[1] is written back.
    auto* rotation = new VectorRow(
        {.label = QStringLiteral("Rotation"),
         .value = {0, first.rotation, 0},
         .step = 1,
         .digits = 1,
         .enabled = {false, true, false},
         .set = tracked<VectorRow::Vector>(
             [this](VectorRow::Vector v) { m_model.edit(m_id, [&](SceneItem& i) { i.rotation = v[1]; }); }, commit),
         .onCommit = closing(commit)});
    rotation->setObjectName(QStringLiteral("rotation"));
    transform->addRow(rotation);
    onRefresh([this, rotation] { rotation->setValue({0, item().rotation, 0}); });

    auto* scale = new NumberRow(
        {.label = QStringLiteral("Scale"),
         .value = first.scale,
         .step = 0.01f,
         .range = ValueRange{scaleRange.lower, scaleRange.upper},
         .digits = 3,
         .unit = QStringLiteral("×"),
         .set = tracked<float>([this](float v) { m_model.edit(m_id, [&](SceneItem& i) { i.scale = v; }); }, commit),
         .onCommit = closing(commit)});
    scale->setObjectName(QStringLiteral("scale"));
    transform->addRow(scale);
    onRefresh([this, scale] { scale->setValue(item().scale); });

    QPushButton* drop = actionButton(QStringLiteral("Drop to floor"), "dropToFloor");
    QPushButton* resetTurn = actionButton(QStringLiteral("Reset turn"), "resetTurn");
    QPushButton* frame = actionButton(QStringLiteral("Frame (F)"), "frame");
    // Unlike the edits by m_id, this call and frameProduct() name no product, so they leave the
    // choice of target to the model.
    connect(drop, &QPushButton::clicked, this, [this] { m_model.dropToFloor(); });
    connect(resetTurn, &QPushButton::clicked, this, [this] {
        m_model.edit(m_id, [](SceneItem& i) { i.rotation = 0; });
        // A click has no end of drag to close the edit, so it is closed at once.
        m_model.endEdit();
    });
    connect(frame, &QPushButton::clicked, this, [this] { m_model.frameProduct(); });
    transform->addRow(new ActionRow({drop, resetTurn, frame}));
    onRefresh([this, drop, resetTurn] {
        // Exact comparison with zero is enough: the position row clamps to exactly 0 and "Reset
        // turn" writes exactly 0.
        drop->setEnabled(item().position.y != 0);
        resetTurn->setEnabled(item().rotation != 0);
    });
    transform->addRow(hintText(
        QStringLiteral("Y is the lift above the floor. Products stay upright: only the turn about Y can change."), 2));

    // Options: the configurator's, else the model's own variants.
    if (configured) {
        // A configuration takes precedence: a configured product gets no "Variant" section even if
        // its model has variants, and shape() makes the same choice.
        addBlock(new ConfigurationSection(this, model, services, m_id));
    } else if (!first.info.variants.isEmpty()) {
        InspectorSection* variant = addSection(QStringLiteral("Variant"), QStringLiteral("square.stack.3d.up"));
        ChoiceParams<QString> look{.label = QStringLiteral("Look"), .value = first.variant.value_or(QString())};
        // The empty string stands for "no variant chosen" in this row. It becomes nullopt on the
        // way to the model, and nullopt becomes the empty string again on refresh.
        look.options.emplace_back(QString(), QStringLiteral("Default"));
        for (const QString& name : first.info.variants) look.options.emplace_back(name, name);
        look.set = [this](const QString& name) {
            m_model.chooseVariant(name.isEmpty() ? std::nullopt : std::optional<QString>(name));
        };
        auto* row = new ChoiceRow<QString>(std::move(look));
        row->setObjectName(QStringLiteral("variant"));
        variant->addRow(row);
        onRefresh([this, row] { row->setValue(item().variant.value_or(QString())); });
        variant->addRow(hintText(QStringLiteral("Changing the variant reloads the scene (about a second).")));
    }

    InspectorSection* materials = addSection(QStringLiteral("Materials"), QStringLiteral("circle.lefthalf.filled"));
    materials->addRow(hintText(QStringLiteral("Click one, or Alt-click a part in the view.")));
    for (const StudioModel::MaterialEntry& entry : model.selectedMaterials()) {
        const int material = entry.index;
        auto* row = new MaterialListRow(model, index, material, entry.name, [this, material] {
            // Clicking the chosen row clears the selection: with material 2 chosen, a click on row
            // 2 leaves none and a click on row 3 chooses 3. With nothing chosen the comparison is
            // false, so the click selects.
            if (m_model.selectedMaterial() == material)
                m_model.setSelectedMaterial(std::nullopt);
            else
                m_model.setSelectedMaterial(material);
        });
        materials->addRow(row);
        onRefresh([this, row, material] {
            row->setEdited(item().materials.contains(material));
            // The highlight is read from the model and not set by the click, so a selection made
            // elsewhere shows here too.
            row->setSelected(m_model.selectedMaterial() == material);
            row->update(); // the swatch follows the colour
        });
    }
    if (const std::optional<StudioModel::MaterialEntry> chosen = editedMaterial(model)) {
        addBlock(new MaterialSections(model, services, index, chosen->index, chosen->name, this));
    }

    addDuplicateAndDelete(addSection(QStringLiteral("Actions"), QStringLiteral("ellipsis.circle")),
                          QStringLiteral("Duplicate Ctrl+D"));
}

} // namespace kestrava
