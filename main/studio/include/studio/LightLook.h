// The built-in lighting presets: a sky, a sun and an arrangement of added lights in one step.
#pragma once

#include "kestrava/Math.h"
#include "studio/StudioLight.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kestrava {

struct LightLook {
    QString name;
    QString detail;
    std::optional<QString> sky; // file name of one of the bundled skies
    float skyStrength = 1;
    float sunStrength = 0;
    float sunAzimuth = 135;
    float sunElevation = 40;
    float3 sunColor{1, 1, 1};
    // The lights that replace the added ones, placed around the products' centre and radius.
    std::function<QList<StudioLight>(float3 centre, float radius)> lights;

    // "Studio softbox", "Golden hour", "Bright noon", "Overcast", "Warm interior".
    static const QList<LightLook>& all();
};

} // namespace kestrava
