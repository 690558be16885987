/*
 * Builds the in-memory form of a configurator document: options that hold variants, with ids
 * brought to text and asset URLs passed through the storage rule. The KestravaConfig constructor
 * does the parsing, indexes the options by id, and then refuses sub-configurations that link in a
 * circle, so whoever follows those links comes to an end. Most gaps are filled with defaults, but
 * an unusable "configs" list throws. The raw JSON stays beside the parsed fields and serves later
 * questions, such as whether an option affects the model.
 */
#include "configurator/KestravaConfig.h"

#include "JsonValues.h"

#include "kestrava/core/LibraryError.h"

#include <QJsonArray>
#include <QLocale>
#include <QSet>

#include <cmath>

namespace kestrava {

// Only the two hosts are copied, so the rule does not depend on how long the endpoints object
// lives.
StorageRule::StorageRule(const net::Endpoints& endpoints) {
    m_hosts.storageHost = endpoints.storageHost;
    m_hosts.storageDownloadHost = endpoints.storageDownloadHost;
}

std::optional<QUrl> StorageRule::operator()(const QString& text) const {
    QUrl url(text, QUrl::StrictMode);
    // Strict parsing refuses characters such as a space, so the text is escaped and parsed again:
    // "oak wood.png" becomes "oak%20wood.png".
    if (!url.isValid()) {
        // The characters a URL query allows stay as they are; everything else is escaped once.
        const QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral("!$&'()*+,-./:;=?@_~"));
        url = QUrl(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    // Checked on the final URL, so text that had to be escaped meets the same host rule as text
    // that parsed at once.
    if (!net::isStorageURL(m_hosts, url)) return std::nullopt;
    return url;
}

ConfigVariant::ConfigVariant(const QJsonObject& object, const StorageRule& storage) : raw(object) {
    id = ConfigOption::idString(object.value(QLatin1String("id")));
    // An empty title counts as present; only a missing or non-text one falls back to the fabric's
    // title and then to "Variant".
    title =
        json::string(object, "title").value_or(json::string(object, "fabricTitle").value_or(QStringLiteral("Variant")));
    // The fabric's thumbnail comes first whenever it is a string, even one the storage rule refuses.
    std::optional<QString> text = json::string(json::object(changes(), "fabric_properties"), "thumbnail");
    if (!text) text = json::string(object, "thumbnail");
    if (text) thumbnail = storage(*text);
}

QJsonObject ConfigVariant::changes() const { return json::object(raw, "model_changes"); }

ConfigOption::ConfigOption(const QJsonObject& object, const StorageRule& storage) : raw(object) {
    id = idString(object.value(QLatin1String("id")));
    title = json::string(object, "title").value_or(QStringLiteral("Option"));
    type = json::string(object, "type").value_or(QString());
    // A single element that is not an object makes the whole list absent, which leaves the option
    // without variants.
    if (auto list = json::objectArray(object.value(QLatin1String("variants"))))
        for (const QJsonObject& v : *list) variants.append(ConfigVariant(v, storage));
    defaultVariantId = optionalId(object.value(QLatin1String("defaultVariant")));
    multiSelect = json::boolean(object.value(QLatin1String("multiSelect"))).value_or(false);
    subConfig = json::boolean(object.value(QLatin1String("subConfig"))).value_or(false);
}

// The first variant of that id wins. The pointer leads into this option's own list and is good
// only as long as that list.
const ConfigVariant* ConfigOption::variant(const QString& wanted) const {
    for (const ConfigVariant& v : variants)
        if (v.id == wanted) return &v;
    return nullptr;
}

// The explicit default comes first, then the favourite for the two metaData input kinds, then the
// first variant. A default that names no variant gives null and does not fall back: with variants
// a and b, no default gives a, but a default of c gives null.
const ConfigVariant* ConfigOption::defaultVariant() const {
    std::optional<QString> target = defaultVariantId;
    if (!target && type == QLatin1String("metaData")) {
        const std::optional<QString> ui = json::string(raw, "ui_type");
        if (ui == QLatin1String("inputBox") || ui == QLatin1String("slider"))
            target = optionalId(raw.value(QLatin1String("favouriteVariant")));
    }
    if (!target && !variants.isEmpty()) target = variants.first().id;
    return target ? variant(*target) : nullptr;
}

// One variant with a real change is enough. A change to "physical_size" alone does not count, nor
// does an empty value, while linking a sub-configuration does.
bool ConfigOption::affectsModel() const {
    for (const ConfigVariant& v : variants) {
        const QJsonObject changes = v.changes();
        for (auto it = changes.begin(); it != changes.end(); ++it)
            if (it.key() != QLatin1String("physical_size") && !isEmptyValue(it.value())) return true;
        const QJsonValue linked = v.raw.value(QLatin1String("linkedSubConfigs"));
        if (linked.isArray() && !linked.toArray().isEmpty()) return true;
    }
    return false;
}

QString ConfigOption::idString(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (!value.isDouble()) return QString();
    const double d = value.toDouble();
    // Whole numbers read as integers ("12", not "12.0"); others as their shortest decimal text.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return QString::number(qint64(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// Null, booleans, arrays, objects and empty text all count as no id.
std::optional<QString> ConfigOption::optionalId(const QJsonValue& value) {
    QString id = idString(value);
    if (id.isEmpty()) return std::nullopt;
    return id;
}

// Zero and false count as empty along with null and empty text, arrays and objects. The test does
// not look inside: an object whose members are all empty is itself not empty.
bool ConfigOption::isEmptyValue(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Array:
        return value.toArray().isEmpty();
    case QJsonValue::Object:
        return value.toObject().isEmpty();
    case QJsonValue::String:
        return value.toString().isEmpty();
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double:
        return value.toDouble() == 0;
    }
    return false;
}

namespace {

// Whether following the sub-configuration options that variants link ever comes back to an option
// it has passed. Walked without recursion, so a long chain cannot exhaust the stack.
bool linksInACircle(const KestravaConfig& config) {
    const QList<ConfigOption>& options = config.options();
    // Ids are turned into positions once. A link to an unknown option, or to one that is not a
    // sub-configuration, is left out and cannot close a circle.
    QList<QList<int>> links(options.size());
    for (int i = 0; i < options.size(); ++i)
        for (const ConfigVariant& v : options[i].variants)
            for (const QString& id : json::linkedIds(v.raw)) {
                const int target = config.optionIndex(id);
                if (target >= 0 && options[target].subConfig) links[i].append(target);
            }
    // An open option lies on the path being walked, a done one has had all its links followed.
    // With links 0 to 1, 1 to 2 and 2 to 0, the walk meets 0 while it is open, which is a circle.
    // Two options that both link to 2 only meet it as done, which is fine.
    enum Mark { unseen, open, done };
    QList<Mark> marks(options.size(), unseen);
    for (int start = 0; start < options.size(); ++start) {
        if (marks[start] != unseen) continue;
        QList<std::pair<int, int>> stack{{start, 0}}; // option, next link to follow
        marks[start] = open;
        while (!stack.isEmpty()) {
            auto& [option, next] = stack.last();
            if (next == links[option].size()) {
                marks[option] = done;
                stack.removeLast();
                continue;
            }
            // The position moves on before the append below, which may relocate the stack and
            // leave option and next dangling; neither is used after it.
            const int target = links[option][next++];
            if (marks[target] == open) return true;
            if (marks[target] == unseen) {
                marks[target] = open;
                stack.append({target, 0});
            }
        }
    }
    return false;
}

} // namespace

KestravaConfig::KestravaConfig(const QJsonObject& document, const net::Endpoints& endpoints)
    : m_raw(document), m_storage(endpoints) {
    m_configuratorId = json::string(document, "configuratorId").value_or(QString());
    m_title = json::string(document, "productTitle").value_or(QStringLiteral("Configured product"));
    if (auto text = json::string(document, "modelUrl")) m_modelURL = m_storage(*text);
    const std::optional<QList<QJsonObject>> configs = json::objectArray(document.value(QLatin1String("configs")));
    // An empty array passes and gives a config without options; only a missing or malformed one is
    // refused.
    if (!configs) throw LibraryError("This configurator has no options.");
    for (const QJsonObject& o : *configs) m_options.append(ConfigOption(o, m_storage));
    // The first option of an id is the one every lookup finds.
    for (int i = int(m_options.size()) - 1; i >= 0; --i) m_optionIndex.insert(m_options[i].id, i);
    // Has to come last, because the check reads the finished options and finds link targets
    // through optionIndex.
    if (linksInACircle(*this))
        throw LibraryError("This configurator's sub-configurations link to each other in a circle.");
}

// Null when the state holds no config or one of another type, so callers must test the result.
ConfigRef kestravaConfig(const ConfiguredState& state) {
    return std::dynamic_pointer_cast<const KestravaConfig>(state.config);
}

// Gives -1 for an unknown id. An id used at positions 0 and 3 gives 0, because the index is filled
// from the back and each insert replaces the one before.
int KestravaConfig::optionIndex(const QString& id) const { return m_optionIndex.value(id, -1); }

} // namespace kestrava
