// A configurator document as the maker's web service publishes it: a base model, options with
// variants that change the model, conditional logic, and sub-configurations that show while a
// picked variant links them. Parsed once into a KestravaConfig that never changes afterwards.
//
// Reading is strict about shape but never about content: a key of the wrong JSON type reads as
// missing and takes its default, a URL off the cloud storage reads as absent, an id of another type
// reads as "". Only a document without a "configs" array of objects, or one whose linked
// sub-configurations link back to themselves, is refused.
#pragma once

#include "kestrava/net/Endpoints.h"
#include "studio/ConfiguredState.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace kestrava {

// The storage rule: the text as a URL (percent-encoded once more when it does not parse), kept only
// when the cloud-storage check accepts it.
class StorageRule {
public:
    explicit StorageRule(const net::Endpoints& endpoints);
    std::optional<QUrl> operator()(const QString& text) const;

private:
    net::Endpoints m_hosts; // only the two storage hosts are filled in
};

struct ConfigVariant {
    ConfigVariant(const QJsonObject& object, const StorageRule& storage);

    QJsonObject raw;
    QString id;
    QString title;
    std::optional<QUrl> thumbnail;

    // "model_changes", or an empty object when it is missing or not an object.
    QJsonObject changes() const;
};

struct ConfigOption {
    ConfigOption(const QJsonObject& object, const StorageRule& storage);

    QJsonObject raw;
    QString id;
    QString title;
    QString type;
    QList<ConfigVariant> variants;
    std::optional<QString> defaultVariantId;
    bool multiSelect = false;
    bool subConfig = false;

    // The first variant with this id.
    const ConfigVariant* variant(const QString& id) const;
    // The default variant rule: "defaultVariant", for slider and input-box metadata options
    // "favouriteVariant", else the first variant. A default naming no variant gives none.
    const ConfigVariant* defaultVariant() const;
    // Whether any variant changes the model (the inspector lists only such options).
    bool affectsModel() const;

    // The id rule: a string as it is, a number as its decimal text, anything else "".
    static QString idString(const QJsonValue& value);
    // The same, with "" read as absent.
    static std::optional<QString> optionalId(const QJsonValue& value);
    // null, "", [], {}, false and 0 are empty.
    static bool isEmptyValue(const QJsonValue& value);
};

class KestravaConfig : public ConfiguratorDocument {
public:
    // Throws LibraryError "This configurator has no options." when "configs" is missing or not an
    // array of objects, and "This configurator's sub-configurations link to each other in a
    // circle." when following linked sub-configurations leads back to where it started.
    KestravaConfig(const QJsonObject& document, const net::Endpoints& endpoints);

    const QJsonObject& raw() const { return m_raw; }
    const QString& configuratorId() const { return m_configuratorId; }
    QString title() const override { return m_title; }
    const std::optional<QUrl>& modelURL() const { return m_modelURL; }
    const QList<ConfigOption>& options() const { return m_options; }
    // The position of an option in the document, or -1.
    int optionIndex(const QString& id) const;

    // The storage rule with this document's storage hosts.
    std::optional<QUrl> storageURL(const QString& text) const { return m_storage(text); }

private:
    QJsonObject m_raw;
    StorageRule m_storage;
    QString m_configuratorId;
    QString m_title;
    std::optional<QUrl> m_modelURL;
    QList<ConfigOption> m_options;
    QMap<QString, int> m_optionIndex; // the first option of each id
};

// Documents are shared, never copied: two parses of one text are two different configurations.
using ConfigRef = std::shared_ptr<const KestravaConfig>;

// The configurator document of a configured product's state; null when the state has none.
ConfigRef kestravaConfig(const ConfiguredState& state);

} // namespace kestrava
