/*
 * Builds the inspector rows for one configured product and keeps them in step with the model. The
 * constructor works out which options to show, makes a row for each, and hands the page refresh
 * callbacks that look the product up again by its id. Clicks open a variant list whose picks go
 * out through the service callbacks, so nothing here changes the state directly. The set of rows
 * is fixed at construction; shape() describes that set as a string, using the same shownOptions()
 * filter, so the two cannot disagree about which rows exist.
 */
#include "ConfigurationSection.h"

#include "configurator/Combinations.h"
#include "configurator/ConfigResolver.h"
#include "configurator/ConfigRules.h"
#include "configurator/KestravaConfig.h"

#include "uikit/ElidedLabel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrava {

namespace {

// The configurator document behind a product's state, when the configurator made it.
const KestravaConfig* configOf(const ConfiguredState& state) {
    // Null when the state holds no document or one of another kind; callers must test for it
    // before showing options.
    return dynamic_cast<const KestravaConfig*>(state.config.get());
}

// One option that gets a row, with what the row shows.
struct ShownOption {
    // Points into the document's own option list, so the document has to stay alive as long as
    // this is used.
    const ConfigOption* option;
    // Ids of the variants in effect after resolving, empty when the option has none.
    QStringList picked;
    // Copies of the variants the user may pick at present, in the document's order.
    QList<ConfigVariant> visible;
};

// Filters the document's options down to those that get a row. An option must affect the model and
// not be hidden by the resolved state; a sub-configuration must also be linked by a selected
// variant. Order follows the document. An option whose variants are all invisible still gets a
// row, with an empty list.
QList<ShownOption> shownOptions(const KestravaConfig& config, const ConfiguredState& state) {
    // Two views of the state are needed: the resolved one gives hidden options and effective
    // picks, while the selection for the UI decides links and variant visibility.
    const ResolvedConfiguration resolved = ConfigResolver::resolve(state);
    const PickList selected = ConfigResolver::selectedForUI(state);
    QSet<QString> linked;
    for (const PickEntry& entry : selected)
        for (const QJsonObject& variant : entry.variants)
            for (const char* key : {"linkedSubConfigs", "allLinkedSubConfigs"}) {
                // A variant may lack either key; anything that is not an array counts as no links.
                // Ids go through idString so that they compare equal to option ids in the lookup
                // below.
                const QJsonValue list = variant.value(QLatin1String(key));
                if (!list.isArray()) continue;
                for (const QJsonValue& id : list.toArray()) linked.insert(ConfigOption::idString(id));
            }
    QList<ShownOption> shown;
    for (const ConfigOption& option : config.options()) {
        if (!option.affectsModel() || resolved.hiddenOptions.contains(option.id)) continue;
        // Example: if a selected variant links sub-option "12", that option is shown; once no
        // selected variant lists "12", its row goes.
        if (option.subConfig && !linked.contains(option.id)) continue;
        ShownOption row{&option, resolved.effective.value(option.id), {}};
        for (const ConfigVariant& variant : option.variants)
            if (ConfigResolver::variantVisible(variant, selected)) row.visible.append(variant);
        shown.append(row);
    }
    return shown;
}

// QColor::name() gives #rrggbb without alpha, so a translucent colour would come out opaque here.
// Each later arg call fills the lowest marker left, so radius must come before padding.
QString buttonStyle(const QColor& text, const QColor& background) {
    return QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px; "
                          "padding: 0 %4px; }")
        .arg(text.name(), background.name())
        .arg(points(4))
        .arg(points(5));
}

} // namespace

// ---- Section -----------------------------------------------------------------------------------

QString ConfigurationSection::noteText(qint64 combinations) {
    // Counts of 0 and 1 both get the invitation to pick, since one combination means one image per
    // shot anyway. With 6 the text says 6 images per shot.
    if (combinations >= 2)
        return QStringLiteral("Render makes ") + QString::number(combinations) +
               QStringLiteral(" images per shot, one for each combination of the variants picked to render.");
    return QStringLiteral(
        "Pick variants to render with the Render button on an option; Render then makes one image for each "
        "combination.");
}

// Ids the option does not know are skipped, so picks of one known variant "Oak" and one unknown id
// read "Oak", and picks with no known id read "None".
QString ConfigurationSection::current(const ConfigOption& option, const QStringList& picked) {
    QStringList titles;
    for (const QString& id : picked)
        if (const ConfigVariant* v = option.variant(id)) titles.append(v->title);
    return titles.isEmpty() ? QStringLiteral("None") : titles.join(QStringLiteral(", "));
}

// Gives an empty string for a plain product and "unknown" for one whose document is of another
// kind. Picks are not part of it: they count only where they change which options or variants are
// visible.
QString ConfigurationSection::shape(const SceneItem& item) {
    if (!item.configured) return {};
    const KestravaConfig* config = configOf(*item.configured);
    if (!config) return QStringLiteral("unknown");
    QStringList parts;
    for (const ShownOption& row : shownOptions(*config, *item.configured)) {
        parts << row.option->id;
        for (const ConfigVariant& v : row.visible) parts << v.id;
        // Closes the option's group. Option A with variants a1 and a2, then B with b1, becomes A,
        // a1, a2, mark, B, b1, mark; without the mark, B could be read as another variant of A.
        parts << QStringLiteral("\x1d");
    }
    return parts.join(u'\x1e');
}

// The model is kept by reference and the product by id, so a row never holds on to a scene item
// that may move or vanish. The refresh callbacks given to the page use this section and its
// widgets, which must therefore live as long as the page keeps those callbacks.
ConfigurationSection::ConfigurationSection(InspectorPage* page, StudioModel& model, const InspectorServices& services,
                                           const QUuid& item)
    : QWidget(page), m_model(model), m_item(item) {
    setObjectName(QStringLiteral("configuration"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new InspectorSection(QStringLiteral("Configuration"), QStringLiteral("slider.horizontal.3"));
    layout->addWidget(section);

    // The product's state as stored now.
    const auto state = [this]() -> std::optional<ConfiguredState> {
        // Searches afresh on each call and returns a copy. The result is empty both when the
        // product has left the scene and when it is not configured.
        for (const SceneItem& i : m_model.items())
            if (i.id == m_item) return i.configured;
        return std::nullopt;
    };
    const std::optional<ConfiguredState> first = state();
    const KestravaConfig* config = first ? configOf(*first) : nullptr;
    if (config) {
        // Shared ownership, captured by the callbacks below, because the refresh goes on using an
        // option inside this document after the constructor returns.
        const std::shared_ptr<const ConfiguratorDocument> keep = first->config;
        for (const ShownOption& shown : shownOptions(*config, *first)) {
            const ConfigOption& option = *shown.option;
            auto* control = new QWidget;
            auto* controls = new QHBoxLayout(control);
            controls->setContentsMargins(0, 0, 0, 0);
            controls->setSpacing(points(4));
            auto* value = new QPushButton;
            value->setObjectName(QStringLiteral("optionValue"));
            value->setFixedHeight(points(20));
            value->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: %2px; }")
                                     .arg(InspectorStyle::fieldBG().name())
                                     .arg(points(4)));
            auto* valueLayout = new QHBoxLayout(value);
            valueLayout->setContentsMargins(points(6), 0, points(6), 0);
            valueLayout->setSpacing(points(4));
            auto* valueText = new ElidedLabel(current(option, shown.picked));
            valueText->setObjectName(QStringLiteral("optionCurrent"));
            valueText->setFont(InspectorStyle::font());
            // Ignoring the width hint lets a long list of titles be shortened to the space there
            // is, instead of widening the row.
            valueText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            auto* chevron = new QLabel;
            chevron->setPixmap(Icons::tinted(QStringLiteral("chevron.up.chevron.down"), 8, grey(0.91)));
            valueLayout->addWidget(valueText, 1);
            valueLayout->addWidget(chevron);

            auto* render = new QPushButton;
            render->setObjectName(QStringLiteral("optionRender"));
            render->setFixedHeight(points(20));
            render->setFont(InspectorStyle::small());
            // Options that already take several picks at once cannot be used for render picks;
            // their row keeps the button, but greyed out.
            render->setEnabled(!option.multiSelect);
            controls->addWidget(value, 1);
            controls->addWidget(render);

            auto* row = new PropertyRow(option.title, control, option.title);
            row->setObjectName(QStringLiteral("option:") + option.id);
            section->addRow(row);

            // The click handlers outlive this loop, so they take copies of the id, title and
            // variants, and below also of the service callbacks.
            const QString optionId = option.id;
            const QString optionTitle = option.title;
            const QList<ConfigVariant> visible = shown.visible;
            const bool multi = option.multiSelect;
            connect(value, &QPushButton::clicked, this,
                    [this, value, state, optionId, optionTitle, visible, multi, keep, choose = services.chooseVariants,
                     fetch = services.fetchThumbnail] {
                        // The picks are read at the moment of the click, so the list opens with
                        // the current ones ticked and not those from when the row was built.
                        const std::optional<ConfiguredState> s = state();
                        const QStringList picked =
                            s ? ConfigResolver::resolve(*s).effective.value(optionId) : QStringList();
                        // The list closes itself after a single pick; it may be gone by then already.
                        auto list = std::make_shared<QPointer<VariantList>>();
                        *list = new VariantList({.title = optionTitle,
                                                 .variants = visible,
                                                 .chosen = QSet<QString>(picked.cbegin(), picked.cend()),
                                                 .multi = multi,
                                                 .set =
                                                     [this, list, optionId, multi, choose](const QStringList& ids) {
                                                         if (choose) choose(optionId, ids, m_item);
                                                         if (!multi && *list) (*list)->close();
                                                     },
                                                 .fetchThumbnail = fetch},
                                                value);
                        (*list)->move(value->mapToGlobal(QPoint(0, value->height())));
                        (*list)->show();
                    });
            // This list starts from the stored render picks, not the effective ones, and takes
            // several variants even though the option itself takes one. Opening it leaves the
            // shown choice alone.
            connect(
                render, &QPushButton::clicked, this,
                [this, render, state, optionId, visible, setBulk = services.setBulk, fetch = services.fetchThumbnail] {
                    const std::optional<ConfiguredState> s = state();
                    const QStringList bulk = s ? s->bulk.value(optionId) : QStringList();
                    auto* list = new VariantList({.title = QStringLiteral("Render each of these"),
                                                  .variants = visible,
                                                  .chosen = QSet<QString>(bulk.cbegin(), bulk.cend()),
                                                  .multi = true,
                                                  .showAllNone = true,
                                                  .set =
                                                      [this, optionId, setBulk](const QStringList& ids) {
                                                          if (setBulk) setBulk(optionId, ids, m_item);
                                                      },
                                                  .fetchThumbnail = fetch},
                                                 render);
                    list->move(render->mapToGlobal(QPoint(0, render->height())));
                    list->show();
                });
            // Redraws both buttons from the stored state. The render button has no text until this
            // has run.
            page->onRefresh([state, valueText, render, optionId, optionTitle, &option, keep] {
                const std::optional<ConfiguredState> s = state();
                // With the product gone there is nothing to show, so the last texts stay.
                if (!s) return;
                valueText->setText(current(option, ConfigResolver::resolve(*s).effective.value(optionId)));
                const QStringList bulk = s->bulk.value(optionId);
                // No render picks gives the quiet "Render" button; three picks give "×3" on the
                // accent colour.
                if (bulk.isEmpty()) {
                    render->setText(QStringLiteral("Render"));
                    render->setToolTip(QStringLiteral("Pick variants of ") + optionTitle +
                                       QStringLiteral(" to render one image each"));
                    render->setStyleSheet(buttonStyle(grey(0.6), InspectorStyle::fieldBG()));
                } else {
                    render->setText(QStringLiteral("×") + QString::number(bulk.size()));
                    render->setToolTip(QString::number(bulk.size()) + QStringLiteral(" variants of ") + optionTitle +
                                       QStringLiteral(" will be rendered"));
                    render->setStyleSheet(buttonStyle(Qt::white, Theme::accent()));
                }
            });
        }
    }

    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("combinationNote"));
    note->setFont(InspectorStyle::small());
    note->setWordWrap(true);
    section->addRow(note);
    // The note is also added when the section has no option rows, and its text and colour are set
    // here alone.
    page->onRefresh([state, note] {
        const std::optional<ConfiguredState> s = state();
        const KestravaConfig* c = s ? configOf(*s) : nullptr;
        // Without a configurator document the count falls back to 1, which selects the invitation
        // text and the grey colour.
        const qint64 n = c ? combinationCount(*s) : 1;
        note->setText(noteText(n));
        note->setStyleSheet(QStringLiteral("color: %1; padding-top: %2px;")
                                .arg((n >= 2 ? Theme::accent() : grey(0.5)).name())
                                .arg(points(2)));
    });
}

} // namespace kestrava
