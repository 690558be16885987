#include "studio/LightLook.h"

#include <algorithm>

namespace kestrava {

namespace {

QList<StudioLight> softboxPair(float3 c, float r) {
    StudioLight key = StudioLight::make(StudioLight::Kind::area, c, r);
    key.size = std::max(2 * r, 1.0f);
    key.strength = 6;
    StudioLight fill = key;
    fill.id = QUuid::createUuid();
    // The other side of the products, further out sideways and lower.
    fill.position = {c.x - 1.2f * (key.position.x - c.x), c.y + 0.8f * (key.position.y - c.y), key.position.z};
    fill.aimAt({c.x, c.y + 0.3f, c.z});
    fill.strength = 2.5f;
    return {key, fill};
}

QList<StudioLight> warmLamp(float3 c, float r) {
    StudioLight lamp = StudioLight::make(StudioLight::Kind::point, c, r);
    lamp.color = {1, 0.8f, 0.6f};
    lamp.size = 0.25f;
    lamp.strength = 6;
    return {lamp};
}

QList<StudioLight> noLights(float3, float) { return {}; }

} // namespace

const QList<LightLook>& LightLook::all() {
    static const QList<LightLook> looks{
        {"Studio softbox",
         "Soft key and fill, no sun",
         "studio_small_09.hdr",
         0.6f,
         0,
         135,
         40,
         {1, 1, 1},
         softboxPair},
        {"Golden hour",
         "Low warm sun, long shadows",
         "kloofendal_48d_partly_cloudy_puresky.hdr",
         0.6f,
         3.0f,
         250,
         12,
         {1, 0.78f, 0.55f},
         noLights},
        {"Bright noon",
         "High sun, crisp shadows",
         "kloofendal_48d_partly_cloudy_puresky.hdr",
         1.1f,
         3.5f,
         150,
         68,
         {1, 0.98f, 0.94f},
         noLights},
        {"Overcast",
         "No sun, soft light all round",
         "kloofendal_48d_partly_cloudy_puresky.hdr",
         1.6f,
         0,
         135,
         40,
         {1, 1, 1},
         noLights},
        {"Warm interior",
         "Photo studio sky, warm lamp",
         "brown_photostudio_02.hdr",
         0.8f,
         0,
         135,
         40,
         {1, 1, 1},
         warmLamp},
    };
    return looks;
}

} // namespace kestrava
