// The studio's look: the sun, the skies and the sky in use, the exposure, the backdrop and the
// background colour, and the floor with its maps. Each setter stores and announces a change; what
// a change sets off in the renderer is the model's work.
#pragma once

#include "kestrava/Math.h"
#include "renderer/Backdrop.h"
#include "studio/Shot.h"
#include "studio/Sky.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace kestrava {

class StudioLook : public QObject {
    Q_OBJECT
public:
    // The floor's colour at start-up and after a reset: sRGB of the linear grey 0.8.
    static float3 defaultFloorColor();

    // Lists the bundled skies found in `skyFolder`, the first of them in use.
    StudioLook(const QString& skyFolder, QObject* parent);

    // Each setter returns whether the value changed.
    float sunAzimuth() const { return m_sunAzimuth; }
    bool setSunAzimuth(float degrees);
    float sunElevation() const { return m_sunElevation; }
    bool setSunElevation(float degrees);
    float sunIntensity() const { return m_sunIntensity; }
    bool setSunIntensity(float intensity);
    float3 sunColor() const { return m_sunColor; }
    bool setSunColor(float3 color);
    float sunSoftness() const { return m_sunSoftness; }
    bool setSunSoftness(float degrees);
    float skyIntensity() const { return m_skyIntensity; }
    bool setSkyIntensity(float intensity);
    float skyRotation() const { return m_skyRotation; }
    bool setSkyRotation(float degrees);
    float exposure() const { return m_exposure; }
    bool setExposure(float exposure);
    Backdrop backdrop() const { return m_backdrop; }
    bool setBackdrop(Backdrop backdrop);
    bool skyBehind() const { return m_skyBehind; }
    bool setSkyBehind(bool behind);
    float3 backgroundColor() const { return m_backgroundColor; }
    bool setBackgroundColor(float3 color);
    float3 floorColor() const { return m_floorColor; }
    bool setFloorColor(float3 color);
    float floorRoughness() const { return m_floorRoughness; }
    bool setFloorRoughness(float roughness);
    std::optional<QString> floorTexture() const { return m_floorTexture; }
    bool setFloorTexture(std::optional<QString> path);
    std::optional<QString> floorNormalTexture() const { return m_floorNormalTexture; }
    bool setFloorNormalTexture(std::optional<QString> path);
    std::optional<QString> floorRoughTexture() const { return m_floorRoughTexture; }
    bool setFloorRoughTexture(std::optional<QString> path);
    float floorTile() const { return m_floorTile; }
    bool setFloorTile(float tile);

    // The skies to choose from, and the one in use (none only when a restored scene named none).
    const QList<Sky>& skies() const { return m_skies; }
    // Lists a sky not listed yet.
    void appendSky(const Sky& sky);
    // Takes a sky off the list.
    void removeSky(const Sky& sky);
    std::optional<Sky> sky() const { return m_sky; }
    void setSky(std::optional<Sky> sky);
    // The sky file renderers are built with when no shot look names one.
    const QString& hdrPath() const { return m_hdrPath; }
    void setHdrPath(const QString& path) { m_hdrPath = path; }

    // Stores a shot look's backdrop, background, sky strength and turn, sun and exposure,
    // announcing each that changed; not its sky, lights or picks.
    void storeLook(const ShotLook& look);
    // These values and the sky as a shot's look, with no picks, lights or size of its own.
    ShotLook shotLook() const;

Q_SIGNALS:
    void sunAzimuthChanged();
    void sunElevationChanged();
    void sunIntensityChanged();
    void sunColorChanged();
    void sunSoftnessChanged();
    void skyIntensityChanged();
    void skyRotationChanged();
    void exposureChanged();
    void backdropChanged();
    void skyBehindChanged();
    void backgroundColorChanged();
    void floorColorChanged();
    void floorRoughnessChanged();
    void floorTextureChanged();
    void floorNormalTextureChanged();
    void floorRoughTextureChanged();
    void floorTileChanged();
    void skiesChanged();
    void skyChanged();

private:
    // A new studio starts from a new shot's look.
    float m_sunAzimuth = ShotLook().sunAzimuth;
    float m_sunElevation = ShotLook().sunElevation;
    float m_sunIntensity = ShotLook().sunIntensity;
    float3 m_sunColor = ShotLook().sunColor;     // sRGB
    float m_sunSoftness = ShotLook().sunSoftness; // degrees
    float m_skyIntensity = ShotLook().skyIntensity;
    float m_skyRotation = ShotLook().skyRotation; // degrees
    float m_exposure = ShotLook().exposure;
    Backdrop m_backdrop = ShotLook().backdrop;
    bool m_skyBehind = ShotLook().skyBehind;
    float3 m_backgroundColor = ShotLook().backgroundColor; // sRGB
    float3 m_floorColor; // sRGB
    float m_floorRoughness = 0.9f;
    std::optional<QString> m_floorTexture;
    std::optional<QString> m_floorNormalTexture;
    std::optional<QString> m_floorRoughTexture;
    float m_floorTile = 1;
    QList<Sky> m_skies;
    std::optional<Sky> m_sky;
    QString m_hdrPath;
};

} // namespace kestrava
