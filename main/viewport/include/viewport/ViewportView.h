// The live view: the studio's scene path-traced on the compute device at the
// display's rate, refining while nothing changes, with the selection, gizmo and
// light overlays painted over the picture, and the pointer, keyboard and drop
// handling that edits the scene through the studio model. The main thread owns the
// studio's renderer and only encodes: frames finish on the device's workers and come
// back as pictures, the denoiser runs on a thread of its own and copies the
// accumulation first, which no frame writes until that copy is done.
//
// The screen never shows the past: a change cancels every frame begun before it, queued or
// being drawn, and no picture of one reaches the screen. While the scene changes one real-time
// frame is on the device at a time; pointer moves and wheel turns that arrive while it is drawn
// are held and applied together when it is done, so a drag shows a new picture as often as the
// device can make one instead of cancelling every frame before it is finished.
#pragma once

#include "renderer/BackdropCompositor.h"
#include "renderer/Denoiser.h"
#include "renderer/RealtimeSession.h"
#include "renderer/RendererPicking.h"
#include "studio/StudioServices.h"
#include "viewport/Drag.h"
#include "viewport/DrawableSize.h"
#include "viewport/Gizmo.h"
#include "viewport/Refinement.h"
#include "viewport/ViewGeometry.h"

#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace kestrava {

class EditorState;
class StudioModel;

class ViewportView : public QWidget, public LiveView {
    Q_OBJECT
public:
    // Pictures in flight on the device at most; a frame finding none free is
    // skipped.
    static constexpr int ringSize = 3;

    // `editor` holds the transform tool.
    ViewportView(StudioModel& model, EditorState& editor, FrameClock clock = steadyClock(), QWidget* parent = nullptr);
    ~ViewportView() override;

    // One frame of the loop; the display timer calls it, tests and benchmarks may
    // too.
    void drawFrame();
    Phase phase() const { return m_refinement.phase(); }
    // The picture on screen now (null when none fits the view), and how many have
    // been shown.
    const QImage& picture() const { return m_picture; }
    quint64 picturesShown() const { return m_shownSerial; }
    // The phase the picture on screen was made in: sharp once the denoised image shows.
    Phase shownPhase() const { return m_shownPhase; }
    // Frames encoded so far; a picture whose number (picturesShown) is above this count was
    // encoded after now.
    quint64 framesEncoded() const { return m_serial; }
    // Changes the view has followed so far (each restarts refinement), and how many had been
    // followed when the picture on screen was encoded: equal unless the screen shows the past.
    uint64_t changesFollowed() const { return m_refinement.generation(); }
    uint64_t shownChange() const { return m_shownGeneration; }
    // The way the picture on screen came, from the change it follows to the screen, in seconds on
    // the steady clock whatever clock drives the refinement: what the benchmark traces edits by.
    struct FrameTrace {
        double applying = 0; // the view began to apply the newest change the picture follows
        double changed = 0;  // and had applied it
        double encoded = 0;  // the frame was encoded and committed to the device
        double started = 0;  // the device began it, after the work queued before it
        double traced = 0;   // its samples were traced
        double upscaled = 0; // its real-time frame was denoised and upscaled (a tracing frame: traced)
        double finished = 0; // its picture was tonemapped and laid over the backdrop
        double returned = 0; // the picture was read back and handed to the main thread
        double shown = 0;    // the main thread took it on screen
    };
    const FrameTrace& shownTrace() const { return m_shownTrace; }
    // When the newest sharpening began (the calm had lasted), had traced its samples and was
    // denoised, on the same clock; zero for what has not happened yet.
    struct SharpeningTrace {
        double began = 0, sampled = 0, denoised = 0;
    };
    const SharpeningTrace& sharpeningTrace() const { return m_sharpeningTrace; }
    // A picture of what the view shows, 320 points wide; null without a renderer.
    QImage snapshot() override;
    // The drop sentence on show, empty when none (for tests).
    QString dropText() const { return m_dropText; }

    QSize sizeHint() const override { return {800, 500}; }

Q_SIGNALS:
    // A new picture reached the screen.
    void pictureShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // One output picture of the ring, at the drawable's size and at the draft's, and whether a
    // frame is drawing into it.
    struct Slot {
        gpu::Texture texture, draft;
        bool busy = false;
    };
    // What a frame's completion brings back besides its picture.
    struct Ticket {
        quint64 epoch = 0;
        quint64 ring = 0; // the ring it presents into, and its picture there (none: no picture)
        int slot = -1;
        quint64 serial = 0;
        bool capture = false;
        bool live = false;   // a frame of the changing scene, of which one is drawn at a time
        bool traced = false; // it adds samples to the accumulation
        uint32_t measuredSamples = 0; // of a tracing pass at a final render's effort, timed for the speed
        uint64_t generation = 0;
        qint64 imageVersion = 0;
        Phase phase = Phase::live;
        uint32_t samples = 0; // the accumulation's samples once the frame has run
        double encodedAt = 0;
        bool realtime = false; // a real-time frame: its last work pass upscales
        size_t workPasses = 0; // the passes that trace, before those that make the picture
        FrameTrace trace;
    };
    // Pointer input that waits for the live frame being drawn.
    struct HeldInput {
        std::optional<std::pair<QPointF, bool>> move; // the latest drag position, and Shift
        std::vector<std::pair<float, bool>> wheel;    // zoom steps, and whether each was precise
        bool empty() const { return !move && wheel.empty(); }
    };

    // Frame loop.
    void moved();
    void rebuildForSize();
    void sizeDrawable();
    void followPause();
    void frameDone(const Ticket& ticket, QImage image, gpu::CommandBufferStatus status, double deviceSeconds);
    // Applies the held input once no live frame is being drawn; true when there was some.
    bool applyHeldInput();
    // Input applied with no live frame on the device: the frame that shows it starts now, not at
    // the next display tick.
    void drawAtOnce();
    // Denoises the accumulation of `samples` samples a pixel (and the shadow it caught) off the main
    // thread.
    void startDenoise(uint64_t generation, uint32_t samples);
    void denoiseDone(uint64_t generation, bool ok, double seconds);
    void dropInFlight();
    const gpu::Texture* source(FramePlan::Source source) const;
    // Geometry in view points, y up.
    std::optional<ViewGeometry> geometry() const;
    QPointF viewPoint(QPointF widgetPoint) const;
    std::optional<Handle> handleAt(QPointF p) const;
    std::optional<PickHit> pickAt(QPointF p) const;
    // Pointer.
    void beginDrag(QPointF p, bool shift, bool command, bool option);
    void dragged(QPointF loc, bool shift);
    void zoomBy(float deltaY, bool precise);
    // A drag that moves the camera or the scene is under way.
    bool dragging() const;
    void released(QPointF p);
    void withCamera(const std::function<void(OrbitCamera&)>& change);
    // Drops.
    QList<QUrl> droppedURLs(const QMimeData* data) const;
    std::optional<QString> dropPreview(const QList<QUrl>& urls, QPointF p) const;
    bool drop(const QList<QUrl>& urls, QPointF p);
    bool floorUnder(QPointF p) const;
    void showDrop(std::optional<QString> text, QPointF p);

    StudioModel& m_model;
    EditorState& m_editor;
    FrameClock m_clock;
    // KESTRAVA_STUDIO_FRAMELOG in the environment (any value, the empty one too): every completed
    // frame writes its time, phase and time on the device to standard error, and every real-time
    // session made its input and output sizes. Without it the view prints nothing.
    const bool m_frameLog = qEnvironmentVariableIsSet("KESTRAVA_STUDIO_FRAMELOG");
    QTimer m_timer;
    Refinement m_refinement;
    StatusLine m_status;

    // Per-size objects, rebuilt with the drawable.
    QSize m_pixels;
    QSize m_draftPixels;    // the picture's size during drags
    qreal m_sizedRatio = 0; // the device pixel ratio the drawable was sized for
    qint64 m_rendererVersion = -1, m_previewVersion = -1, m_imageVersion = -1;
    std::unique_ptr<RealtimeSession> m_rt;      // at the preview quality's size
    std::unique_ptr<RealtimeSession> m_draftRt; // at the draft's, for drags, into the draft's picture size
    RealtimeSession* m_lastRt = nullptr;        // the one the last real-time frame came from
    std::shared_ptr<OIDN> m_oidn, m_shadowOIDN;
    gpu::Texture m_pictureTexture, m_draftPictureTexture, m_denoised, m_denoisedShadow;
    gpu::Texture m_noShadow; // a real-time frame has no shadow pass of its own
    std::optional<std::unique_ptr<BackdropCompositor>> m_compositor;
    bool m_denoiseOK = false;

    // Frames in flight: an epoch that drops the results of work begun before a
    // change or a rebuild, and the serial number of each frame so an older one
    // never replaces a newer one.
    std::vector<Slot> m_ring;
    quint64 m_ringGeneration = 0;
    quint64 m_epoch = 0;
    quint64 m_serial = 0;
    quint64 m_shownSerial = 0;
    uint64_t m_shownGeneration = 0;
    int m_liveInFlight = 0; // live frames of this epoch not yet back
    bool m_liveDraft = false; // the live frame in flight is a drag's draft
    // The studio's measure of speed: passes at a final render's effort at the start of each
    // sharpening, one in flight at a time, until the device has spent long enough on them.
    struct SpeedSample {
        uint64_t generation = 0; // of the sharpening measured
        double samplePixels = 0, seconds = 0;
        bool inFlight = false, done = false;
    } m_speed;
    std::vector<gpu::CommandBuffer> m_inFlight;
    HeldInput m_held;
    bool m_denoising = false;
    bool m_denoiserReading = false; // the denoiser's thread still copies the accumulation
    QFuture<void> m_denoise;
    QImage m_picture;
    Phase m_shownPhase = Phase::live;
    FrameTrace m_shownTrace;
    SharpeningTrace m_sharpeningTrace;
    // For the trace: since when the input in hand has been applied (a restart takes it), and when
    // the newest change began to be applied and was.
    std::optional<double> m_applyingSince;
    double m_changeApplying = 0, m_changeApplied = 0;

    // Pointer state.
    Drag m_drag;
    std::optional<QPointF> m_lastMouse; // widget coordinates
    std::optional<QPointF> m_downAt;    // view points
    std::optional<Handle> m_hovered;
    std::optional<QPointF> m_readoutAt;
    std::optional<QPointF> m_boxTo;
    QString m_dropText;
    QPointF m_dropAt;
};

} // namespace kestrava
