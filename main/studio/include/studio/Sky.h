// A named equirectangular HDR environment; two skies are the same sky when name and path agree.
#pragma once

#include <QString>

namespace kestrava {

struct Sky {
    QString name;
    QString path;

    bool operator==(const Sky&) const = default;
};

} // namespace kestrava
