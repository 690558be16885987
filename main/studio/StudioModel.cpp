// Start-up, the published fields and what a write to each of them sets off.
#include "studio/StudioModel.h"

#include "Store.h"

#include "kestrava/core/ResourceFolders.h"
#include "studio/Conversions.h"
#include "studio/Ranges.h"

#include <QFileInfo>

namespace kestrava {

namespace {

// The kernel module, or nothing when it cannot be read: no renderer can be built then, which
// shows when one is.
std::string readableModule(const QString& path) {
    const QFileInfo module(path);
    return module.isFile() && module.isReadable() ? path.toStdString() : std::string();
}

// Every light held to the studio's ranges, however it was made: a lighting look around vast
// products places its lights as far out as they are.
QList<StudioLight> heldLights(QList<StudioLight> lights) {
    for (StudioLight& light : lights) light = held(light);
    return lights;
}

} // namespace

// The defaults for a normal start: the skies folder inside the data folder, and the renderer's own
// shader source as the kernel module. The other constructor takes these from its caller.
StudioResources StudioResources::bundled() {
    return {QString::fromStdString((resources::dataFolder() / "skies").string()),
            QString::fromStdString(Renderer::defaultShaderSource())};
}

StudioModel::StudioModel(QObject* parent) : StudioModel(StudioResources::bundled(), parent) {}

// Members are initialised in the order the class declares them, and m_look is given *m_host, so
// m_host must stay declared before m_look. Each of these objects has the model as its parent,
// which deletes it.
StudioModel::StudioModel(const StudioResources& resources, QObject* parent)
    : QObject(parent),
      m_host(new RendererHost(readableModule(resources.kernelModule), this)),
      m_jobs(new RenderJobs(this)),
      m_document(new DocumentState(this)),
      m_undo(new UndoHistory(this)),
      m_shots(new ShotList(this)),
      m_selected(new SelectionState(this)),
      m_look(new StudioLook(resources.skyFolder, *m_host, this)),
      m_status(new ViewportStatus(this)),
      m_shotStatus(new ShotStatus(this)) {
    // Signals of the host and the selection are passed on as the model's own, so a listener needs
    // to connect only to the model.
    connect(m_host, &RendererHost::rendererChanged, this, &StudioModel::rendererChanged);
    connect(m_selected, &SelectionState::selectionChanged, this, &StudioModel::selectionChanged);
    connect(m_selected, &SelectionState::selectedIDsChanged, this, &StudioModel::selectedIDsChanged);
    connect(m_selected, &SelectionState::selectedLightChanged, this, &StudioModel::selectedLightChanged);
    connect(m_selected, &SelectionState::selectedNodeChanged, this, &StudioModel::selectedNodeChanged);
    connect(m_selected, &SelectionState::selectedMaterialChanged, this, &StudioModel::selectedMaterialChanged);
    connect(m_selected, &SelectionState::groupTurnChanged, this, &StudioModel::groupTurnChanged);
    connect(m_selected, &SelectionState::groupFactorChanged, this, &StudioModel::groupFactorChanged);
    // The look asks for a rebuild when a write cannot be shown by the live renderer; the reload
    // itself is the model's work.
    connect(m_look, &StudioLook::rebuildRequested, this, [this] { reload(true); });
    // Every change to what the scene file keeps, and to the document, counts for the edited mark.
    for (auto changed : {&StudioModel::itemsChanged, &StudioModel::lightsChanged, &StudioModel::focalChanged})
        connect(this, changed, m_document, &DocumentState::advanceRevision);
    for (auto changed : {&StudioLook::changed, &StudioLook::floorChanged, &StudioLook::skyChanged})
        connect(m_look, changed, m_document, &DocumentState::advanceRevision);
    for (auto changed : {&ShotList::shotsChanged, &ShotList::currentShotChanged})
        connect(m_shots, changed, m_document, &DocumentState::advanceRevision);
    // The document's URL is not part of the scene's content, yet a change to it advances the
    // revision as well.
    connect(m_document, &DocumentState::documentURLChanged, m_document, &DocumentState::advanceRevision);
}

StudioModel::~StudioModel() = default;

// ---- Plain stores ----------------------------------------------------------------------------

void StudioModel::setItems(const QList<SceneItem>& items) {
    // Unlike the setters built on store, this one signals even when the list is equal to the old
    // one, and so does setLights. Each call therefore advances the document's revision.
    m_items = items;
    // Wrapped here, a rotation stays within one turn whichever caller built the list.
    for (SceneItem& item : m_items) item.rotation = withinTurn(item.rotation, AngleRange::eitherWay);
    Q_EMIT itemsChanged();
}

void StudioModel::setLights(const QList<StudioLight>& lights) {
    m_lights = heldLights(lights);
    Q_EMIT lightsChanged();
}

void StudioModel::setError(std::optional<QString> message) {
    store(this, m_error, message, &StudioModel::errorChanged);
}

void StudioModel::setPaused(bool paused) { store(this, m_paused, paused, &StudioModel::pausedChanged); }

// ---- Look and lens ----------------------------------------------------------------------------

void StudioModel::setPreviewQuality(PreviewQuality quality) {
    store(this, m_previewQuality, quality, &StudioModel::previewQualityChanged);
    // The versions advance and the image restarts even when the quality is the one already set,
    // because the result of store is not looked at.
    m_host->advancePreviewVersion();
    m_host->advanceImageVersion();
    if (renderer()) renderer()->reset();
}

// Stores the focal length and moves the live camera to match. goTo calls storeFocal alone, since
// going through applyCamera would replace the shot's exact field of view with one worked out from
// the lens.
void StudioModel::setFocal(float millimetres) {
    storeFocal(millimetres);
    applyCamera();
}

void StudioModel::storeFocal(float millimetres) { store(this, m_focal, millimetres, &StudioModel::focalChanged); }

void StudioModel::storeLook(const ShotLook& look) {
    // The lights are held to their ranges before the comparison, so a look whose lights come out
    // equal to the present ones sends no signal.
    store(this, m_lights, heldLights(look.lights), &StudioModel::lightsChanged);
    // This follows the store because the selected light is judged against the new lights; one they
    // no longer contain would leave a selection with nothing behind it.
    if (m_selected->selectedLight() && !selectedLightValue()) setSelectedLight(std::nullopt);
    m_look->storeLook(look);
}

// Brings the live renderer into line with what storeLook has stored, so it has to run after it.
// Without a renderer the stored values simply wait.
void StudioModel::writeLook() {
    uploadLights();
    if (!renderer()) return;
    fill(renderer()->settings());
    // The catcher's light follows the sun and sky just written.
    renderer()->setFloorCatcher(floorIsCatcher(m_look->value().backdrop));
    // Samples gathered under the old settings would otherwise mix into the new image.
    renderer()->reset();
}

void StudioModel::applyCamera() {
    if (!renderer()) return;
    // The renderer takes an angle and not a focal length, so the stored lens is converted on each
    // call.
    renderer()->camera().fovDeg = fovDeg(m_focal);
    m_host->advanceImageVersion();
    renderer()->reset();
}

// floorHeight gives no height exactly when one of the items is a stage.
bool StudioModel::hasStage() const { return !floorHeight(m_items); }

// The studio's own floor lies at height 0. A single stage among the items takes it away, and an
// empty list still has it; keepCameraAboveFloor takes its limit from this result.
std::optional<float> StudioModel::floorHeight(const QList<SceneItem>& items) {
    for (const SceneItem& item : items)
        if (item.isStage()) return std::nullopt;
    return 0.0f;
}

// ---- Status ----------------------------------------------------------------------------------

void StudioModel::setViewportStatus(const QString& text) { m_status->setText(text); }

} // namespace kestrava
