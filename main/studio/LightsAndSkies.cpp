// Added lights, the sky and the built-in lighting looks.
#include "renderer/HDRImage.h"
#include "studio/ErrorText.h"
#include "studio/FilePaths.h"
#include "studio/StudioModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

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
    m_undo->openGesture(sceneState());
    QList<StudioLight> lights = m_lights;
    StudioLight& light = lights[index];
    change(light);
    setLights(lights);
    uploadLights();
}

void StudioModel::aimSelectedLight() {
    if (!m_selected->selectedLight()) return;
    float3 target{0, 0.3f, 0};
    if (const std::optional<std::pair<float3, float3>> bounds = boundsOf(itemIDs()))
        target = (bounds->first + bounds->second) / 2;
    editLight(*m_selected->selectedLight(), [&](StudioLight& light) { light.aimAt(target); });
    endEdit();
}

namespace {

QString couldNotOpen(const Sky& sky, const QString& reason) {
    return QStringLiteral("Could not open ") + QFileInfo(sky.path).fileName() + QStringLiteral(": ") + reason;
}

// What is wrong with a sky's header and size, or nothing: checked at once, on the main thread.
std::optional<QString> headerProblem(const Sky& sky) {
    try {
        checkHDRFile(nativePath(sky.path));
        return std::nullopt;
    } catch (...) {
        return describe(std::current_exception());
    }
}

} // namespace

void StudioModel::chooseSky(const Sky& sky) {
    if (m_look->sky() == sky) return;
    if (const std::optional<QString> problem = headerProblem(sky)) {
        setError(couldNotOpen(sky, *problem));
        return;
    }
    const std::optional<Sky> previous = m_look->sky();
    const QString previousPath = m_look->hdrPath();
    m_look->setSky(sky);
    m_look->setHdrPath(sky.path);
    reload(true);
    checkSkyDecodes(sky, previous, previousPath, false);
}

void StudioModel::addSky(const Sky& sky) {
    if (m_look->sky() != sky) {
        // A sky that cannot be read is neither listed nor chosen.
        if (const std::optional<QString> problem = headerProblem(sky)) {
            setError(couldNotOpen(sky, *problem));
            return;
        }
        const bool listed = m_look->skies().contains(sky);
        const std::optional<Sky> previous = m_look->sky();
        const QString previousPath = m_look->hdrPath();
        m_look->appendSky(sky);
        m_look->setSky(sky);
        m_look->setHdrPath(sky.path);
        reload(true);
        checkSkyDecodes(sky, previous, previousPath, !listed);
        return;
    }
    m_look->appendSky(sky);
}

QCoro::Task<> StudioModel::checkSkyDecodes(Sky sky, std::optional<Sky> previous, QString previousPath, bool unlist) {
    QPointer<StudioModel> self(this);
    const std::string path = nativePath(sky.path);
    QFuture<QString> work = QtConcurrent::run([path]() -> QString {
        try {
            loadHDR(path);
            return {};
        } catch (...) {
            return describe(std::current_exception());
        }
    });
    const QString problem = co_await work;
    if (!self || problem.isEmpty()) co_return;
    if (unlist) m_look->removeSky(sky);
    // Still the sky in use: the one before comes back, so the scene goes on rebuilding.
    if (m_look->sky() == sky) {
        m_look->setSky(previous);
        m_look->setHdrPath(previousPath);
        reload(true);
    }
    setError(couldNotOpen(sky, problem));
}

void StudioModel::addSkyFile(const QUrl& file) {
    const QString path = localPath(file);
    addSky(Sky{QFileInfo(path).completeBaseName(), path});
}

void StudioModel::applyLook(const LightLook& preset) {
    ShotLook look = currentLook();
    look.selections.clear(); // the products' picks stay as they are
    if (preset.sky) {
        for (const Sky& sky : m_look->skies()) {
            if (QFileInfo(sky.path).fileName() == *preset.sky) {
                look.sky = sky;
                break;
            }
        }
    }
    look.skyIntensity = preset.skyStrength;
    look.sunIntensity = preset.sunStrength;
    look.sunAzimuth = preset.sunAzimuth;
    look.sunElevation = preset.sunElevation;
    look.sunColor = preset.sunColor;
    if (preset.lights) {
        const SceneCentre around = sceneCentre();
        checkpoint();
        look.lights = preset.lights(around.centre, around.radius);
    }
    setLook(look);
}

} // namespace kestrava
