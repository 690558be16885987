#include "studio/StudioLook.h"

#include "Store.h"
#include "studio/Conversions.h"
#include "studio/Fields.h"
#include "studio/Ranges.h"
#include "studio/RendererHost.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kestrava {

namespace {

// Built-in skies beside the default one, in the order the sky list shows them.
struct BundledSky {
    const char* name;
    const char* file;
};
constexpr BundledSky kBundledSkies[] = {
    {"Small studio", "studio_small_09.hdr"},
    {"Partly cloudy sky", "kloofendal_48d_partly_cloudy_puresky.hdr"},
    {"Brown photo studio", "brown_photostudio_02.hdr"},
};

} // namespace

float3 StudioLook::defaultFloorColor() {
    static const float3 color = linearToSrgb({0.8f, 0.8f, 0.8f});
    return color;
}

void StudioLook::fill(Settings& s, const ShotLook& l) {
    writeSettings(s, lookFields<Sky>, l);
    // Two pairs of fields each make one setting: the sun's direction, and what shows behind the
    // products (the sky may light the scene while the plain colour shows behind them).
    const float az = radians(l.sunAzimuth), el = radians(l.sunElevation);
    s.sunDirection = float3(std::sin(az) * std::cos(el), std::sin(el), std::cos(az) * std::cos(el));
    s.background = l.backdrop == Backdrop::sky && !l.skyBehind ? 1u : rendererBackground(l.backdrop);
}

StudioLook::StudioLook(const QString& skyFolder, RendererHost& host, QObject* parent) : QObject(parent), m_host(host) {
    m_floor.color = defaultFloorColor();
    const QDir folder(skyFolder.isEmpty() ? QStringLiteral(".") : skyFolder);
    m_hdrPath = folder.filePath(QStringLiteral("venice_sunset_1k.hdr"));
    m_skies.append(Sky{QStringLiteral("Venice sunset"), m_hdrPath});
    for (const BundledSky& row : kBundledSkies) {
        const QString path = folder.filePath(QString::fromUtf8(row.file));
        if (QFileInfo(path).isFile()) m_skies.append(Sky{QString::fromUtf8(row.name), path});
    }
    m_value.sky = m_skies.first();
}

template <typename T>
void StudioLook::set(T ShotLook::*field, const std::type_identity_t<T>& value) {
    react({{effectOf(lookFields<Sky>, field), write(field, value)}});
}

template <typename T>
void StudioLook::set(T FloorLook::*field, const std::type_identity_t<T>& value) {
    react({{effectOf(floorFields<QString>, field), write(field, value)}});
}

template <typename T>
bool StudioLook::write(T ShotLook::*field, const T& value) {
    // Held as a whole look holds it: an angle within its turn.
    ShotLook look = m_value;
    look.*field = value;
    return store(this, m_value.*field, held(look).*field, &StudioLook::changed);
}

template <typename T>
bool StudioLook::write(T FloorLook::*field, const T& value) {
    return store(this, m_floor.*field, value, &StudioLook::floorChanged);
}

// Each type a field written one by one has; the picks, the sky, the lights and the size, which are
// not, have none.
template void StudioLook::set(Backdrop ShotLook::*, const Backdrop&);
template void StudioLook::set(bool ShotLook::*, const bool&);
template void StudioLook::set(float ShotLook::*, const float&);
template void StudioLook::set(float3 ShotLook::*, const float3&);
template void StudioLook::set(float FloorLook::*, const float&);
template void StudioLook::set(float3 FloorLook::*, const float3&);
template void StudioLook::set(std::optional<QString> FloorLook::*, const std::optional<QString>&);

void StudioLook::setFloor(const FloorLook& floor) {
    std::vector<std::pair<LookEffect, bool>> writes;
    forEachField(floorFields<QString>, [&](const auto& field) {
        writes.emplace_back(field.effect, write(field.member, floor.*field.member));
    });
    react(writes);
}

void StudioLook::setFloorMaps(std::optional<QString> color, std::optional<QString> normal,
                              std::optional<QString> rough) {
    // Each map that changes asks for its own reload; only the last one's renderer is kept.
    set(&FloorLook::color, {1, 1, 1});
    set(&FloorLook::texture, color);
    set(&FloorLook::normalTexture, normal);
    set(&FloorLook::roughTexture, rough);
}

void StudioLook::resetFloor() {
    set(&FloorLook::texture, std::nullopt);
    set(&FloorLook::normalTexture, std::nullopt);
    set(&FloorLook::roughTexture, std::nullopt);
    set(&FloorLook::color, defaultFloorColor());
    set(&FloorLook::roughness, 0.9f);
    set(&FloorLook::tile, 1);
}

void StudioLook::react(const std::vector<std::pair<LookEffect, bool>>& writes) {
    bool light = false, catcher = false, floorLook = false, rebuild = false;
    for (const auto& [effect, changed] : writes) {
        switch (effect) {
        case LookEffect::none:
            break;
        case LookEffect::light:
            light = true;
            break;
        case LookEffect::lightWhenChanged:
            light = light || changed;
            break;
        case LookEffect::backdrop:
            catcher = catcher || changed;
            light = light || changed;
            break;
        case LookEffect::floor:
            floorLook = true;
            break;
        case LookEffect::rebuild:
            rebuild = rebuild || changed;
            break;
        case LookEffect::tile:
            // Any float inequality counts, so a NaN is always a change; tiling matters only to a
            // colour map.
            rebuild = rebuild || (changed && m_floor.texture);
            break;
        }
    }
    // The floor turns into a shadow catcher (or back) in place: no new scene.
    if (catcher && m_host.renderer()) m_host.renderer()->setFloorCatcher(floorIsCatcher(m_value.backdrop));
    if (light) applyLight();
    if (floorLook) applyFloorLook();
    if (rebuild) Q_EMIT rebuildRequested();
}

void StudioLook::applyLight() {
    Renderer* renderer = m_host.renderer();
    if (!renderer) return;
    fill(renderer->settings(), m_value);
    renderer->updateFloorCatcher();
    m_host.advanceImageVersion();
    renderer->reset();
}

void StudioLook::applyFloorLook() {
    // setFloorLook restarts the accumulation itself.
    if (Renderer* renderer = m_host.renderer()) renderer->setFloorLook(srgbToLinear(m_floor.color), m_floor.roughness);
    m_host.advanceImageVersion();
}

void StudioLook::appendSky(const Sky& sky) {
    if (m_skies.contains(sky)) return;
    m_skies.append(sky);
    Q_EMIT skiesChanged();
}

void StudioLook::removeSky(const Sky& sky) {
    if (m_skies.removeAll(sky) > 0) Q_EMIT skiesChanged();
}

void StudioLook::setSky(std::optional<Sky> sky) { store(this, m_value.sky, sky, &StudioLook::skyChanged); }

void StudioLook::storeLook(const ShotLook& given) {
    const ShotLook look = held(given);
    bool any = false;
    forEachField(lookFields<Sky>, [&](const auto& field) {
        if (field.effect == LookEffect::none || m_value.*field.member == look.*field.member) return;
        m_value.*field.member = look.*field.member;
        any = true;
    });
    if (any) Q_EMIT changed();
}

} // namespace kestrava
