// The write behind a published field: the value is stored and its signal emitted only when it
// changes. Private to the studio's sources.
#pragma once

#include <QObject>

namespace kestrava {

template <typename Owner, typename T, typename Signal>
bool store(Owner* owner, T& field, const T& value, Signal changed) {
    if (field == value) return false;
    field = value;
    Q_EMIT(owner->*changed)();
    return true;
}

} // namespace kestrava
