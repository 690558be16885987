#include "ConfiguredRecords.h"

#include "documents/SceneFileError.h"

#include "configurator/KestravaConfig.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace kestrava::SceneDocument {

QString configuratorText(const ConfiguredState& state, bool compact) {
    const ConfigRef config = kestravaConfig(state);
    if (!config)
        throw SceneFileError(QStringLiteral("%1: its configurator cannot be saved.")
                                 .arg(state.config ? state.config->title() : QStringLiteral("A product")));
    if (compact) return config->configuratorId();
    // nlohmann::json keeps members in a sorted map: the text depends only on the document's content.
    const QByteArray parsed = QJsonDocument(config->raw()).toJson(QJsonDocument::Compact);
    const nlohmann::json document = nlohmann::json::parse(parsed.constBegin(), parsed.constEnd());
    return QString::fromStdString(document.dump());
}

} // namespace kestrava::SceneDocument
