#include "ConfiguredRecords.h"

#include "documents/SceneFileError.h"

#include "configurator/KestravaConfig.h"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

#include <cctype>

namespace kestrava::SceneDocument {

namespace {

bool surrogateEscape(const QByteArray& text, qsizetype at) {
    if (at + 6 > text.size() || text[at + 1] != 'u' || (text[at + 2] != 'd' && text[at + 2] != 'D')) return false;
    const char third = char(std::tolower(static_cast<unsigned char>(text[at + 3])));
    return third >= '8' && third <= 'f' && (third <= '9' || third >= 'a');
}

// Qt keeps a text with half of a surrogate pair (a document downloaded as "\ud800") and writes it
// back as that escape, which is no character and which a strict reader refuses: each such escape
// becomes the replacement character. Qt writes whole pairs as UTF-8, never as escapes.
QByteArray withoutLoneSurrogates(QByteArray text) {
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') continue;
        if (surrogateEscape(text, at)) text.replace(at + 2, 4, "fffd");
        ++at; // past the escaped character, so "\\" never starts another escape
    }
    return text;
}

} // namespace

QString configuratorText(const ConfiguredState& state, bool compact) {
    const ConfigRef config = kestravaConfig(state);
    if (!config)
        throw SceneFileError(QStringLiteral("%1: its configurator cannot be saved.")
                                 .arg(state.config ? state.config->title() : QStringLiteral("A product")));
    if (compact) return config->configuratorId();
    // nlohmann::json keeps members in a sorted map: the text depends only on the document's content.
    const QByteArray parsed = withoutLoneSurrogates(QJsonDocument(config->raw()).toJson(QJsonDocument::Compact));
    const nlohmann::json document = nlohmann::json::parse(parsed.constBegin(), parsed.constEnd());
    return QString::fromStdString(document.dump());
}

} // namespace kestrava::SceneDocument
