// Added lights, the sky and the built-in lighting looks.
#include "renderer/HDRImage.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrava {

void StudioModel::addLight(StudioLight::Kind kind) {
    const SceneCentre around = sceneCentre();
    const StudioLight light = StudioLight::make(kind, around.centre, around.radius);
    checkpoint();
    setLights(m_lights + QList<StudioLight>{light});
    setSelectedLight(light.id);
    uploadLights();
}

void StudioModel::editLight(const QUuid& id, const std::function<void(StudioLight&)>& change) {
    const auto it = std::find_if(m_lights.cbegin(), m_lights.cend(), [&](const StudioLight& l) { return l.id == id; });
    if (it == m_lights.cend()) return;
    const qsizetype index = it - m_lights.cbegin();
    if (!m_editing) {
        checkpoint();
        m_editing = true;
    }
    QList<StudioLight> lights = m_lights;
    StudioLight& light = lights[index];
    change(light);
    if (!(light.size >= 0.01f)) light.size = 0.01f;
    if (!(light.strength >= 0)) light.strength = 0;
    setLights(lights);
    uploadLights();
}

void StudioModel::aimSelectedLight() {
    if (!m_selectedLight) return;
    float3 target{0, 0.3f, 0};
    if (!m_items.isEmpty() && m_renderer) {
        float3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
        for (int i = 0; i < int(m_renderer->objects().size()); ++i) {
            const auto [objectMin, objectMax] = m_renderer->worldBounds(i);
            lo = min(lo, objectMin);
            hi = max(hi, objectMax);
        }
        if (std::isfinite(lo.x)) target = (lo + hi) / 2;
    }
    editLight(*m_selectedLight, [&](StudioLight& light) { light.aimAt(target); });
    endEdit();
}

// Reads the whole sky before it becomes current: a sky that cannot be read would otherwise
// fail every reload from now on and leave the scene stuck on the last good renderer.
static bool readable(const Sky& sky, QString& reason) {
    try {
        loadHDR(sky.path.toStdString());
        return true;
    } catch (...) {
        reason = describe(std::current_exception());
        return false;
    }
}

void StudioModel::chooseSky(const Sky& sky) {
    if (m_sky == sky) return;
    QString reason;
    if (!readable(sky, reason)) {
        setError(QStringLiteral("Could not open ") + QFileInfo(sky.path).fileName() + QStringLiteral(": ") + reason);
        return;
    }
    setSky(sky);
    m_hdrPath = sky.path;
    reload(true);
}

void StudioModel::addSky(const Sky& sky) {
    if (m_sky != sky) {
        // A sky that cannot be read is neither listed nor chosen.
        QString reason;
        if (!readable(sky, reason)) {
            setError(QStringLiteral("Could not open ") + QFileInfo(sky.path).fileName() + QStringLiteral(": ") +
                     reason);
            return;
        }
        appendSky(sky);
        setSky(sky);
        m_hdrPath = sky.path;
        reload(true);
        return;
    }
    appendSky(sky);
}

void StudioModel::chooseSkyFile() {
    if (!m_hooks.chooseFiles) return;
    const QList<QUrl> chosen = m_hooks.chooseFiles(
        {{QStringLiteral("hdr")}, QStringLiteral("Choose an HDR sky (equirectangular .hdr)"), false});
    if (chosen.isEmpty()) return;
    const QString path = localPath(chosen.first());
    addSky(Sky{QFileInfo(path).completeBaseName(), path});
}

void StudioModel::applyLook(const LightLook& look) {
    if (look.sky) {
        for (const Sky& sky : m_skies) {
            if (QFileInfo(sky.path).fileName() == *look.sky) {
                chooseSky(sky);
                break;
            }
        }
    }
    setSkyIntensity(look.skyStrength);
    setSunIntensity(look.sunStrength);
    setSunAzimuth(look.sunAzimuth);
    setSunElevation(look.sunElevation);
    setSunColor(look.sunColor);
    if (look.lights) {
        const SceneCentre around = sceneCentre();
        checkpoint();
        setLights(look.lights(around.centre, around.radius));
        setSelectedLight(std::nullopt);
        uploadLights();
    }
}

} // namespace kestrava
