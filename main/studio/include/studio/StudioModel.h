// The one model of the open scene, on the main thread: products, lights, sky, sun, floor,
// backdrop, shots and material edits, with undo and redo. Every edit reaches the renderer as a
// look update, an in-place renderer edit, or a renderer rebuilt in the background.
// Its state lives in child objects with one job each (the renderer host, the render jobs, the
// document state, the undo history, the shot list, the selection and the look). The render
// jobs, the document state, the undo history, the look with its skies, the shots and the loading
// flag are followed on themselves, and each child carries out its own writes; the renderer and
// the selection are still announced here as the model's own. What takes in more than one child
// (adding, restoring, undo, whole looks, shots taken from the view) is the model's. How one
// editor window shows the scene (its page, tool and render dialog) is that window's EditorState,
// not the model's.
#pragma once

#include "kestrava/Math.h"
#include "modelreading/LoadedScene.h"
#include "renderer/Backdrop.h"
#include "renderer/OrbitCamera.h"
#include "renderer/Renderer.h"
#include "renderer/Settings.h"
#include "studio/DocumentState.h"
#include "studio/EditorModes.h"
#include "studio/Fields.h"
#include "studio/LightLook.h"
#include "studio/RenderJobs.h"
#include "studio/RenderSpeed.h"
#include "studio/RendererHost.h"
#include "studio/SceneItem.h"
#include "studio/SelectionState.h"
#include "studio/Shot.h"
#include "studio/ShotList.h"
#include "studio/Sky.h"
#include "studio/StatusObjects.h"
#include "studio/StudioLight.h"
#include "studio/StudioLook.h"
#include "studio/StudioServices.h"
#include "studio/UndoHistory.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

Q_DECLARE_OPAQUE_POINTER(kestrava::Renderer*)

namespace kestrava {

// Where the model finds what the program ships: the bundled skies and the kernel module.
struct StudioResources {
    QString skyFolder;    // holds venice_sunset_1k.hdr and the other bundled skies
    QString kernelModule; // the path-tracing kernels every renderer is built from

    // The resources installed beside the program (share/kestrava-studio, lib/kestrava-studio).
    static StudioResources bundled();
};

class StudioModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrava::Renderer* renderer READ renderer NOTIFY rendererChanged)
    Q_PROPERTY(QList<kestrava::SceneItem> items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(std::optional<QUuid> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QSet<QUuid> selectedIDs READ selectedIDs NOTIFY selectedIDsChanged)
    Q_PROPERTY(QList<kestrava::StudioLight> lights READ lights WRITE setLights NOTIFY lightsChanged)
    Q_PROPERTY(std::optional<QUuid> selectedLight READ selectedLight WRITE setSelectedLight NOTIFY selectedLightChanged)
    Q_PROPERTY(std::optional<int> selectedNode READ selectedNode WRITE setSelectedNode NOTIFY selectedNodeChanged)
    Q_PROPERTY(std::optional<int> selectedMaterial READ selectedMaterial WRITE setSelectedMaterial NOTIFY
                   selectedMaterialChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(kestrava::PreviewQuality previewQuality READ previewQuality WRITE setPreviewQuality NOTIFY
                   previewQualityChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(float focal READ focal WRITE setFocal NOTIFY focalChanged)
    Q_PROPERTY(float groupTurn READ groupTurn NOTIFY groupTurnChanged)
    Q_PROPERTY(float groupFactor READ groupFactor NOTIFY groupFactorChanged)

public:
    using Placement = kestrava::Placement;
    using StillProgress = kestrava::StillProgress;
    struct SceneCentre {
        float3 centre;
        float radius = 0.5f;
    };
    // One material of the selected product, by its index within the product.
    struct MaterialEntry {
        int index = 0;
        QString name;
        bool operator==(const MaterialEntry&) const = default;
    };
    // A material's swatch: its sRGB colour and its base-colour picture (null when none).
    struct MaterialSwatch {
        float3 color;
        QImage texture;
    };
    // A material as loaded, with its texture references in slot order.
    struct LoadedMaterial {
        GPUMaterial material;
        std::array<GPUTexRef, kTexSlots> refs;
    };
    // What lies under a drop point: a renderer object and a material of the merged list, as
    // picking reports them.
    struct Hit {
        int object = 0;
        int material = 0;
    };
    // A material link read back: its kind ("preset", "polyhaven") and identifier.
    struct ShelfMaterial {
        QString kind;
        QString id;
        bool operator==(const ShelfMaterial&) const = default;
    };
    enum class DropKind { product, texture, sky, scene, none };

    // Bounces of the live view when it sharpens, and while live when the quality names none.
    static constexpr uint32_t fullBounces = 8;

    explicit StudioModel(QObject* parent = nullptr);
    explicit StudioModel(const StudioResources& resources, QObject* parent = nullptr);
    ~StudioModel() override;

    // The services of the subsystems above (StudioServices.h), each installed by its owner; null
    // until then. Installing replaces any earlier one.
    LibraryDownloads* libraryDownloads() const { return m_libraryDownloads; }
    void setLibraryDownloads(LibraryDownloads* downloads) { m_libraryDownloads = downloads; }
    CatalogueDownloads* catalogueDownloads() const { return m_catalogueDownloads; }
    void setCatalogueDownloads(CatalogueDownloads* downloads) { m_catalogueDownloads = downloads; }
    ConfiguredChoices* configuredChoices() const { return m_configuredChoices; }
    void setConfiguredChoices(ConfiguredChoices* choices) { m_configuredChoices = choices; }
    SceneFingerprint* sceneFingerprint() const { return m_sceneFingerprint; }
    void setSceneFingerprint(SceneFingerprint* fingerprint) { m_sceneFingerprint = fingerprint; }
    LiveView* liveView() const { return m_liveView; }
    void setLiveView(LiveView* view) { m_liveView = view; }
    // How fast this computer renders, for the render dialog's estimates.
    RenderSpeed& renderSpeed() { return m_renderSpeed; }
    const RenderSpeed& renderSpeed() const { return m_renderSpeed; }

    // ---- The children that other layers drive or read directly ---------------------------
    // The live renderer and the bookkeeping of its builds; the viewport and the render jobs
    // drive it directly.
    RendererHost& rendererHost() const { return *m_host; }
    // The final renders under way: the job runner hands each step over to it, the render dialog
    // shows and cancels them there.
    RenderJobs& renderJobs() const { return *m_jobs; }
    // The scene's file, its unsaved changes and the recent products; the top bar and the recent
    // files show it. Which file the scene is and whether it is saved go together, through
    // setDocument, recoverDocument, markClean and updateDirty below.
    DocumentState& document() const { return *m_document; }
    // The sun, the skies, the backdrop and the floor; views read, write and follow them there, and
    // a write reaches the live renderer itself. Choosing a sky and whole looks, which take in the
    // lights, the products or the model's error, are the model's below.
    StudioLook& look() const { return *m_look; }
    // The shots and which of them is current; views read, rename, size and delete them there.
    // Adding a shot, going to one and updating it from the view take in the camera and the look,
    // and are the model's below.
    ShotList& shotList() const { return *m_shots; }
    // Whether there is a step to undo or redo; the steps are taken through checkpoint, undo and
    // redo below, which bring back products and lights together.
    const UndoHistory& undoHistory() const { return *m_undo; }

    // ---- Published state ------------------------------------------------------------------
    Renderer* renderer() const { return m_host->renderer(); }
    const QList<SceneItem>& items() const { return m_items; }
    void setItems(const QList<SceneItem>& items); // stores only; callers reload or edit the renderer
    std::optional<QUuid> selection() const { return m_selected->selection(); }
    void setSelection(std::optional<QUuid> selection) { m_selected->setSelection(selection); }
    QSet<QUuid> selectedIDs() const { return m_selected->selectedIDs(); }
    const QList<StudioLight>& lights() const { return m_lights; }
    void setLights(const QList<StudioLight>& lights); // stores only
    std::optional<QUuid> selectedLight() const { return m_selected->selectedLight(); }
    void setSelectedLight(std::optional<QUuid> light) { m_selected->setSelectedLight(light); }
    std::optional<int> selectedNode() const { return m_selected->selectedNode(); }
    void setSelectedNode(std::optional<int> node) { m_selected->setSelectedNode(node); }
    std::optional<int> selectedMaterial() const { return m_selected->selectedMaterial(); }
    void setSelectedMaterial(std::optional<int> material) { m_selected->setSelectedMaterial(material); }
    std::optional<QString> error() const { return m_error; }
    void setError(std::optional<QString> message);
    PreviewQuality previewQuality() const { return m_previewQuality; }
    void setPreviewQuality(PreviewQuality quality);
    bool paused() const { return m_paused; }
    void setPaused(bool paused);
    float focal() const { return m_focal; }
    void setFocal(float millimetres);
    float groupTurn() const { return m_selected->groupTurn(); }
    float groupFactor() const { return m_selected->groupFactor(); }

    // ---- Configurator ---------------------------------------------------------------------
    // The configurator's generation of choices: only the newest choice may reach the scene.
    qint64 configureGeneration() const { return m_configureGeneration; }
    qint64 advanceConfigureGeneration() { return ++m_configureGeneration; }

    // ---- Status feeds ----------------------------------------------------------------------
    ShotStatus* shotStatus() const { return m_shotStatus; }
    ViewportStatus* status() const { return m_status; }
    QString viewportStatus() const { return m_status->text(); }
    void setViewportStatus(const QString& text);
    // The view no longer matches the current shot (camera or look).
    bool currentShotModified() const;
    void refreshShotStatus();

    // ---- The renderer's objects -----------------------------------------------------------
    // The union of the live renderer's world bounds of these products; products the renderer does
    // not have (a reload pending or failed) are left out. None when nothing finite is left.
    std::optional<std::pair<float3, float3>> boundsOf(const QSet<QUuid>& ids) const;

    // ---- Selection and group transforms ---------------------------------------------------
    std::optional<SceneItem> selectedItem() const;
    std::optional<int> selectedIndex() const;
    bool isGroupSelection() const { return m_selected->selectedIDs().size() > 1; }
    QList<int> selectedIndices() const;
    std::map<QUuid, Placement> selectedPlacements() const;
    float3 selectionPivot() const;
    float selectionRingRadius() const;
    void setGroup(const QSet<QUuid>& ids, std::optional<QUuid> primary) { m_selected->setGroup(ids, primary); }
    void toggleSelection(const QUuid& id);
    void select(const QList<QUuid>& ids, bool adding);
    void selectAll();
    void makePrimary(const QUuid& id);
    // Changes one product in place as part of an edit gesture (one undo step per gesture).
    void edit(const QUuid& id, const std::function<void(SceneItem&)>& change);
    void placeGroup(const std::map<QUuid, Placement>& starts, float3 pivot = {}, float3 offset = {}, float turn = 0,
                    float factor = 1);
    void setGroupPosition(float3 point);
    void setGroupTurn(float degrees);
    void setGroupScale(float factor);
    void endGroupField();
    // Closes the open edit gesture of products, lights or materials.
    void endEdit();

    // ---- Adding products ------------------------------------------------------------------
    // Starts adding a file and returns at once; the product appears when its task finishes.
    void add(const QUrl& url, bool remember = true, const std::optional<LibraryModel>& library = std::nullopt,
             const std::optional<AmazonRef>& amazon = std::nullopt, std::optional<float3> at = std::nullopt);
    // The facts of a GLB file, read once per file; none after a failure, which it reports.
    QCoro::Task<std::optional<ProductInfo>> info(QUrl url);
    // The same, throwing the failure: the file's error, or a ModelSizeError for a model the
    // studio cannot frame and light.
    QCoro::Task<ProductInfo> productInfo(QUrl url);
    void addPrimitive(Primitive primitive);
    // Where a new product with these facts stands: beside the products that are not stages, or
    // at the origin when there are none.
    float3 placeBeside(const ProductInfo& info) const;
    // Puts a new product in the scene as one undo step, selects it and rebuilds the renderer
    // (keeping the camera once other products are there).
    void addItem(const SceneItem& item);
    void chooseVariant(std::optional<QString> variant);

    // ---- Scene contents -------------------------------------------------------------------
    void newScene();
    void restore(const QList<SceneItem>& items, const QList<StudioLight>& lights, const ShotLook& look,
                 std::optional<OrbitCamera> camera, std::optional<float> focal, const QList<Shot>& shots,
                 std::optional<QUuid> currentShot);
    void removeSelected();
    void duplicateSelected();
    void markClean();
    // Works out the edited mark again when the scene changed since it last was (the document's
    // revision moved): the scene is compared with the saved one by its fingerprint.
    void updateDirty();
    // The same with the fingerprint of the scene at `revision`, taken elsewhere (off the main
    // thread, from SceneContents taken at that revision): an answer for a state older than the
    // one the mark answers for changes nothing. The scene may have changed since: the mark then
    // answers for that revision, and the next updateDirty looks again.
    void updateDirty(qint64 revision, const std::optional<QByteArray>& fingerprint);
    // The scene is the one in the package at `url`, just saved there or opened from it: that is its
    // document, and nothing is unsaved.
    void setDocument(const QUrl& url);
    // The scene came back from the recovery file: its document is `url` (none for a scene never
    // saved), and all of it counts as unsaved.
    void recoverDocument(std::optional<QUrl> url);
    // Every file the undo and redo history can bring back, and the floor's maps.
    QSet<QString> undoFilePaths() const;
    QString sceneName() const;
    SceneCentre sceneCentre() const;
    std::optional<StudioLight> selectedLightValue() const;

    // ---- Undo and redo --------------------------------------------------------------------
    void checkpoint();
    void undo();
    void redo();

    // ---- Settings and reload --------------------------------------------------------------
    // A complete render description for the given items (the model's when absent) and look
    // (the model's current look when absent).
    Settings makeSettings(QSize size, const std::optional<QList<SceneItem>>& items = std::nullopt,
                          const std::optional<ShotLook>& look = std::nullopt) const;
    // Writes the look-dependent part of a render description (StudioLook::fill) of this look, or
    // of the studio's.
    void fill(Settings& settings, const std::optional<ShotLook>& look = std::nullopt) const;
    ShotLook currentLook() const;
    // Applies a whole look at once: its fields and lights are stored, a sky of its own is chosen
    // (which rebuilds), the live renderer gets the look in one write and starts its picture once,
    // and the configured products its selections name go back to those picks.
    void setLook(const ShotLook& look);
    // Rebuilds the renderer in the background; only the newest request installs its result.
    void reload(bool keepCamera);

    // ---- Look -----------------------------------------------------------------------------
    bool showsSkyImage() const { return m_look->value().backdrop == Backdrop::sky && m_look->value().skyBehind; }
    bool hasStage() const;
    // The height of the studio's floor under `items`: none when a stage among them brings its own.
    static std::optional<float> floorHeight(const QList<SceneItem>& items);

    // ---- Lights and skies -----------------------------------------------------------------
    void addLight(StudioLight::Kind kind);
    void editLight(const QUuid& id, const std::function<void(StudioLight&)>& change);
    void aimSelectedLight();
    void chooseSky(const Sky& sky);
    void addSky(const Sky& sky);
    // Adds the sky file a panel chose (FileRequest::sky) under its file's name and chooses it.
    void addSkyFile(const QUrl& file);
    // A lighting preset applied as one look: its sky, sun and lights, the lights as one undo step.
    void applyLook(const LightLook& preset);

    // ---- Materials ------------------------------------------------------------------------
    QList<MaterialEntry> selectedMaterials() const;
    QImage textureImage(const GPUTexRef& ref);
    MaterialSwatch materialLook(int item, int material);
    void editMaterial(const std::function<void(MaterialEdit&)>& change);
    void applyTexture(const QString& color, std::optional<QString> normal, std::optional<QString> arm);
    // Puts a texture file (chosen for FileRequest::texture, or dropped) on the selected material
    // as its colour texture or normal map, as one undo step; nothing without a selected material.
    void replaceTexture(bool normal, const QString& path);
    void resetMaterial();
    // `item` indexes `items` (the model's when absent); `on` is the renderer to read or write
    // (the model's when null), built from that list.
    std::optional<LoadedMaterial> originalMaterial(int item, int material, Renderer* on = nullptr) const;
    float originalTiling(int item, int material, Renderer* on = nullptr) const;
    void applyMaterial(int item, int material, Renderer* on = nullptr,
                       const std::optional<QList<SceneItem>>& items = std::nullopt);
    void applyAllMaterials(Renderer* on = nullptr, const std::optional<QList<SceneItem>>& items = std::nullopt);

    // ---- Material shelf and drops ---------------------------------------------------------
    static QUrl materialLinkForPreset(const QString& name);
    static QUrl materialLinkForPolyHaven(const QString& id);
    static DropKind dropKind(const QUrl& url);
    static std::optional<ShelfMaterial> shelfMaterial(const QUrl& url);
    // Each returns a message for the user, or none when the drop or click was taken.
    std::optional<QString> applyShelf(const QUrl& url, std::optional<Hit> hit);
    void applyShelfToFloor(const QUrl& url);
    std::optional<QString> drop(const QList<QUrl>& urls, std::optional<float3> floor, std::optional<Hit> hit);
    void dropToFloor();

    // ---- Shots ----------------------------------------------------------------------------
    void addShot();
    void goTo(const Shot& shot);
    void updateCurrentShot();
    void frameProduct();
    // Brings the live view's eye back above the floor (keptAboveFloor) after the view has moved.
    void keepCameraAboveFloor();

Q_SIGNALS:
    void rendererChanged();
    void itemsChanged();
    void selectionChanged();
    void selectedIDsChanged();
    void lightsChanged();
    void selectedLightChanged();
    void selectedNodeChanged();
    void selectedMaterialChanged();
    void errorChanged();
    void previewQualityChanged();
    void pausedChanged();
    void focalChanged();
    void groupTurnChanged();
    void groupFactorChanged();
    // A scene package dropped on the studio, for the documents to open.
    void sceneOpenRequested(const QUrl& url);
    // A Poly Haven texture from the material shelf, for the selected material or the floor.
    void polyHavenTextureRequested(const QString& id, bool floor);

private:
    // Looks.
    // Stores a look's fields and lights, announcing each that changed; not its sky or picks, and
    // nothing reaches the renderer.
    void storeLook(const ShotLook& look);
    // The whole look into the live renderer (its settings, the lights and the floor catcher) and
    // one new picture.
    void writeLook();
    void applyCamera();
    void storeFocal(float millimetres);
    // Renderer plumbing.
    // Puts the lights into the live renderer and moves the image version on, renderer or not.
    void uploadLights();
    std::optional<int> objectIndex(int item, const QList<SceneItem>& list, const Renderer* on) const;
    QSet<QUuid> itemIDs() const;
    QCoro::Task<> runReload(qint64 generation, Settings settings, std::optional<OrbitCamera> kept, QList<QUuid> ids);
    // Adding.
    QCoro::Task<> addGLB(QUrl url, std::optional<LibraryModel> library, std::optional<AmazonRef> amazon,
                         std::optional<float3> at, bool stage);
    QCoro::Task<> addConverted(QUrl url, std::optional<float3> at);
    // Undo.
    SceneState sceneState() const { return {m_items, m_lights}; }
    void applyState(const SceneState& state);
    // The scene's fingerprint now, for comparing with the saved one.
    std::optional<QByteArray> fingerprint() const;
    // A new scene without a document, products, lights or shots, which never asks to be saved.
    bool untouched() const;
    // Shots and looks.
    bool sameLook(const ShotLook& stored, const ShotLook& current) const;
    Picks effectivePicks(const ConfiguredState& state) const;
    // Decodes a sky just made current in the background; one that fails is taken back (and, with
    // `unlist`, taken off the list), the sky before it is current again and the error names it.
    QCoro::Task<> checkSkyDecodes(Sky sky, std::optional<Sky> previous, QString previousPath, bool unlist);
    // The group edit's start, taken at its first change.
    const SelectionState::GroupStart& groupStart();
    // Selects the product and material a hit names; false when the hit names nothing here.
    bool selectHit(const std::optional<Hit>& hit);

    LibraryDownloads* m_libraryDownloads = nullptr;
    CatalogueDownloads* m_catalogueDownloads = nullptr;
    ConfiguredChoices* m_configuredChoices = nullptr;
    SceneFingerprint* m_sceneFingerprint = nullptr;
    LiveView* m_liveView = nullptr;
    RenderSpeed m_renderSpeed = RenderSpeed::kept();

    RendererHost* const m_host;
    RenderJobs* const m_jobs;
    DocumentState* const m_document;
    UndoHistory* const m_undo;
    ShotList* const m_shots;
    SelectionState* const m_selected;
    StudioLook* const m_look;

    QList<SceneItem> m_items;
    QList<StudioLight> m_lights;
    std::optional<QString> m_error;
    std::optional<OrbitCamera> m_pendingCamera;
    ViewportStatus* const m_status;
    ShotStatus* const m_shotStatus;
    PreviewQuality m_previewQuality = PreviewQuality::full;
    bool m_paused = false;
    float m_focal = 35;
    QHash<QUrl, ProductInfo> m_infoCache;
    qint64 m_configureGeneration = 0;
    QHash<QString, QImage> m_textureImages;
};

} // namespace kestrava
