// The live view: the studio's scene path-traced on the compute device at the
// display's rate, refining while nothing changes, with the selection, gizmo and
// light overlays painted over the picture, and the pointer, keyboard and drop
// handling that edits the scene through the studio model. The main thread only
// encodes: frames finish on the device's workers and come back as pictures, the
// denoiser runs on a thread of its own.
#pragma once

#include "renderer/BackdropCompositor.h"
#include "renderer/Denoiser.h"
#include "renderer/RealtimeSession.h"
#include "renderer/RendererPicking.h"
#include "viewport/Drag.h"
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

class StudioModel;

class ViewportView : public QWidget {
    Q_OBJECT
public:
    // Frames in flight on the device at most; a frame finding none free is
    // skipped.
    static constexpr int ringSize = 3;
    // The drawable's longer side in pixels at most.
    static constexpr int maxPixels = 2600;

    explicit ViewportView(StudioModel& model, FrameClock clock = steadyClock(), QWidget* parent = nullptr);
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
    // A picture of what the view shows, 320 points wide; null without a renderer.
    QImage snapshot();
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
    // One output picture of the ring and whether a frame is drawing into it.
    struct Slot {
        gpu::Texture texture;
        bool busy = false;
    };
    // What a frame's completion brings back besides its picture.
    struct Ticket {
        quint64 epoch = 0;
        int slot = -1; // the ring's picture it presents into; none when it presents nothing
        quint64 serial = 0;
        bool capture = false;
        uint64_t generation = 0;
        Phase phase = Phase::live;
        double encodedAt = 0;
    };

    // Frame loop.
    void moved();
    void rebuildForSize();
    void sizeDrawable();
    void followPause();
    void frameDone(const Ticket& ticket, QImage image, bool failed);
    // The renderer goes to a final render: what that render's thread waits on first.
    std::function<void()> handOff();
    void startDenoise(uint64_t generation);
    void denoiseDone(uint64_t generation, bool ok);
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
    void released(QPointF p);
    void withCamera(const std::function<void(OrbitCamera&)>& change);
    // Drops.
    QList<QUrl> droppedURLs(const QMimeData* data) const;
    std::optional<QString> dropPreview(const QList<QUrl>& urls, QPointF p) const;
    bool drop(const QList<QUrl>& urls, QPointF p);
    bool floorUnder(QPointF p) const;
    void showDrop(std::optional<QString> text, QPointF p);

    StudioModel& m_model;
    FrameClock m_clock;
    // KESTRAVA_STUDIO_FRAMELOG in the environment (any value, the empty one too): every completed
    // frame writes its time, phase and time on the device to standard error.
    const bool m_frameLog = qEnvironmentVariableIsSet("KESTRAVA_STUDIO_FRAMELOG");
    QTimer m_timer;
    Refinement m_refinement;
    StatusLine m_status;

    // Per-size objects, rebuilt with the drawable.
    QSize m_pixels;
    qint64 m_rendererVersion = -1, m_previewVersion = -1, m_imageVersion = -1;
    std::unique_ptr<RealtimeSession> m_rt;
    std::shared_ptr<OIDN> m_oidn, m_shadowOIDN;
    gpu::Texture m_pictureTexture, m_denoised, m_denoisedShadow;
    std::optional<std::unique_ptr<BackdropCompositor>> m_compositor;
    bool m_denoiseOK = false;

    // Frames in flight: an epoch that drops the results of work begun before a
    // rebuild, and the serial number of each frame so an older one never replaces
    // a newer one.
    std::vector<Slot> m_ring;
    quint64 m_epoch = 0;
    quint64 m_serial = 0;
    quint64 m_shownSerial = 0;
    std::vector<gpu::CommandBuffer> m_inFlight;
    bool m_denoising = false;
    QFuture<void> m_denoise;
    QImage m_picture;
    Phase m_shownPhase = Phase::live;
    bool m_wasStill = false;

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
