// How configurator documents read their JSON values: a value of the wrong type is absent, never an
// error.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace kestrava::json {

std::optional<QString> string(const QJsonObject& object, const char* key);
// The member when it is an object, else an empty object.
QJsonObject object(const QJsonObject& object, const char* key);
// An array whose elements are all objects (one that is not is enough to refuse the whole array).
std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value);
// An array whose elements are all strings; anything else is an empty list.
QStringList strings(const QJsonValue& value);
// true and false; the numbers 1 and 0 read as true and false.
std::optional<bool> boolean(const QJsonValue& value);
// A number as a 32-bit float (true and false read as 1 and 0), or a string that reads completely
// as a floating-point number.
std::optional<float> number(const QJsonValue& value);
// The same in 64 bits, for strings and numbers only, and only when finite.
std::optional<double> finiteNumber(const QJsonValue& value);
// The ids a variant's "linkedSubConfigs" and "allLinkedSubConfigs" arrays name.
QStringList linkedIds(const QJsonObject& variant);

} // namespace kestrava::json
