// Logic objects ("configConditionalLogic" of an option, "conditionalLogic" of a variant).
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace kestrava::logic {

// The rules of a logic object that counts: an object whose "enabled" is true and whose "rules" is
// an array of rule objects. Anything else has no rules.
QList<QJsonObject> activeRules(const QJsonValue& logic);

// The logic's "mode" ("ONLY_WHEN", "UNLESS", anything else for the action mode).
QString mode(const QJsonValue& logic);

bool hasString(const QJsonObject& object, const char* key, const char* text);

} // namespace kestrava::logic
