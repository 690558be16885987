#include "studio/StudioLook.h"

#include "Store.h"
#include "studio/Conversions.h"

#include <QDir>
#include <QFileInfo>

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

StudioLook::StudioLook(const QString& skyFolder, QObject* parent)
    : QObject(parent), m_floorColor(defaultFloorColor()) {
    const QDir folder(skyFolder.isEmpty() ? QStringLiteral(".") : skyFolder);
    m_hdrPath = folder.filePath(QStringLiteral("venice_sunset_1k.hdr"));
    m_skies.append(Sky{QStringLiteral("Venice sunset"), m_hdrPath});
    for (const BundledSky& row : kBundledSkies) {
        const QString path = folder.filePath(QString::fromUtf8(row.file));
        if (QFileInfo(path).isFile()) m_skies.append(Sky{QString::fromUtf8(row.name), path});
    }
    m_sky = m_skies.first();
}

bool StudioLook::setSunAzimuth(float degrees) {
    return store(this, m_sunAzimuth, degrees, &StudioLook::sunAzimuthChanged);
}

bool StudioLook::setSunElevation(float degrees) {
    return store(this, m_sunElevation, degrees, &StudioLook::sunElevationChanged);
}

bool StudioLook::setSunIntensity(float intensity) {
    return store(this, m_sunIntensity, intensity, &StudioLook::sunIntensityChanged);
}

bool StudioLook::setSunColor(float3 color) {
    return store(this, m_sunColor, color, &StudioLook::sunColorChanged);
}

bool StudioLook::setSunSoftness(float degrees) {
    return store(this, m_sunSoftness, degrees, &StudioLook::sunSoftnessChanged);
}

bool StudioLook::setSkyIntensity(float intensity) {
    return store(this, m_skyIntensity, intensity, &StudioLook::skyIntensityChanged);
}

bool StudioLook::setSkyRotation(float degrees) {
    return store(this, m_skyRotation, degrees, &StudioLook::skyRotationChanged);
}

bool StudioLook::setExposure(float exposure) {
    return store(this, m_exposure, exposure, &StudioLook::exposureChanged);
}

bool StudioLook::setBackdrop(Backdrop backdrop) {
    return store(this, m_backdrop, backdrop, &StudioLook::backdropChanged);
}

bool StudioLook::setSkyBehind(bool behind) {
    return store(this, m_skyBehind, behind, &StudioLook::skyBehindChanged);
}

bool StudioLook::setBackgroundColor(float3 color) {
    return store(this, m_backgroundColor, color, &StudioLook::backgroundColorChanged);
}

bool StudioLook::setFloorColor(float3 color) {
    return store(this, m_floorColor, color, &StudioLook::floorColorChanged);
}

bool StudioLook::setFloorRoughness(float roughness) {
    return store(this, m_floorRoughness, roughness, &StudioLook::floorRoughnessChanged);
}

bool StudioLook::setFloorTexture(std::optional<QString> path) {
    return store(this, m_floorTexture, path, &StudioLook::floorTextureChanged);
}

bool StudioLook::setFloorNormalTexture(std::optional<QString> path) {
    return store(this, m_floorNormalTexture, path, &StudioLook::floorNormalTextureChanged);
}

bool StudioLook::setFloorRoughTexture(std::optional<QString> path) {
    return store(this, m_floorRoughTexture, path, &StudioLook::floorRoughTextureChanged);
}

bool StudioLook::setFloorTile(float tile) {
    return store(this, m_floorTile, tile, &StudioLook::floorTileChanged);
}

void StudioLook::appendSky(const Sky& sky) {
    if (m_skies.contains(sky)) return;
    m_skies.append(sky);
    Q_EMIT skiesChanged();
}

void StudioLook::removeSky(const Sky& sky) {
    if (m_skies.removeAll(sky) > 0) Q_EMIT skiesChanged();
}

void StudioLook::setSky(std::optional<Sky> sky) { store(this, m_sky, sky, &StudioLook::skyChanged); }

void StudioLook::storeLook(const ShotLook& look) {
    setBackdrop(look.backdrop);
    setSkyBehind(look.skyBehind);
    setBackgroundColor(look.backgroundColor);
    setSkyIntensity(look.skyIntensity);
    setSkyRotation(look.skyRotation);
    setSunAzimuth(look.sunAzimuth);
    setSunElevation(look.sunElevation);
    setSunIntensity(look.sunIntensity);
    setSunColor(look.sunColor);
    setSunSoftness(look.sunSoftness);
    setExposure(look.exposure);
}

ShotLook StudioLook::shotLook() const {
    ShotLook l;
    l.backdrop = m_backdrop;
    l.skyBehind = m_skyBehind;
    l.backgroundColor = m_backgroundColor;
    l.sky = m_sky;
    l.skyIntensity = m_skyIntensity;
    l.skyRotation = m_skyRotation;
    l.sunAzimuth = m_sunAzimuth;
    l.sunElevation = m_sunElevation;
    l.sunIntensity = m_sunIntensity;
    l.sunColor = m_sunColor;
    l.sunSoftness = m_sunSoftness;
    l.exposure = m_exposure;
    return l;
}

} // namespace kestrava
