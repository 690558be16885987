// Start-up, the published fields and what a write to each of them sets off.
#include "studio/StudioModel.h"

#include "Store.h"

#include "kestrava/core/ResourceFolders.h"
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

// The kernel module, or nothing when it cannot be read: no renderer can be built then, which
// shows when one is.
std::string readableModule(const QString& path) {
    const QFileInfo module(path);
    return module.isFile() && module.isReadable() ? path.toStdString() : std::string();
}

} // namespace

StudioResources StudioResources::bundled() {
    return {QString::fromStdString((resources::dataFolder() / "skies").string()),
            QString::fromStdString(Renderer::defaultShaderSource())};
}

float3 StudioModel::defaultFloorColor() {
    static const float3 color = linearToSrgb({0.8f, 0.8f, 0.8f});
    return color;
}

StudioModel::StudioModel(QObject* parent) : StudioModel(StudioResources::bundled(), parent) {}

StudioModel::StudioModel(const StudioResources& resources, QObject* parent)
    : QObject(parent),
      m_host(new RendererHost(readableModule(resources.kernelModule), this)),
      m_jobs(new RenderJobs(this)),
      m_document(new DocumentState(this)),
      m_undo(new UndoHistory(this)),
      m_status(new ViewportStatus(this)),
      m_shotStatus(new ShotStatus(this)),
      m_floorColor(defaultFloorColor()) {
    connect(m_host, &RendererHost::rendererChanged, this, &StudioModel::rendererChanged);
    connect(m_host, &RendererHost::loadingChanged, this, &StudioModel::loadingChanged);
    connect(m_jobs, &RenderJobs::stillProgressChanged, this, &StudioModel::stillProgressChanged);
    connect(m_jobs, &RenderJobs::stillOutputsChanged, this, &StudioModel::stillOutputsChanged);
    connect(m_document, &DocumentState::documentURLChanged, this, &StudioModel::documentURLChanged);
    connect(m_document, &DocumentState::isDirtyChanged, this, &StudioModel::isDirtyChanged);
    connect(m_document, &DocumentState::recentChanged, this, &StudioModel::recentChanged);
    connect(m_undo, &UndoHistory::canUndoChanged, this, &StudioModel::canUndoChanged);
    connect(m_undo, &UndoHistory::canRedoChanged, this, &StudioModel::canRedoChanged);

    const QDir skyFolder(resources.skyFolder.isEmpty() ? QStringLiteral(".") : resources.skyFolder);

    m_hdrPath = skyFolder.filePath(QStringLiteral("venice_sunset_1k.hdr"));
    m_skies.append(Sky{QStringLiteral("Venice sunset"), m_hdrPath});
    for (const BundledSky& row : kBundledSkies) {
        const QString path = skyFolder.filePath(QString::fromUtf8(row.file));
        if (QFileInfo(path).isFile()) m_skies.append(Sky{QString::fromUtf8(row.name), path});
    }
    m_sky = m_skies.first();
}

StudioModel::~StudioModel() = default;

// ---- Plain stores ----------------------------------------------------------------------------

void StudioModel::setItems(const QList<SceneItem>& items) {
    m_items = items;
    Q_EMIT itemsChanged();
}

void StudioModel::setLights(const QList<StudioLight>& lights) {
    m_lights = lights;
    Q_EMIT lightsChanged();
}

void StudioModel::setSelectedNode(std::optional<int> node) {
    store(this, m_selectedNode, node, &StudioModel::selectedNodeChanged);
}

void StudioModel::setSelectedMaterial(std::optional<int> material) {
    store(this, m_selectedMaterial, material, &StudioModel::selectedMaterialChanged);
}

void StudioModel::setError(std::optional<QString> message) {
    store(this, m_error, message, &StudioModel::errorChanged);
}

void StudioModel::setPage(ScenePage page) { store(this, m_page, page, &StudioModel::pageChanged); }

void StudioModel::setShowRenderSheet(bool show) {
    store(this, m_showRenderSheet, show, &StudioModel::showRenderSheetChanged);
}

void StudioModel::setGizmo(GizmoMode mode) { store(this, m_gizmo, mode, &StudioModel::gizmoChanged); }

void StudioModel::setPaused(bool paused) { store(this, m_paused, paused, &StudioModel::pausedChanged); }

void StudioModel::setSky(std::optional<Sky> sky) { store(this, m_sky, sky, &StudioModel::skyChanged); }

void StudioModel::setShots(const QList<Shot>& shots) {
    m_shots = shots;
    Q_EMIT shotsChanged();
}

void StudioModel::setCurrentShot(std::optional<QUuid> id) {
    store(this, m_currentShot, id, &StudioModel::currentShotChanged);
}

// ---- Selection observers ---------------------------------------------------------------------

void StudioModel::setSelection(std::optional<QUuid> selection) {
    const std::optional<QUuid> old = m_selection;
    store(this, m_selection, selection, &StudioModel::selectionChanged);
    selectionWritten(old);
}

void StudioModel::selectionWritten(std::optional<QUuid> old) {
    if (m_selection != old) {
        setSelectedMaterial(std::nullopt);
        setSelectedNode(std::nullopt);
        if (m_selection) setSelectedLight(std::nullopt);
    }
    // setGroup keeps the group it stored; any other write makes the selection a single product.
    if (!m_keepGroup) {
        QSet<QUuid> ids;
        if (m_selection) ids.insert(*m_selection);
        store(this, m_selectedIDs, ids, &StudioModel::selectedIDsChanged);
    }
}

void StudioModel::setSelectedLight(std::optional<QUuid> light) {
    store(this, m_selectedLight, light, &StudioModel::selectedLightChanged);
    if (light) setSelection(std::nullopt);
}

// ---- Look observers: every write re-applies, except where the value must change --------------

void StudioModel::setSunColor(float3 color) {
    store(this, m_sunColor, color, &StudioModel::sunColorChanged);
    applyLight();
}

void StudioModel::setSunSoftness(float degrees) {
    store(this, m_sunSoftness, degrees, &StudioModel::sunSoftnessChanged);
    applyLight();
}

void StudioModel::setSunAzimuth(float degrees) {
    store(this, m_sunAzimuth, degrees, &StudioModel::sunAzimuthChanged);
    applyLight();
}

void StudioModel::setSunElevation(float degrees) {
    store(this, m_sunElevation, degrees, &StudioModel::sunElevationChanged);
    applyLight();
}

void StudioModel::setSunIntensity(float intensity) {
    store(this, m_sunIntensity, intensity, &StudioModel::sunIntensityChanged);
    applyLight();
}

void StudioModel::setSkyIntensity(float intensity) {
    store(this, m_skyIntensity, intensity, &StudioModel::skyIntensityChanged);
    applyLight();
}

void StudioModel::setSkyRotation(float degrees) {
    store(this, m_skyRotation, degrees, &StudioModel::skyRotationChanged);
    applyLight();
}

void StudioModel::setExposure(float exposure) {
    store(this, m_exposure, exposure, &StudioModel::exposureChanged);
    applyLight();
}

void StudioModel::setBackdrop(Backdrop backdrop) {
    if (!store(this, m_backdrop, backdrop, &StudioModel::backdropChanged)) return;
    // The floor turns into a shadow catcher (or back) in place: no new scene.
    if (renderer()) renderer()->setFloorCatcher(floorIsCatcher(backdrop));
    applyLight();
}

void StudioModel::setSkyBehind(bool behind) {
    if (store(this, m_skyBehind, behind, &StudioModel::skyBehindChanged)) applyLight();
}

void StudioModel::setBackgroundColor(float3 color) {
    store(this, m_backgroundColor, color, &StudioModel::backgroundColorChanged);
    applyLight();
}

void StudioModel::setFloorColor(float3 color) {
    store(this, m_floorColor, color, &StudioModel::floorColorChanged);
    applyFloorLook();
}

void StudioModel::setFloorRoughness(float roughness) {
    store(this, m_floorRoughness, roughness, &StudioModel::floorRoughnessChanged);
    applyFloorLook();
}

void StudioModel::setFloorTexture(std::optional<QString> path) {
    if (store(this, m_floorTexture, path, &StudioModel::floorTextureChanged)) reload(true);
}

void StudioModel::setFloorNormalTexture(std::optional<QString> path) {
    if (store(this, m_floorNormalTexture, path, &StudioModel::floorNormalTextureChanged)) reload(true);
}

void StudioModel::setFloorRoughTexture(std::optional<QString> path) {
    if (store(this, m_floorRoughTexture, path, &StudioModel::floorRoughTextureChanged)) reload(true);
}

void StudioModel::setFloorTile(float tile) {
    // Any float inequality counts, so a NaN is always a change; tiling matters only to a colour map.
    if (store(this, m_floorTile, tile, &StudioModel::floorTileChanged) && m_floorTexture) reload(true);
}

void StudioModel::setPreviewQuality(PreviewQuality quality) {
    store(this, m_previewQuality, quality, &StudioModel::previewQualityChanged);
    m_host->advancePreviewVersion();
    m_host->advanceImageVersion();
    if (renderer()) renderer()->reset();
}

void StudioModel::setFocal(float millimetres) {
    storeFocal(millimetres);
    applyCamera();
}

void StudioModel::storeFocal(float millimetres) { store(this, m_focal, millimetres, &StudioModel::focalChanged); }

void StudioModel::applyLight() {
    if (!renderer()) return;
    fill(renderer()->settings());
    renderer()->updateFloorCatcher();
    m_host->advanceImageVersion();
    renderer()->reset();
}

void StudioModel::storeLook(const ShotLook& look) {
    store(this, m_lights, look.lights, &StudioModel::lightsChanged);
    if (m_selectedLight && !selectedLightValue()) setSelectedLight(std::nullopt);
    store(this, m_backdrop, look.backdrop, &StudioModel::backdropChanged);
    store(this, m_skyBehind, look.skyBehind, &StudioModel::skyBehindChanged);
    store(this, m_backgroundColor, look.backgroundColor, &StudioModel::backgroundColorChanged);
    store(this, m_skyIntensity, look.skyIntensity, &StudioModel::skyIntensityChanged);
    store(this, m_skyRotation, look.skyRotation, &StudioModel::skyRotationChanged);
    store(this, m_sunAzimuth, look.sunAzimuth, &StudioModel::sunAzimuthChanged);
    store(this, m_sunElevation, look.sunElevation, &StudioModel::sunElevationChanged);
    store(this, m_sunIntensity, look.sunIntensity, &StudioModel::sunIntensityChanged);
    store(this, m_sunColor, look.sunColor, &StudioModel::sunColorChanged);
    store(this, m_sunSoftness, look.sunSoftness, &StudioModel::sunSoftnessChanged);
    store(this, m_exposure, look.exposure, &StudioModel::exposureChanged);
}

void StudioModel::writeLook() {
    uploadLights();
    if (!renderer()) return;
    fill(renderer()->settings());
    // The catcher's light follows the sun and sky just written.
    renderer()->setFloorCatcher(floorIsCatcher(m_backdrop));
    renderer()->reset();
}

void StudioModel::applyFloorLook() {
    // setFloorLook restarts the accumulation itself.
    if (renderer()) renderer()->setFloorLook(srgbToLinear(m_floorColor), m_floorRoughness);
    m_host->advanceImageVersion();
}

void StudioModel::applyCamera() {
    if (!renderer()) return;
    renderer()->camera().fovDeg = fovDeg(m_focal);
    m_host->advanceImageVersion();
    renderer()->reset();
}

void StudioModel::setFloorMaps(std::optional<QString> color, std::optional<QString> normal,
                               std::optional<QString> rough) {
    // Each map that changes asks for its own reload; only the last one's renderer is kept.
    setFloorColor({1, 1, 1});
    setFloorTexture(color);
    setFloorNormalTexture(normal);
    setFloorRoughTexture(rough);
}

void StudioModel::resetFloor() {
    setFloorTexture(std::nullopt);
    setFloorNormalTexture(std::nullopt);
    setFloorRoughTexture(std::nullopt);
    setFloorColor(defaultFloorColor());
    setFloorRoughness(0.9f);
    setFloorTile(1);
}

bool StudioModel::hasStage() const {
    for (const SceneItem& item : m_items)
        if (item.isStage()) return true;
    return false;
}

// ---- Status ----------------------------------------------------------------------------------

void StudioModel::setViewportStatus(const QString& text) { m_status->setText(text); }

} // namespace kestrava
