// The live view's frame loop: what each display tick encodes on the compute device, the ring of
// pictures coming back from it, the drawable's size and the sessions made for it.
#include "viewport/LiveFrames.h"

#include "studio/StudioModel.h"
#include "viewport/DrawableSize.h"

#include <algorithm>
#include <cstdio>

namespace kestrava {

namespace {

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

} // namespace

LiveFrames::LiveFrames(StudioModel& model, FrameClock clock, QObject* parent)
    : QObject(parent), m_model(model), m_clock(std::move(clock)), m_refinement(m_clock), m_status(m_clock) {
    m_model.setLiveView(this);
}

LiveFrames::~LiveFrames() {
    if (m_model.liveView() == this) m_model.setLiveView(nullptr);
    // Completion handlers post to this object: let every one of them run first.
    for (const gpu::CommandBuffer& cb : m_inFlight) cb.cancel();
    for (const gpu::CommandBuffer& cb : m_inFlight) cb.waitUntilCompleted();
    m_denoise.waitForFinished();
}

void LiveFrames::changed() {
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

void LiveFrames::applyingInput() { m_applyingSince = steadySeconds(); }

void LiveFrames::inputApplied() { m_applyingSince.reset(); }

bool LiveFrames::followsScene() const { return m_imageVersion == m_model.rendererHost().imageVersion(); }

bool LiveFrames::holdMove(QPointF at, bool shift) {
    if (m_liveInFlight == 0 || !m_liveDraft) return false;
    m_held.move = {at, shift};
    return true;
}

bool LiveFrames::holdWheel(float deltaY, bool precise) {
    if (m_liveInFlight == 0) return false;
    m_held.wheel.emplace_back(deltaY, precise);
    return true;
}

LiveFrames::HeldInput LiveFrames::takeHeldInput() { return std::exchange(m_held, {}); }

void LiveFrames::dropInFlight() {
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

void LiveFrames::fit(QSize points, qreal scale) {
    m_sizedRatio = scale;
    const std::optional<QSize> fitted = drawableSize(points, m_sizedRatio);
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
    Q_EMIT pictureChanged();
}

void LiveFrames::rebuildForSize() {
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
    changed();
}

const gpu::Texture& LiveFrames::realtimeShadow(const RealtimeSession& session) const {
    return session.hasShadow() ? session.shadow() : m_noShadow;
}

const gpu::Texture* LiveFrames::source(FramePlan::Source source) const {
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

void LiveFrames::drawFrame(const View& view) {
    Renderer* renderer = m_model.renderer();
    if (!renderer) {
        if (!m_picture.isNull()) {
            m_picture = QImage();
            m_shownPhase = Phase::live;
            Q_EMIT pictureChanged();
        }
        return;
    }
    // A move to a screen of another scale factor changes the drawable's size too.
    if (m_pixels.isEmpty() || view.scale != m_sizedRatio) fit(view.points, view.scale);
    const RendererHost& host = m_model.rendererHost();
    if (m_rendererVersion != host.rendererVersion() || m_previewVersion != host.previewVersion()) {
        m_rendererVersion = host.rendererVersion();
        m_previewVersion = host.previewVersion();
        m_imageVersion = host.imageVersion();
        rebuildForSize();
    }
    if (m_imageVersion != host.imageVersion()) {
        m_imageVersion = host.imageVersion();
        changed();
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
    const bool draft = view.dragging && m_draftRt;
    RealtimeSession* rt = draft ? m_draftRt.get() : m_rt.get();
    FrameInputs inputs;
    inputs.realtime = rt != nullptr;
    inputs.denoiser = m_oidn != nullptr;
    inputs.captureAllowed = !m_denoising;
    inputs.spp = renderer->spp();
    inputs.liveBounces = liveBounces(draft ? PreviewQuality::draft : m_model.previewQuality());
    inputs.fullBounces = StudioModel::fullBounces;
    const bool sky = m_model.look().value().backdrop == Backdrop::sky;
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
            // A real-time frame carries its own shadow, and while live the accumulation holds none
            // of this scene. Sharpening without one shows the raw shadow of the samples so far (the
            // tonemap extracts it, unless this frame just did), the sharp image the denoised one.
            const bool sharp = m_refinement.phase() == Phase::sharp && m_denoiseOK;
            const gpu::Texture* shadow = sharp                                    ? &m_denoisedShadow
                                         : plan.work == FramePlan::Work::realtime ? &realtimeShadow(*rt)
                                         : plan.capture                           ? &renderer->shadowRaw()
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
                             float(double(target.width()) / std::max(view.points.width(), 1)));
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
            // A real-time frame traces in its first pass and upscales in the others.
            trace.traced =
                ticket.realtime && ticket.workPasses > 1 && ticket.workPasses <= ends.size() ? ends[0] : trace.upscaled;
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

void LiveFrames::frameDone(const Ticket& ticket, QImage image, gpu::CommandBufferStatus status,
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
            Q_EMIT pictureChanged();
            Q_EMIT pictureShown();
        }
    }
    if (m_liveInFlight == 0 && (!m_held.empty() || m_refinement.phase() == Phase::live)) Q_EMIT deviceFree();
}

} // namespace kestrava
