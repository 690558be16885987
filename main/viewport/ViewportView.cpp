// The live view's frame loop: what each display tick encodes on the compute device, the ring of
// pictures coming back from it, the denoiser thread, sizing, snapshots and painting.
#include "viewport/ViewportView.h"

#include "renderer/FinalRender.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/Points.h"
#include "viewport/Overlay.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestrava {

namespace {

const QColor kClearColor = QColor::fromRgbF(0.12f, 0.12f, 0.13f);

gpu::Texture makeTexture(const gpu::Device& device, gpu::PixelFormat format, QSize size) {
    return device.makeTexture({format, uint32_t(size.width()), uint32_t(size.height()), gpu::StorageMode::Shared});
}

// The frame log's line: the frame's time, its phase and its time on the device.
void logFrame(double encodedAt, Phase phase, const gpu::CommandBuffer& done) {
    std::fprintf(stderr, "frame %.4f %s gpu %.2f ms\n", encodedAt, text(phase).toUtf8().constData(),
                 (done.gpuEndTime() - done.gpuStartTime()) * 1000);
}

void forgetFinished(std::vector<gpu::CommandBuffer>& buffers) {
    std::erase_if(buffers, [](const gpu::CommandBuffer& cb) { return cb.status() != gpu::CommandBufferStatus::Committed; });
}

// Copies a texture of RGBA floats into a vector.
std::vector<float> floats(const gpu::Texture& texture) {
    std::vector<float> values(size_t(texture.width()) * texture.height() * 4);
    texture.getBytes(values.data(), size_t(texture.width()) * 16, {0, 0}, {texture.width(), texture.height()});
    return values;
}

} // namespace

ViewportView::ViewportView(StudioModel& model, EditorState& editor, FrameClock clock, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_editor(editor),
      m_clock(std::move(clock)),
      m_refinement(m_clock),
      m_status(m_clock) {
    setObjectName(QStringLiteral("viewport"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ViewportView::drawFrame);
    connect(&m_model, &StudioModel::pausedChanged, this, &ViewportView::followPause);
    // The overlays are painted from the model as it is now: they follow it at once rather than with
    // the next picture, which a sharp view does not draw.
    for (const auto changed : {&StudioModel::selectionChanged, &StudioModel::selectedIDsChanged,
                               &StudioModel::selectedNodeChanged, &StudioModel::selectedLightChanged,
                               &StudioModel::lightsChanged, &StudioModel::itemsChanged, &StudioModel::rendererChanged})
        connect(&m_model, changed, this, qOverload<>(&QWidget::update));
    connect(&m_editor, &EditorState::gizmoChanged, this, qOverload<>(&QWidget::update));

    m_model.setLiveView(this);
}

ViewportView::~ViewportView() {
    if (m_model.liveView() == this) m_model.setLiveView(nullptr);
    m_timer.stop();
    // Completion handlers post to this view: let every one of them run first.
    for (const gpu::CommandBuffer& cb : m_inFlight) cb.cancel();
    for (const gpu::CommandBuffer& cb : m_inFlight) cb.waitUntilCompleted();
    m_denoise.waitForFinished();
}

void ViewportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followPause();
}

void ViewportView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ViewportView::followPause() {
    if (m_model.paused()) {
        m_timer.stop();
        m_model.setViewportStatus(QStringLiteral("Paused"));
        return;
    }
    if (!isVisible()) return;
    const QScreen* s = screen();
    const qreal rate = s && s->refreshRate() > 1 ? s->refreshRate() : 60;
    m_timer.start(std::max(1, int(std::lround(1000 / std::min(rate, 120.0)))));
}

void ViewportView::moved() {
    m_changeApplied = steadySeconds();
    m_changeApplying = m_applyingSince.value_or(m_changeApplied);
    m_applyingSince.reset();
    m_refinement.restart();
    // The restart follows every change made so far, to the scene's picture too: the next frame
    // need not notice that one again.
    m_imageVersion = m_model.rendererHost().imageVersion();
    // Frames begun before show the scene as it was: they stop (the renderer's reset cancels them)
    // and their pictures are dropped.
    ++m_epoch;
    m_liveInFlight = 0;
    if (Renderer* renderer = m_model.renderer()) renderer->reset();
}

void ViewportView::dropInFlight() {
    // Work begun before now carries the old epoch: its pictures are not shown. It may still be
    // drawing into the old pictures, so the ring starts over with new ones.
    ++m_epoch;
    m_liveInFlight = 0;
    for (const gpu::CommandBuffer& cb : m_inFlight) cb.cancel();
    m_ring.clear();
    ++m_ringGeneration;
    const Renderer* renderer = m_model.renderer();
    if (!renderer || m_pixels.isEmpty()) return;
    for (int i = 0; i < ringSize; ++i)
        m_ring.push_back({makeTexture(renderer->device(), gpu::PixelFormat::RGBA8Unorm, m_pixels),
                          makeTexture(renderer->device(), gpu::PixelFormat::RGBA8Unorm, m_draftPixels), false});
}

void ViewportView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeDrawable();
}

void ViewportView::sizeDrawable() {
    m_sizedRatio = devicePixelRatioF();
    const std::optional<QSize> fitted = drawableSize(size(), m_sizedRatio);
    if (!fitted || *fitted == m_pixels) return;
    const QSize pixels = *fitted;
    m_pixels = pixels;
    m_draftPixels = draftSize(pixels);
    m_model.rendererHost().setViewportPixels(pixels);
    // The picture on screen has the old size: show none rather than a stretched
    // one.
    m_picture = QImage();
    m_shownPhase = Phase::live;
    rebuildForSize();
    update();
}

bool ViewportView::applyHeldInput() {
    if (m_held.empty()) return false;
    HeldInput held;
    std::swap(held, m_held);
    for (const auto& [deltaY, precise] : held.wheel) zoomBy(deltaY, precise);
    if (held.move) dragged(held.move->first, held.move->second);
    return true;
}

void ViewportView::rebuildForSize() {
    Renderer* renderer = m_model.renderer();
    if (!renderer || m_pixels.isEmpty()) return;
    dropInFlight();
    const int w = m_pixels.width(), h = m_pixels.height();
    if (renderer->width() != w || renderer->height() != h) renderer->resize(w, h);
    const auto makeSession = [&](PreviewQuality quality, QSize size) -> std::unique_ptr<RealtimeSession> {
        try {
            auto session =
                std::make_unique<RealtimeSession>(renderer->device(), size.width(), size.height(), renderScale(quality));
            session->setJitterSign(-1);
            if (m_frameLog)
                std::fprintf(stderr, "realtime %s input=%dx%d output=%dx%d\n", title(quality).toLower().toUtf8().constData(),
                             session->inputWidth(), session->inputHeight(), size.width(), size.height());
            return session;
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    m_rt = makeSession(m_model.previewQuality(), m_pixels);
    // A drag always gets the draft, into a picture of at most maxDraftPixels: otherwise a frame
    // takes too long to follow the hand.
    m_draftRt = makeSession(PreviewQuality::draft, m_draftPixels);
    m_lastRt = nullptr;
    const auto makeDenoiser = [&](DenoiseQuality quality) -> std::shared_ptr<OIDN> {
        try {
            return std::make_shared<OIDN>(w, h, DenoiseFilter::best, quality);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    // A denoise still running keeps the old denoisers and textures; its result is
    // dropped. The sharp picture is denoised at the library's interactive setting, in half the
    // time; its shadow keeps the best, which leaves no dots along a product's foot.
    m_oidn = makeDenoiser(DenoiseQuality::interactive);
    m_shadowOIDN = makeDenoiser(DenoiseQuality::finalPicture);
    m_pictureTexture = makeTexture(renderer->device(), gpu::PixelFormat::RGBA8Unorm, m_pixels);
    m_draftPictureTexture = makeTexture(renderer->device(), gpu::PixelFormat::RGBA8Unorm, m_draftPixels);
    m_denoised = makeTexture(renderer->device(), gpu::PixelFormat::RGBA32Float, m_pixels);
    m_denoisedShadow = makeTexture(renderer->device(), gpu::PixelFormat::RGBA32Float, m_pixels);
    if (!m_noShadow) m_noShadow = makeTexture(renderer->device(), gpu::PixelFormat::RGBA32Float, {1, 1});
    if (!m_compositor) {
        try {
            m_compositor = std::make_unique<BackdropCompositor>(renderer->device());
        } catch (const std::exception&) {
            m_compositor = std::unique_ptr<BackdropCompositor>();
        }
    }
    moved();
}

const gpu::Texture* ViewportView::source(FramePlan::Source source) const {
    switch (source) {
    case FramePlan::Source::realtime:
        return m_lastRt ? &m_lastRt->output() : nullptr;
    case FramePlan::Source::denoised:
        return m_denoiseOK ? &m_denoised : nullptr;
    case FramePlan::Source::accumulation:
        return nullptr;
    }
    return nullptr;
}

void ViewportView::drawFrame() {
    Renderer* renderer = m_model.renderer();
    if (!renderer) {
        if (!m_picture.isNull()) {
            m_picture = QImage();
            m_shownPhase = Phase::live;
            update();
        }
        return;
    }
    // A move to a screen of another scale factor changes the drawable's size too.
    if (m_pixels.isEmpty() || devicePixelRatioF() != m_sizedRatio) sizeDrawable();
    const RendererHost& host = m_model.rendererHost();
    if (m_rendererVersion != host.rendererVersion() || m_previewVersion != host.previewVersion()) {
        m_rendererVersion = host.rendererVersion();
        m_previewVersion = host.previewVersion();
        m_imageVersion = host.imageVersion();
        rebuildForSize();
    }
    if (m_imageVersion != host.imageVersion()) {
        m_imageVersion = host.imageVersion();
        moved();
    }
    // The calm starts once the picture of the last change is on screen: a live frame still being
    // drawn, or pointer input held for the next one, means the user is not done yet.
    if (m_liveInFlight == 0 && m_held.empty() && m_refinement.advance()) {
        renderer->reset();
        m_sharpeningTrace = {steadySeconds()};
    }
    forgetFinished(m_inFlight);

    // While the hand moves the scene, the draft: the real-time pass at its smallest size and
    // fewest bounces.
    const bool draft = dragging() && m_draftRt;
    RealtimeSession* rt = draft ? m_draftRt.get() : m_rt.get();
    FrameInputs inputs;
    inputs.realtime = rt != nullptr;
    inputs.denoiser = m_oidn != nullptr;
    inputs.captureAllowed = !m_denoising;
    inputs.spp = renderer->spp();
    inputs.liveBounces = liveBounces(draft ? PreviewQuality::draft : m_model.previewQuality());
    inputs.fullBounces = StudioModel::fullBounces;
    const FramePlan plan = m_refinement.plan(inputs);
    const bool live = m_refinement.phase() == Phase::live;

    // While the scene changes, one frame at a time: the next one then starts from the newest state.
    // Sharpening keeps a few in flight; a frame that presents needs a free picture.
    const auto free = std::find_if(m_ring.begin(), m_ring.end(), [](const Slot& s) { return !s.busy; });
    const bool room = live ? m_liveInFlight == 0 : m_inFlight.size() < size_t(ringSize);
    const bool wanted = plan.work != FramePlan::Work::none || plan.present || plan.capture;
    // The denoiser's thread copies the accumulation first: no pass writes it meanwhile.
    const bool writable = plan.work != FramePlan::Work::trace || !m_denoiserReading;
    const gpu::CommandBuffer cb = wanted && room && writable && (!plan.present || free != m_ring.end())
                                      ? renderer->queue().makeCommandBuffer()
                                      : gpu::CommandBuffer();
    if (cb) {
        renderer->settings().bounces = plan.bounces;
        if (plan.work == FramePlan::Work::realtime) {
            // The other session's history is of an older view: this one starts afresh.
            if (rt != m_lastRt) rt->setNeedsReset(true);
            m_lastRt = rt;
            renderer->encodeRealtime(cb, *rt);
        }
        // A sharpening's first passes do a final render's work per sample, so their time tells how
        // fast this computer renders one; the others let settled pixels rest.
        if (m_speed.generation != m_refinement.generation()) m_speed = SpeedSample{m_refinement.generation()};
        const bool measures = plan.work == FramePlan::Work::trace && m_refinement.phase() == Phase::sharpening &&
                              !m_speed.done && !m_speed.inFlight;
        if (measures) m_speed.inFlight = true;
        if (plan.work == FramePlan::Work::trace)
            renderer->encodeTrace(cb, plan.samples, measures ? TraceEffort{} : kPreviewEffort);
        const size_t workPasses = cb.passCount();
        const bool sky = m_model.look().value().backdrop == Backdrop::sky;
        if (plan.capture && !sky) renderer->encodeExtractShadow(cb);
        Ticket ticket;
        ticket.epoch = m_epoch;
        ticket.ring = m_ringGeneration;
        ticket.serial = ++m_serial;
        ticket.capture = plan.capture;
        ticket.live = live;
        ticket.traced = plan.work == FramePlan::Work::trace;
        ticket.measuredSamples = measures ? plan.samples : 0;
        ticket.generation = m_refinement.generation();
        ticket.imageVersion = m_model.rendererHost().imageVersion();
        ticket.phase = m_refinement.phase();
        ticket.samples = renderer->spp();
        ticket.encodedAt = m_clock();
        ticket.workPasses = workPasses;
        ticket.realtime = plan.work == FramePlan::Work::realtime;
        ticket.trace.applying = m_changeApplying;
        ticket.trace.changed = m_changeApplied;
        gpu::Texture target;
        if (plan.present) {
            const gpu::Texture* from = source(plan.source);
            // A real-time frame carries no shadow pass; the raw one of the accumulation would be of
            // an earlier scene. The shadow comes with the sharp image.
            const bool sharp = m_refinement.phase() == Phase::sharp && m_denoiseOK;
            const gpu::Texture* shadow = sharp ? &m_denoisedShadow
                                         : plan.source == FramePlan::Source::realtime ? &m_noShadow
                                                                                      : nullptr;
            // A draft frame stays at the draft's size; the painter scales it to the view.
            const bool small = draft && plan.work == FramePlan::Work::realtime;
            target = small ? free->draft : free->texture;
            const gpu::Texture& picture = small ? m_draftPictureTexture : m_pictureTexture;
            if (sky || !picture || !*m_compositor) {
                renderer->encodeTonemap(cb, from, sky ? nullptr : shadow, m_model.showsSkyImage(), target);
            } else {
                renderer->encodeTonemap(cb, from, shadow, false, picture);
                (*m_compositor)
                    ->encode(cb, picture, target, m_model.look().value().backdrop == Backdrop::white ? 1 : 2,
                             float(double(target.width()) / std::max(width(), 1)));
            }
            free->busy = true;
            ticket.slot = int(free - m_ring.begin());
        }
        ticket.trace.encoded = steadySeconds();
        cb.addCompletedHandler([this, ticket, target, log = m_frameLog](const gpu::CommandBuffer& done) mutable {
            const gpu::CommandBufferStatus status = done.status();
            if (log) logFrame(ticket.encodedAt, ticket.phase, done);
            const double seconds = done.gpuEndTime() - done.gpuStartTime();
            FrameTrace& trace = ticket.trace;
            const std::vector<double> ends = done.passEndTimes();
            trace.started = done.gpuStartTime();
            trace.upscaled = ticket.workPasses > 0 && ticket.workPasses <= ends.size() ? ends[ticket.workPasses - 1]
                                                                                      : trace.started;
            trace.traced = ticket.realtime && ticket.workPasses > 1 && ticket.workPasses <= ends.size()
                               ? ends[ticket.workPasses - 2]
                               : trace.upscaled;
            trace.finished = done.gpuEndTime();
            QImage image;
            if (target && status == gpu::CommandBufferStatus::Completed) {
                image = QImage(int(target.width()), int(target.height()), QImage::Format_RGBA8888);
                target.getBytes(image.bits(), size_t(image.bytesPerLine()), {0, 0}, {target.width(), target.height()});
            }
            trace.returned = steadySeconds();
            QMetaObject::invokeMethod(
                this,
                [this, ticket, image = std::move(image), status, seconds]() { frameDone(ticket, image, status, seconds); },
                Qt::QueuedConnection);
        });
        cb.commit();
        m_inFlight.push_back(cb);
        if (live) {
            ++m_liveInFlight;
            m_liveDraft = draft;
        }
        m_refinement.encoded(plan, renderer->spp(), inputs.denoiser);
    }

    if (const std::optional<QString> text =
            m_status.update(m_refinement.phase(), renderer->spp(), m_model.viewportStatus())) {
        m_model.setViewportStatus(*text);
        m_model.refreshShotStatus();
    }
}

void ViewportView::frameDone(const Ticket& ticket, QImage image, gpu::CommandBufferStatus status,
                             double deviceSeconds) {
    forgetFinished(m_inFlight);
    if (ticket.ring == m_ringGeneration && ticket.slot >= 0 && size_t(ticket.slot) < m_ring.size())
        m_ring[size_t(ticket.slot)].busy = false;
    const bool current = ticket.epoch == m_epoch;
    if (current && ticket.live) m_liveInFlight = std::max(0, m_liveInFlight - 1);
    const bool measured = ticket.measuredSamples > 0 && ticket.generation == m_speed.generation;
    if (measured) m_speed.inFlight = false;
    // A picture of a scene changed since it was encoded is the past, even before the frame loop
    // has noticed the change.
    if (current && status == gpu::CommandBufferStatus::Completed &&
        ticket.imageVersion == m_model.rendererHost().imageVersion()) {
        if (measured && !m_speed.done) {
            m_speed.samplePixels += double(ticket.measuredSamples) * m_pixels.width() * m_pixels.height();
            m_speed.seconds += deviceSeconds;
            m_speed.done = m_speed.seconds >= RenderSpeed::minTraceSeconds;
            if (m_speed.done) m_model.renderSpeed().traced(m_speed.samplePixels, m_speed.seconds);
        }
        if (ticket.capture) {
            m_sharpeningTrace.sampled = steadySeconds();
            startDenoise(ticket.generation, ticket.samples);
        }
        if (!image.isNull() && ticket.serial > m_shownSerial &&
            (image.size() == m_pixels || image.size() == m_draftPixels)) {
            m_picture = std::move(image);
            m_shownTrace = ticket.trace;
            m_shownTrace.shown = steadySeconds();
            m_shownSerial = ticket.serial;
            m_shownGeneration = ticket.generation;
            m_shownPhase = ticket.phase;
            m_status.presented(m_refinement.phase());
            update();
            Q_EMIT pictureShown();
        }
    }
    // The device is free for the next live frame: it starts now, from the newest input, rather
    // than at the next display tick.
    if (m_liveInFlight == 0 && (applyHeldInput() || m_refinement.phase() == Phase::live)) drawAtOnce();
}

void ViewportView::drawAtOnce() {
    if (m_liveInFlight == 0 && m_timer.isActive()) drawFrame();
}

void ViewportView::startDenoise(uint64_t generation, uint32_t samples) {
    Renderer* renderer = m_model.renderer();
    if (!renderer || !m_oidn || m_denoising) return;
    m_denoising = true;
    m_denoiserReading = true;
    const bool shadow = m_model.look().value().backdrop != Backdrop::sky && m_shadowOIDN;
    // The job holds its own references: a rebuild meanwhile replaces the view's,
    // and the result of the older generation is dropped.
    struct Job {
        gpu::Texture color, albedo, normal, shadowRaw, shade, out, outShadow;
        std::shared_ptr<OIDN> oidn, shadowOIDN;
    };
    const Job job{renderer->accum(),
                  renderer->accumAlbedo(),
                  renderer->accumNormal(),
                  shadow ? renderer->shadowRaw() : gpu::Texture(),
                  shadow ? renderer->accumShade() : gpu::Texture(),
                  m_denoised,
                  m_denoisedShadow,
                  m_oidn,
                  shadow ? m_shadowOIDN : nullptr};
    m_denoise = QtConcurrent::run([this, job, generation, samples] {
        bool ok = true;
        const auto start = std::chrono::steady_clock::now();
        try {
            const std::vector<float> color = floats(job.color), albedo = floats(job.albedo),
                                     normal = floats(job.normal);
            const std::vector<float> shadowRaw = job.shadowOIDN ? floats(job.shadowRaw) : std::vector<float>(),
                                     shade = job.shadowOIDN ? floats(job.shade) : std::vector<float>();
            // The accumulation is copied: the live view may trace into it again.
            QMetaObject::invokeMethod(this, [this] { m_denoiserReading = false; }, Qt::QueuedConnection);
            job.oidn->denoise(color, albedo, normal);
            job.out.replaceRegion({0, 0}, {job.out.width(), job.out.height()}, job.oidn->result().data(),
                                  size_t(job.out.width()) * 16);
            if (job.shadowOIDN) {
                job.shadowOIDN->denoiseShadow(shadowRaw, shade, samples, albedo, normal);
                job.outShadow.replaceRegion({0, 0}, {job.outShadow.width(), job.outShadow.height()},
                                            job.shadowOIDN->result().data(), size_t(job.outShadow.width()) * 16);
            }
        } catch (const std::exception&) {
            ok = false;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QMetaObject::invokeMethod(
            this, [this, generation, ok, seconds] { denoiseDone(generation, ok, seconds); }, Qt::QueuedConnection);
    });
}

void ViewportView::denoiseDone(uint64_t generation, bool ok, double seconds) {
    m_denoising = false;
    m_denoiserReading = false;
    if (generation != m_refinement.generation()) return;
    if (ok) m_model.renderSpeed().finished(double(m_pixels.width()) * m_pixels.height(), seconds);
    // A failed denoise shows the accumulation itself rather than an empty result.
    m_denoiseOK = ok;
    m_sharpeningTrace.denoised = steadySeconds();
    m_refinement.denoised(generation);
}

QImage ViewportView::snapshot() {
    Renderer* renderer = m_model.renderer();
    if (!renderer) return {};
    const Phase phase = m_refinement.phase();
    const gpu::Texture* from =
        phase == Phase::sharp ? source(FramePlan::Source::denoised) : source(FramePlan::Source::realtime);
    const bool sky = m_model.look().value().backdrop == Backdrop::sky;
    const gpu::Texture* shadow = sky                                  ? nullptr
                                 : phase == Phase::sharp && m_denoiseOK ? &m_denoisedShadow
                                 : m_lastRt && phase != Phase::sharp    ? &m_noShadow
                                                                        : nullptr;
    std::vector<uint8_t> bytes;
    try {
        bytes = renderer->tonemappedBytes(from, shadow, m_model.showsSkyImage());
    } catch (const std::exception&) {
        return {};
    }
    if (m_model.look().value().backdrop == Backdrop::white) flattenOverWhite(bytes);
    const int w = renderer->width(), h = renderer->height();
    if (w <= 0 || h <= 0 || bytes.size() < size_t(w) * h * 4) return {};
    // The thumbnail owns its pixels: scaling to the size a picture already has hands back the picture
    // itself, and these bytes go when this returns.
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), bytes.data() + size_t(y) * w * 4, size_t(w) * 4);
    const int thumbHeight = std::max(1, int(std::lround(double(h) * 320 / std::max(w, 1))));
    return image.scaled(320, thumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ViewportView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kClearColor);
    if (!m_model.renderer()) return;
    // The picture fills the view: a drawable capped below the view's own pixels is scaled up to it.
    if (!m_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_picture);
    }
    const Overlay overlay =
        buildOverlay(m_model, m_editor.gizmo(), geometry(), size(), {&m_drag, m_hovered, m_boxTo, m_readoutAt});
    paintOverlay(painter, overlay, size());
    if (!m_dropText.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgbF(0.3f, 0.64f, 1.0f, 0.9f), 3);
        pen.setDashPattern({8.0 / 3, 5.0 / 3});
        painter.setPen(pen);
        painter.setBrush(QColor::fromRgbF(0.3f, 0.64f, 1.0f, 0.1f));
        painter.drawRoundedRect(QRectF(rect()).adjusted(6, 6, -6, -6), 10, 10);
        const QFont font = systemFont(13);
        const QFontMetricsF metrics(font);
        const qreal w = metrics.horizontalAdvance(m_dropText), h = metrics.height();
        const qreal x = std::min(std::max(m_dropAt.x() - w / 2 - 10, 8.0), width() - w - 28);
        const qreal y = std::min(m_dropAt.y() + 18, height() - 34.0); // y up
        const QRectF label(x, height() - y - (std::ceil(h) + 8), std::ceil(w) + 20, std::ceil(h) + 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
        painter.drawRoundedRect(label, 7, 7);
        painter.setPen(Qt::white);
        painter.setFont(font);
        painter.drawText(label, Qt::AlignCenter, m_dropText);
    }
}

} // namespace kestrava
