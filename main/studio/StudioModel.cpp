// Start-up, the published fields and what a write to each of them sets off.
#include "studio/StudioModel.h"

#include "Store.h"

#include "kestrava/core/ResourceFolders.h"
#include "studio/Conversions.h"

#include <QFileInfo>

namespace kestrava {

namespace {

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

StudioModel::StudioModel(QObject* parent) : StudioModel(StudioResources::bundled(), parent) {}

StudioModel::StudioModel(const StudioResources& resources, QObject* parent)
    : QObject(parent),
      m_host(new RendererHost(readableModule(resources.kernelModule), this)),
      m_jobs(new RenderJobs(this)),
      m_document(new DocumentState(this)),
      m_undo(new UndoHistory(this)),
      m_shots(new ShotList(this)),
      m_selected(new SelectionState(this)),
      m_look(new StudioLook(resources.skyFolder, this)),
      m_status(new ViewportStatus(this)),
      m_shotStatus(new ShotStatus(this)) {
    connect(m_host, &RendererHost::rendererChanged, this, &StudioModel::rendererChanged);
    connect(m_host, &RendererHost::loadingChanged, this, &StudioModel::loadingChanged);
    connect(m_jobs, &RenderJobs::stillProgressChanged, this, &StudioModel::stillProgressChanged);
    connect(m_jobs, &RenderJobs::stillOutputsChanged, this, &StudioModel::stillOutputsChanged);
    connect(m_document, &DocumentState::documentURLChanged, this, &StudioModel::documentURLChanged);
    connect(m_document, &DocumentState::isDirtyChanged, this, &StudioModel::isDirtyChanged);
    connect(m_document, &DocumentState::recentChanged, this, &StudioModel::recentChanged);
    connect(m_undo, &UndoHistory::canUndoChanged, this, &StudioModel::canUndoChanged);
    connect(m_undo, &UndoHistory::canRedoChanged, this, &StudioModel::canRedoChanged);
    connect(m_shots, &ShotList::shotsChanged, this, &StudioModel::shotsChanged);
    connect(m_shots, &ShotList::currentShotChanged, this, &StudioModel::currentShotChanged);
    connect(m_selected, &SelectionState::selectionChanged, this, &StudioModel::selectionChanged);
    connect(m_selected, &SelectionState::selectedIDsChanged, this, &StudioModel::selectedIDsChanged);
    connect(m_selected, &SelectionState::selectedLightChanged, this, &StudioModel::selectedLightChanged);
    connect(m_selected, &SelectionState::selectedNodeChanged, this, &StudioModel::selectedNodeChanged);
    connect(m_selected, &SelectionState::selectedMaterialChanged, this, &StudioModel::selectedMaterialChanged);
    connect(m_selected, &SelectionState::groupTurnChanged, this, &StudioModel::groupTurnChanged);
    connect(m_selected, &SelectionState::groupFactorChanged, this, &StudioModel::groupFactorChanged);
    connect(m_look, &StudioLook::sunAzimuthChanged, this, &StudioModel::sunAzimuthChanged);
    connect(m_look, &StudioLook::sunElevationChanged, this, &StudioModel::sunElevationChanged);
    connect(m_look, &StudioLook::sunIntensityChanged, this, &StudioModel::sunIntensityChanged);
    connect(m_look, &StudioLook::sunColorChanged, this, &StudioModel::sunColorChanged);
    connect(m_look, &StudioLook::sunSoftnessChanged, this, &StudioModel::sunSoftnessChanged);
    connect(m_look, &StudioLook::skyIntensityChanged, this, &StudioModel::skyIntensityChanged);
    connect(m_look, &StudioLook::skyRotationChanged, this, &StudioModel::skyRotationChanged);
    connect(m_look, &StudioLook::exposureChanged, this, &StudioModel::exposureChanged);
    connect(m_look, &StudioLook::backdropChanged, this, &StudioModel::backdropChanged);
    connect(m_look, &StudioLook::skyBehindChanged, this, &StudioModel::skyBehindChanged);
    connect(m_look, &StudioLook::backgroundColorChanged, this, &StudioModel::backgroundColorChanged);
    connect(m_look, &StudioLook::floorColorChanged, this, &StudioModel::floorColorChanged);
    connect(m_look, &StudioLook::floorRoughnessChanged, this, &StudioModel::floorRoughnessChanged);
    connect(m_look, &StudioLook::floorTextureChanged, this, &StudioModel::floorTextureChanged);
    connect(m_look, &StudioLook::floorNormalTextureChanged, this, &StudioModel::floorNormalTextureChanged);
    connect(m_look, &StudioLook::floorRoughTextureChanged, this, &StudioModel::floorRoughTextureChanged);
    connect(m_look, &StudioLook::floorTileChanged, this, &StudioModel::floorTileChanged);
    connect(m_look, &StudioLook::skiesChanged, this, &StudioModel::skiesChanged);
    connect(m_look, &StudioLook::skyChanged, this, &StudioModel::skyChanged);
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

void StudioModel::setError(std::optional<QString> message) {
    store(this, m_error, message, &StudioModel::errorChanged);
}

void StudioModel::setPage(ScenePage page) { store(this, m_page, page, &StudioModel::pageChanged); }

void StudioModel::setShowRenderSheet(bool show) {
    store(this, m_showRenderSheet, show, &StudioModel::showRenderSheetChanged);
}

void StudioModel::setGizmo(GizmoMode mode) { store(this, m_gizmo, mode, &StudioModel::gizmoChanged); }

void StudioModel::setPaused(bool paused) { store(this, m_paused, paused, &StudioModel::pausedChanged); }

// ---- Look observers: every write re-applies, except where the value must change --------------

void StudioModel::setSunColor(float3 color) {
    m_look->setSunColor(color);
    applyLight();
}

void StudioModel::setSunSoftness(float degrees) {
    m_look->setSunSoftness(degrees);
    applyLight();
}

void StudioModel::setSunAzimuth(float degrees) {
    m_look->setSunAzimuth(degrees);
    applyLight();
}

void StudioModel::setSunElevation(float degrees) {
    m_look->setSunElevation(degrees);
    applyLight();
}

void StudioModel::setSunIntensity(float intensity) {
    m_look->setSunIntensity(intensity);
    applyLight();
}

void StudioModel::setSkyIntensity(float intensity) {
    m_look->setSkyIntensity(intensity);
    applyLight();
}

void StudioModel::setSkyRotation(float degrees) {
    m_look->setSkyRotation(degrees);
    applyLight();
}

void StudioModel::setExposure(float exposure) {
    m_look->setExposure(exposure);
    applyLight();
}

void StudioModel::setBackdrop(Backdrop backdrop) {
    if (!m_look->setBackdrop(backdrop)) return;
    // The floor turns into a shadow catcher (or back) in place: no new scene.
    if (renderer()) renderer()->setFloorCatcher(floorIsCatcher(backdrop));
    applyLight();
}

void StudioModel::setSkyBehind(bool behind) {
    if (m_look->setSkyBehind(behind)) applyLight();
}

void StudioModel::setBackgroundColor(float3 color) {
    m_look->setBackgroundColor(color);
    applyLight();
}

void StudioModel::setFloorColor(float3 color) {
    m_look->setFloorColor(color);
    applyFloorLook();
}

void StudioModel::setFloorRoughness(float roughness) {
    m_look->setFloorRoughness(roughness);
    applyFloorLook();
}

void StudioModel::setFloorTexture(std::optional<QString> path) {
    if (m_look->setFloorTexture(path)) reload(true);
}

void StudioModel::setFloorNormalTexture(std::optional<QString> path) {
    if (m_look->setFloorNormalTexture(path)) reload(true);
}

void StudioModel::setFloorRoughTexture(std::optional<QString> path) {
    if (m_look->setFloorRoughTexture(path)) reload(true);
}

void StudioModel::setFloorTile(float tile) {
    // Any float inequality counts, so a NaN is always a change; tiling matters only to a colour map.
    if (m_look->setFloorTile(tile) && m_look->floorTexture()) reload(true);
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
    if (m_selected->selectedLight() && !selectedLightValue()) setSelectedLight(std::nullopt);
    m_look->storeLook(look);
}

void StudioModel::writeLook() {
    uploadLights();
    if (!renderer()) return;
    fill(renderer()->settings());
    // The catcher's light follows the sun and sky just written.
    renderer()->setFloorCatcher(floorIsCatcher(m_look->backdrop()));
    renderer()->reset();
}

void StudioModel::applyFloorLook() {
    // setFloorLook restarts the accumulation itself.
    if (renderer()) renderer()->setFloorLook(srgbToLinear(m_look->floorColor()), m_look->floorRoughness());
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
    setFloorColor(StudioLook::defaultFloorColor());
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
