/*
 * Reads single JSON values without throwing: a value of an unexpected type gives an empty
 * optional, list or object, and the caller picks the default. Numbers written as text share one
 * parser, which ignores the locale and must use up the whole string.
 */
#include "JsonValues.h"

#include "configurator/KestravaConfig.h"

#include <QJsonArray>

#include <charconv>
#include <cmath>

namespace kestrava::json {

namespace {

// The whole text as a floating-point number: an optional sign, digits, a fraction, an exponent,
// "inf" or "nan"; no spaces around it.
std::optional<double> parseNumber(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // from_chars accepts a minus but no plus, so one plus is removed: "+2.5" reads as 2.5, while
    // "++2.5" is refused.
    if (bytes.startsWith('+')) bytes.remove(0, 1);
    if (bytes.isEmpty() || bytes.front() == '+') return std::nullopt;
    double value = 0;
    const char* end = bytes.constData() + bytes.size();
    const auto [at, error] = std::from_chars(bytes.constData(), end, value, std::chars_format::general);
    // Text left over counts as failure, so "12px" is absent rather than 12. So does a value out of
    // range, such as "1e999".
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

} // namespace

std::optional<QString> string(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

QJsonObject object(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)).toObject(); }

std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<QJsonObject> result;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isObject()) return std::nullopt;
        result.append(element.toObject());
    }
    return result;
}

QStringList strings(const QJsonValue& value) {
    QStringList result;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) return {};
        result.append(element.toString());
    }
    return result;
}

std::optional<bool> boolean(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    // Only exactly 1 and 0 stand for booleans; 2 is absent, not true.
    if (value.isDouble() && value.toDouble() == 1) return true;
    if (value.isDouble() && value.toDouble() == 0) return false;
    return std::nullopt;
}

std::optional<float> number(const QJsonValue& value) {
    if (value.isBool()) return value.toBool() ? 1.0f : 0.0f;
    if (value.isDouble()) return float(value.toDouble());
    // Text such as "inf" or "nan" passes here, while finiteNumber refuses it.
    if (value.isString())
        if (auto parsed = parseNumber(value.toString())) return float(*parsed);
    return std::nullopt;
}

std::optional<double> finiteNumber(const QJsonValue& value) {
    std::optional<double> result;
    if (value.isDouble()) result = value.toDouble();
    if (value.isString()) result = parseNumber(value.toString());
    if (result && !std::isfinite(*result)) return std::nullopt;
    return result;
}

QStringList linkedIds(const QJsonObject& variant) {
    // Both arrays go into one list with duplicates kept. Numeric ids become text, so 12 finds the
    // option "12"; an element that is neither text nor a number adds an empty id.
    QStringList ids;
    for (const char* key : {"linkedSubConfigs", "allLinkedSubConfigs"})
        for (const QJsonValue& element : variant.value(QLatin1String(key)).toArray())
            ids.append(ConfigOption::idString(element));
    return ids;
}

} // namespace kestrava::json
