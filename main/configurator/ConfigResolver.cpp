#include "configurator/ConfigResolver.h"

#include "configurator/PartSwaps.h"
#include "studio/Conversions.h"

#include "JsonValues.h"
#include "LogicObjects.h"

#include <QJsonArray>

namespace kestrava::ConfigResolver {

namespace {

// Reads either an array of exactly three numbers or an object with x, y and z. One missing
// component makes the whole vector empty; nothing is filled in with zero.
std::optional<float3> vec(const QJsonValue& value) {
    std::optional<float> c[3];
    if (value.isArray()) {
        const QJsonArray a = value.toArray();
        if (a.size() != 3) return std::nullopt;
        for (int i = 0; i < 3; ++i) c[i] = json::number(a[i]);
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        c[0] = json::number(o.value(QLatin1String("x")));
        c[1] = json::number(o.value(QLatin1String("y")));
        c[2] = json::number(o.value(QLatin1String("z")));
    }
    if (!c[0] || !c[1] || !c[2]) return std::nullopt;
    return float3(*c[0], *c[1], *c[2]);
}

// The three parts are read independently, so a transform that gives only a position leaves
// rotation and scale empty.
NodeTRS trs(const QJsonObject& object) {
    return {vec(object.value(QLatin1String("position"))), vec(object.value(QLatin1String("rotation"))),
            vec(object.value(QLatin1String("scale")))};
}

// "#abc", "aabbcc", " #3366CC\t": three or six hexadecimal digits, sRGB, to linear RGB.
std::optional<float3> hexToLinear(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    QString text = value.toString();
    // Only spaces and tabs are trimmed. A trailing line break stays and makes the text fail the
    // checks below.
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!text.isEmpty() && blank(text.front())) text.remove(0, 1);
    while (!text.isEmpty() && blank(text.back())) text.chop(1);
    if (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
    // Doubles each digit of the short form, so "abc" becomes "aabbcc"; any other length but six is
    // then refused.
    if (text.size() == 3) text = QString(text[0]) + text[0] + text[1] + text[1] + text[2] + text[2];
    if (text.size() != 6) return std::nullopt;
    for (QChar c : text)
        if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c)) return std::nullopt;
    const uint rgb = text.toUInt(nullptr, 16);
    // Red sits in the top byte: 3366CC gives 51, 102 and 204, that is 0.2, 0.4 and 0.8 before the
    // conversion to linear.
    const auto channel = [&](int shift) { return float((rgb >> shift) & 0xFF) / 255.0f; };
    return srgbToLinear(channel(16), channel(8), channel(0));
}

// The key "uvTiling" wins by being present, even when its value is no object; "uv_tile" is read
// only when the other key is absent. Both x and y are required.
std::optional<float2> tiling(const QJsonObject& materials) {
    const QJsonObject t = (materials.contains(QLatin1String("uvTiling")) ? materials.value(QLatin1String("uvTiling"))
                                                                         : materials.value(QLatin1String("uv_tile")))
                              .toObject();
    const std::optional<float> x = json::number(t.value(QLatin1String("x"))),
                               y = json::number(t.value(QLatin1String("y")));
    if (!x || !y) return std::nullopt;
    return float2(*x, *y);
}

// Empty both when the key holds no string and when the config gives no storage URL for it, so
// callers cannot tell the two apart.
std::optional<QUrl> urlOf(const KestravaConfig& config, const QJsonObject& object, const char* key) {
    const std::optional<QString> text = json::string(object, key);
    return text ? config.storageURL(*text) : std::nullopt;
}

QJsonObject emptyVariant(const ConfigOption& option, const QJsonObject& visibility) {
    return {{QStringLiteral("id"), QStringLiteral("__empty_") + option.id},
            {QStringLiteral("model_changes"), QJsonObject{{QStringLiteral("visibility"), visibility}}}};
}

// What an option stands at while it is hidden or has nothing picked: its "emptyState", or else the
// nodes its variants show (and, for a hidden option, hide), all hidden.
std::optional<QJsonObject> emptyVisibility(const ConfigOption& option, bool withHidden) {
    const QJsonValue state = option.raw.value(QLatin1String("emptyState"));
    if (state.isObject()) {
        const QJsonObject s = state.toObject();
        // Either key is enough; the missing one is written as an empty array.
        if (s.contains(QLatin1String("show")) || s.contains(QLatin1String("hide")))
            return QJsonObject{{QStringLiteral("show"),
                                s.contains(QLatin1String("show")) ? s.value(QLatin1String("show")) : QJsonArray()},
                               {QStringLiteral("hide"),
                                s.contains(QLatin1String("hide")) ? s.value(QLatin1String("hide")) : QJsonArray()}};
        const QJsonValue visibility = json::object(s, "model_changes").value(QLatin1String("visibility"));
        if (visibility.isObject()) return visibility.toObject();
        // An "emptyState" object that yields no visibility ends the search: the variants' nodes
        // are not used as a fallback.
        return std::nullopt;
    }
    // Gathers each node name once. If one variant shows a and another shows b and hides c, the
    // result hides a and b, and c as well when withHidden is set.
    QStringList names;
    for (const ConfigVariant& v : option.variants) {
        const QJsonObject visibility = json::object(v.changes(), "visibility");
        QStringList found = json::strings(visibility.value(QLatin1String("show")));
        if (withHidden) found += json::strings(visibility.value(QLatin1String("hide")));
        for (const QString& name : found)
            if (!names.contains(name)) names.append(name);
    }
    if (names.isEmpty()) return std::nullopt;
    return QJsonObject{{QStringLiteral("hide"), QJsonArray::fromStringList(names)}};
}

// An entry with an empty variant list counts as none. The first match decides, which relies on one
// entry per option.
bool hasEntry(const PickList& picks, const QString& optionId) {
    for (const PickEntry& e : picks)
        if (e.optionId == optionId) return !e.variants.isEmpty();
    return false;
}

// Step by step as the resolution goes: picks with defaults, hidden and emptied options, then what
// the final picks do to the model.
PickList initialPicks(const KestravaConfig& config, const Picks& selections) {
    // Goes through the options, not the selections, so the list starts in config order and
    // selections for unknown options drop out.
    PickList picks;
    for (const ConfigOption& option : config.options()) {
        QList<QJsonObject> chosen;
        for (const QString& id : selections.value(option.id))
            if (const ConfigVariant* v = option.variant(id)) chosen.append(v->raw);
        // Ids without a variant were skipped above, so a single-choice option whose selected
        // variant no longer exists also falls back to its default. A multi-select option gets no
        // default and may be missing from the list.
        if (chosen.isEmpty() && !option.multiSelect)
            if (const ConfigVariant* v = option.defaultVariant()) chosen.append(v->raw);
        if (!chosen.isEmpty()) picks.append({option.id, chosen});
    }
    return picks;
}

// What the matching rules ask for, kept apart from the variants' own changes because resolve()
// ranks the two differently. A node can be in both sets; resolve() settles that too.
struct NodeRules {
    QSet<QString> hide, show;
    std::map<std::string, NodeTRS> transforms;
};

// Must be given the final picks: the rules come from the variants in the list and are also matched
// against it.
NodeRules nodeRules(const PickList& picks) {
    NodeRules rules;
    for (const PickEntry& entry : picks)
        for (const QJsonObject& variant : entry.variants)
            for (const QJsonObject& rule : logic::activeRules(variant.value(QLatin1String("conditionalLogic")))) {
                // Rules aimed at variants do not touch nodes, so they have no effect here.
                if (logic::hasString(rule, "targetType", "VARIANT") || !ruleMatches(rule, picks)) continue;
                if (logic::hasString(rule, "targetType", "NODE") || logic::hasString(rule, "targetType", "NODES")) {
                    const QStringList nodes = json::strings(rule.value(QLatin1String("targetNodes")));
                    if (logic::hasString(rule, "nodeAction", "HIDE")) rules.hide.unite({nodes.begin(), nodes.end()});
                    if (logic::hasString(rule, "nodeAction", "SHOW")) rules.show.unite({nodes.begin(), nodes.end()});
                } else if (logic::hasString(rule, "targetType", "TRANSFORM")) {
                    const QJsonObject transforms = json::object(rule, "nodeTransforms");
                    // A later rule replaces a node's whole transform; parts are not merged, so a
                    // position from an earlier rule is lost when a later one gives only a scale.
                    for (auto it = transforms.begin(); it != transforms.end(); ++it)
                        if (it.value().isObject())
                            rules.transforms[it.key().toStdString()] = trs(it.value().toObject());
                }
            }
    return rules;
}

std::vector<std::string> stdStrings(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

// Turns each change into at most one fabric action and appends it to the result together with its
// URLs.
void addMaterialChanges(ResolvedConfiguration& result, const KestravaConfig& config,
                        const QList<QJsonObject>& changes) {
    struct Kept {
        FabricAction action;
        ResolvedConfiguration::FabricURLs urls;
    };
    QList<Kept> kept;
    for (const QJsonObject& change : changes) {
        const QJsonValue mValue = change.value(QLatin1String("materials"));
        const QJsonValue fValue = change.value(QLatin1String("fabric_properties"));
        // One of the two objects is enough. The other then reads as empty, and its lookups find
        // nothing.
        if (!mValue.isObject() && !fValue.isObject()) continue;
        const QJsonObject m = mValue.toObject(), f = fValue.toObject();
        // A fabric's URL wins whenever it is a string, even one the storage rule refuses.
        ResolvedConfiguration::FabricURLs urls;
        urls.texture = f.value(QLatin1String("texture_map")).isString() ? urlOf(config, f, "texture_map")
                                                                        : urlOf(config, m, "texture");
        urls.normal = f.value(QLatin1String("normal_map")).isString() ? urlOf(config, f, "normal_map")
                                                                      : urlOf(config, m, "normalMap");
        FabricAction action;
        action.materialNames = stdStrings(json::strings(m.value(QLatin1String("materials"))));
        action.nodeNames = stdStrings(json::strings(m.value(QLatin1String("nodes"))));
        // Colours, numbers and tiling come from "materials" alone; "fabric_properties" supplies
        // only the two maps.
        action.color = hexToLinear(m.value(QLatin1String("color")));
        action.uvTiling = tiling(m);
        action.roughness = json::number(m.value(QLatin1String("roughness")));
        action.metalness = json::number(m.value(QLatin1String("metalness")));
        action.normalScale = json::number(m.value(QLatin1String("normalScale")));
        action.sheenColor = hexToLinear(m.value(QLatin1String("sheenColor")));
        action.sheenRoughness = json::number(m.value(QLatin1String("sheenRoughness")));
        // The action names its texture by the encoded URL, while the URL itself is kept beside it
        // in the same order.
        if (urls.texture) action.texture = urls.texture->toString(QUrl::FullyEncoded).toStdString();
        if (urls.normal) action.normal = urls.normal->toString(QUrl::FullyEncoded).toStdString();
        if (!action.isBlank()) kept.append({std::move(action), urls});
    }
    // Changes addressed to nodes first, so that they claim their nodes before any material change.
    for (bool nodeBased : {true, false})
        for (const Kept& k : kept)
            if (k.action.isNodeBased() == nodeBased) {
                // The two lists are filled in step, so an index into the fabrics finds the
                // matching URLs. Within each of the two passes the order of the changes is kept.
                result.overrides.fabrics.push_back(k.action);
                result.fabricURLs.append(k.urls);
            }
}

} // namespace

// Replaces an option's variants, or adds an entry where the config's order puts it. The order has
// to hold, since later entries override earlier ones in resolve().
void set(PickList& picks, const QString& optionId, const QList<QJsonObject>& variants, const KestravaConfig& config) {
    for (PickEntry& e : picks)
        if (e.optionId == optionId) {
            e.variants = variants;
            return;
        }
    // With options A, B, C and picks for A and C, setting B finds C as the first later entry and
    // inserts before it. An option the config does not know goes to the end.
    const int order = config.optionIndex(optionId);
    qsizetype at = picks.size();
    if (order >= 0)
        for (qsizetype i = 0; i < picks.size(); ++i) {
            const int other = config.optionIndex(picks[i].optionId);
            if (other < 0 || other > order) {
                at = i;
                break;
            }
        }
    picks.insert(at, {optionId, variants});
}

// The steps below depend on their order: model, hidden options, unpicked options, then everything
// read from the finished list. Without a config the result stays empty.
ResolvedConfiguration resolve(const ConfiguredState& state) {
    ResolvedConfiguration result;
    const ConfigRef document = kestravaConfig(state);
    if (!document) return result;
    const KestravaConfig& config = *document;
    const Picks& selections = state.selections;
    PickList picks = initialPicks(config, selections);

    // The model is chosen before hidden options are emptied: a hidden option can still choose it.
    std::optional<QUrl> candidate;
    // Each URL found replaces the one before, so the last pick in option order decides. A pick
    // without a usable URL leaves the earlier choice standing.
    for (const PickEntry& entry : picks)
        for (const QJsonObject& v : entry.variants)
            if (auto url = urlOf(config, json::object(v, "model_changes"), "model_url")) candidate = url;

    result.hiddenOptions = hiddenOptions(config, picks);
    // Hidden options of type Tile or Curtain are passed over and keep their picks, as do those for
    // which no empty visibility can be worked out.
    for (const ConfigOption& option : config.options()) {
        if (!result.hiddenOptions.contains(option.id) || option.type == QLatin1String("Tile") ||
            option.type == QLatin1String("Curtain"))
            continue;
        if (auto visibility = emptyVisibility(option, true))
            set(picks, option.id, {emptyVariant(option, *visibility)}, config);
    }

    // Collected after hidden options were emptied, so links from variants that were just replaced
    // no longer count.
    QSet<QString> linked;
    for (const PickEntry& entry : picks)
        for (const QJsonObject& v : entry.variants)
            for (const QString& id : json::linkedIds(v)) linked.insert(id);
    for (const ConfigOption& option : config.options()) {
        if (!option.multiSelect || (option.subConfig && !linked.contains(option.id)) || hasEntry(picks, option.id))
            continue;
        // Unlike for a hidden option, nodes that the variants merely hide are left alone here.
        if (auto visibility = emptyVisibility(option, false))
            set(picks, option.id, {emptyVariant(option, *visibility)}, config);
    }

    QList<QJsonObject> changes;
    for (const PickEntry& entry : picks) {
        QStringList& ids = result.effective[entry.optionId];
        for (const QJsonObject& v : entry.variants) {
            ids.append(ConfigOption::idString(v.value(QLatin1String("id"))));
            changes.append(json::object(v, "model_changes"));
        }
    }
    // The config's own model is used only when no pick named one.
    result.modelURL = candidate ? candidate : config.modelURL();

    const NodeRules rules = nodeRules(picks);

    QSet<QString> swapTargets;
    // A swap hides its target nodes in the main model and adds a copy of a part for every
    // instance, each with its own placement.
    for (const Swap& swap : activeSwaps(config, picks)) {
        swapTargets.unite(QSet<QString>(swap.targets.begin(), swap.targets.end()));
        for (const Swap::Model& model : swap.models)
            for (const Swap::Instance& instance : model.instances) {
                ResolvedConfiguration::PartCopy copy{model.url, placement(instance.transform), {}};
                // Within a copy, show beats hide: a node named in both stays visible.
                for (const QString& name : instance.hide - instance.show) copy.hidden.insert(name.toStdString());
                result.partCopies.append(std::move(copy));
            }
    }

    // A variant's show beats a variant's hide and a swap; a HIDE rule beats a variant's show; a SHOW
    // rule beats everything.
    QSet<QString> hide, show;
    for (const QJsonObject& change : changes) {
        const QJsonObject visibility = json::object(change, "visibility");
        for (const QString& name : json::strings(visibility.value(QLatin1String("hide")))) hide.insert(name);
        for (const QString& name : json::strings(visibility.value(QLatin1String("show")))) show.insert(name);
    }
    // The SHOW step must come last. A node shown by a variant and named by a HIDE rule moves from
    // show to hide; if a SHOW rule names it too, it moves back and stays visible.
    show -= rules.hide;
    hide += rules.hide;
    hide -= rules.show;
    show += rules.show;
    // Show is subtracted at the end, so a node that one variant hides and another shows is
    // visible, and so is a swap target that a variant shows.
    for (const QString& name : (hide | swapTargets) - show) result.overrides.hiddenNodes.insert(name.toStdString());

    // As with tiling, the first key wins by being present, even if its value is no object.
    for (const QJsonObject& change : changes) {
        const QJsonValue transforms = change.contains(QLatin1String("transforms"))
                                          ? change.value(QLatin1String("transforms"))
                                          : change.value(QLatin1String("node_transforms"));
        const QJsonObject byNode = transforms.toObject();
        // A later change replaces a node's transform as a whole, and the root transform below
        // follows the same rule.
        for (auto it = byNode.begin(); it != byNode.end(); ++it)
            if (it.value().isObject())
                result.overrides.nodeTransforms[it.key().toStdString()] = trs(it.value().toObject());
        if (change.value(QLatin1String("root_transform")).isObject())
            result.overrides.rootTransform = trs(json::object(change, "root_transform"));
    }
    // Laid over the variants' transforms, so a matching rule decides where both move the same
    // node.
    for (const auto& [node, transform] : rules.transforms) result.overrides.nodeTransforms[node] = transform;

    addMaterialChanges(result, config, changes);
    return result;
}

// Gives the picks as the resolution left them, so defaults appear as selected even when the user
// chose nothing. It runs a full resolve() on every call.
PickList selectedForUI(const ConfiguredState& state) {
    const ConfigRef config = kestravaConfig(state);
    if (!config) return {};
    const Picks effective = resolve(state).effective;
    PickList picks;
    for (const ConfigOption& option : config->options()) {
        const auto entry = effective.constFind(option.id);
        if (entry == effective.cend()) continue;
        PickEntry e{option.id, {}};
        for (const QString& id : *entry)
            if (const ConfigVariant* v = option.variant(id)) e.variants.append(v->raw);
        picks.append(std::move(e));
    }
    return picks;
}

} // namespace kestrava::ConfigResolver
