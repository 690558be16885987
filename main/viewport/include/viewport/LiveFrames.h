// The live view's frames, apart from the widget that shows them: the studio's scene path-traced on
// the compute device at the display's rate, refining while nothing changes. The main thread owns the
// studio's renderer and only encodes: frames finish on the device's workers and come back as
// pictures, the denoiser runs on a thread of its own and copies the accumulation first, which no
// frame writes until that copy is done. The widget feeds it the view's size, its ticks and the
// changes its input makes, and paints the picture it hands back.
//
// The screen never shows the past: a change cancels every frame begun before it, queued or
// being drawn, and no picture of one reaches the screen. While the scene changes one real-time
// frame is on the device at a time; pointer moves and wheel turns that arrive while it is drawn
// are held and handed back together when it is done, so a drag shows a new picture as often as the
// device can make one instead of cancelling every frame before it is finished.
#pragma once

#include "renderer/BackdropCompositor.h"
#include "renderer/Denoiser.h"
#include "renderer/RealtimeSession.h"
#include "studio/StudioServices.h"
#include "viewport/Refinement.h"

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSize>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrava {

class StudioModel;

class LiveFrames : public QObject, public LiveView {
    Q_OBJECT
public:
    // Pictures in flight on the device at most; a frame finding none free is
    // skipped.
    static constexpr int ringSize = 3;

    // What a frame needs of the view that shows it.
    struct View {
        QSize points;          // the view's size
        qreal scale = 1;       // its screen's scale factor
        bool dragging = false; // a drag moves the camera or the scene: the frame is the draft
    };
    // Pointer input that waits for the live frame being drawn.
    struct HeldInput {
        std::optional<std::pair<QPointF, bool>> move; // the latest drag position, and Shift
        std::vector<std::pair<float, bool>> wheel;    // zoom steps, and whether each was precise
        bool empty() const { return !move && wheel.empty(); }
    };

    // Registers itself as the model's live view while it lives.
    explicit LiveFrames(StudioModel& model, FrameClock clock = steadyClock(), QObject* parent = nullptr);
    ~LiveFrames() override;

    // Sizes the drawable for a view of `points` on a screen of `scale`; a new size makes new
    // sessions and drops the picture on screen.
    void fit(QSize points, qreal scale);
    // One frame of the loop.
    void drawFrame(const View& view);
    // The scene or the camera changed: refinement starts over, and no frame begun before reaches the
    // screen.
    void changed();

    // Input begins to be applied now: the change it makes is traced from here. Once it is applied
    // without a change, nothing is.
    void applyingInput();
    void inputApplied();
    // The frame loop has followed every change of the scene's picture so far.
    bool followsScene() const;
    // Holds a drag's move while a draft is being drawn (the newest replaces the one before), or a
    // zoom step while any live frame is; true when held.
    bool holdMove(QPointF at, bool shift);
    bool holdWheel(float deltaY, bool precise);
    // The input held so far, which is held no more.
    HeldInput takeHeldInput();
    bool liveFrameInFlight() const { return m_liveInFlight > 0; }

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

Q_SIGNALS:
    // The picture on screen changed: a new one came, or none fits any more.
    void pictureChanged();
    // A new picture reached the screen.
    void pictureShown();
    // No live frame is on the device any more, and input is held for the next one or the scene is
    // live: that frame starts now, from the newest input, rather than at the next display tick.
    void deviceFree();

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

    void rebuildForSize();
    void frameDone(const Ticket& ticket, QImage image, gpu::CommandBufferStatus status, double deviceSeconds);
    // Denoises the accumulation of `samples` samples a pixel (and the shadow it caught) off the main
    // thread.
    void startDenoise(uint64_t generation, uint32_t samples);
    void denoiseDone(uint64_t generation, bool ok, double seconds);
    void dropInFlight();
    const gpu::Texture* source(FramePlan::Source source) const;
    // The shadow of the session's last real-time frame over a plain backdrop: none when the session
    // could not make it.
    const gpu::Texture& realtimeShadow(const RealtimeSession& session) const;

    StudioModel& m_model;
    FrameClock m_clock;
    // KESTRAVA_STUDIO_FRAMELOG in the environment (any value, the empty one too): every completed
    // frame writes its time, phase and time on the device to standard error, and every real-time
    // session made its input and output sizes. Without it the view prints nothing.
    const bool m_frameLog = qEnvironmentVariableIsSet("KESTRAVA_STUDIO_FRAMELOG");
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
    gpu::Texture m_noShadow; // the shadow of a real-time frame whose session could not make one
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
    int m_liveInFlight = 0;   // live frames of this epoch not yet back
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
};

} // namespace kestrava
