// The live view's frame loop: what each display tick encodes on the compute device, the ring of
// pictures coming back from it, the denoiser thread, sizing, snapshots and painting.
#include "viewport/ViewportView.h"

#include "Overlay.h"
#include "renderer/FinalRender.h"
#include "studio/StudioModel.h"
#include "uikit/Points.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    std::erase_if(buffers, [](const gpu::CommandBuffer& cb) {
        const auto status = cb.status();
        return status == gpu::CommandBufferStatus::Completed || status == gpu::CommandBufferStatus::Error;
    });
}

// Copies a texture of RGBA floats into a vector.
std::vector<float> floats(const gpu::Texture& texture) {
    std::vector<float> values(size_t(texture.width()) * texture.height() * 4);
    texture.getBytes(values.data(), size_t(texture.width()) * 16, {0, 0}, {texture.width(), texture.height()});
    return values;
}

} // namespace

ViewportView::ViewportView(StudioModel& model, FrameClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(std::move(clock)), m_refinement(m_clock), m_status(m_clock) {
    setObjectName(QStringLiteral("viewport"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ViewportView::drawFrame);
    connect(&m_model, &StudioModel::pausedChanged, this, &ViewportView::followPause);

    QPointer<ViewportView> self(this);
    m_model.hooks().snapshot = [self]() { return self ? self->snapshot() : QImage(); };
    m_model.hooks().handOffRenderer = [self]() { return self ? self->handOff() : std::function<void()>(); };
}

ViewportView::~ViewportView() {
    m_timer.stop();
    // Completion handlers post to this view: let every one of them run first.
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
    m_refinement.restart();
    if (Renderer* renderer = m_model.renderer()) renderer->reset();
}

void ViewportView::dropInFlight() {
    // Work begun before now carries the old epoch: its pictures are not shown. It may still be
    // drawing into the old pictures, so the ring starts over with new ones.
    ++m_epoch;
    m_ring.clear();
    const Renderer* renderer = m_model.renderer();
    if (!renderer || m_pixels.isEmpty()) return;
    for (int i = 0; i < ringSize; ++i)
        m_ring.push_back({makeTexture(renderer->device(), gpu::PixelFormat::RGBA8Unorm, m_pixels), false});
}

std::function<void()> ViewportView::handOff() {
    // Nothing begun before now reaches the screen; drawFrame stays off the renderer from now on.
    dropInFlight();
    m_wasStill = true;
    forgetFinished(m_inFlight);
    if (m_inFlight.empty() && !m_denoising) return {};
    // The denoise reads the accumulation the render is about to write.
    return [running = m_inFlight, denoise = m_denoise]() mutable {
        for (const gpu::CommandBuffer& cb : running) cb.waitUntilCompleted();
        denoise.waitForFinished();
    };
}

void ViewportView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeDrawable();
}

void ViewportView::sizeDrawable() {
    const qreal scale = devicePixelRatioF();
    const double pw = width() * scale, ph = height() * scale;
    const double m = std::max(pw, ph);
    const double f = m > 1 ? std::min(maxPixels / m, 1.0) : 1.0;
    const QSize pixels(int(std::lround(pw * f)), int(std::lround(ph * f)));
    if (pixels.width() < 16 || pixels.height() < 16 || pixels == m_pixels) return;
    m_pixels = pixels;
    m_model.setViewportPixels(pixels);
    // The picture on screen has the old size: show none rather than a stretched
    // one.
    m_picture = QImage();
    m_shownPhase = Phase::live;
    rebuildForSize();
    update();
}

void ViewportView::rebuildForSize() {
    Renderer* renderer = m_model.renderer();
    if (!renderer || m_pixels.isEmpty()) return;
    dropInFlight();
    const int w = m_pixels.width(), h = m_pixels.height();
    if (renderer->width() != w || renderer->height() != h) renderer->resize(w, h);
    try {
        m_rt = std::make_unique<RealtimeSession>(renderer->device(), w, h, renderScale(m_model.previewQuality()));
        m_rt->setJitterSign(-1);
    } catch (const std::exception&) {
        m_rt.reset();
    }
    const auto makeDenoiser = [&]() -> std::shared_ptr<OIDN> {
        try {
            return std::make_shared<OIDN>(w, h);
        } catch (const std::exception&) {
            return nullptr;
        }
    };
    // A denoise still running keeps the old denoisers and textures; its result is
    // dropped.
    m_oidn = makeDenoiser();
    m_shadowOIDN = makeDenoiser();
    m_pictureTexture = makeTexture(renderer->device(), gpu::PixelFormat::RGBA8Unorm, m_pixels);
    m_denoised = makeTexture(renderer->device(), gpu::PixelFormat::RGBA32Float, m_pixels);
    m_denoisedShadow = makeTexture(renderer->device(), gpu::PixelFormat::RGBA32Float, m_pixels);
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
        return m_rt ? &m_rt->output() : nullptr;
    case FramePlan::Source::denoised:
        return m_denoiseOK ? &m_denoised : nullptr;
    case FramePlan::Source::accumulation:
        return nullptr;
    }
    return nullptr;
}

void ViewportView::drawFrame() {
    if (m_model.stillRendering()) {
        // A final render has the renderer: encode nothing, and show nothing begun
        // before.
        if (!m_wasStill) dropInFlight();
        m_wasStill = true;
        return;
    }
    m_wasStill = false;
    Renderer* renderer = m_model.renderer();
    if (!renderer) {
        if (!m_picture.isNull()) {
            m_picture = QImage();
            m_shownPhase = Phase::live;
            update();
        }
        return;
    }
    if (m_pixels.isEmpty()) sizeDrawable();
    if (m_rendererVersion != m_model.rendererVersion() || m_previewVersion != m_model.previewVersion()) {
        m_rendererVersion = m_model.rendererVersion();
        m_previewVersion = m_model.previewVersion();
        m_imageVersion = m_model.imageVersion();
        rebuildForSize();
    }
    if (m_imageVersion != m_model.imageVersion()) {
        m_imageVersion = m_model.imageVersion();
        moved();
    }
    if (m_refinement.advance()) renderer->reset();

    FrameInputs inputs;
    inputs.realtime = m_rt != nullptr;
    inputs.showsSky = m_model.showsSkyImage();
    inputs.denoiser = m_oidn != nullptr;
    inputs.captureAllowed = !m_denoising;
    inputs.spp = renderer->spp();
    inputs.liveBounces = liveBounces(m_model.previewQuality());
    inputs.fullBounces = StudioModel::fullBounces;
    const FramePlan plan = m_refinement.plan(inputs);

    // Every picture still being drawn: this frame is skipped.
    const auto free = std::find_if(m_ring.begin(), m_ring.end(), [](const Slot& s) { return !s.busy; });
    const gpu::CommandBuffer cb =
        (plan.work != FramePlan::Work::none || plan.present || plan.capture) && free != m_ring.end()
            ? renderer->queue().makeCommandBuffer()
            : gpu::CommandBuffer();
    if (cb) {
        renderer->settings().bounces = plan.bounces;
        if (plan.work == FramePlan::Work::realtime) renderer->encodeRealtime(cb, *m_rt);
        if (plan.work == FramePlan::Work::trace) renderer->encodeTrace(cb, plan.samples);
        const bool sky = m_model.backdrop() == Backdrop::sky;
        if (plan.capture && !sky) renderer->encodeExtractShadow(cb);
        const int slot = int(free - m_ring.begin());
        if (plan.present) {
            const gpu::Texture* from = source(plan.source);
            const gpu::Texture& target = free->texture;
            if (sky || !m_pictureTexture || !*m_compositor) {
                renderer->encodeTonemap(cb, from, nullptr, inputs.showsSky, target);
            } else {
                const bool sharp = m_refinement.phase() == Phase::sharp && m_denoiseOK;
                renderer->encodeTonemap(cb, from, sharp ? &m_denoisedShadow : nullptr, false, m_pictureTexture);
                (*m_compositor)
                    ->encode(cb, m_pictureTexture, target, m_model.backdrop() == Backdrop::white ? 1 : 2,
                             float(devicePixelRatioF()));
            }
            free->busy = true;
        }
        const Ticket ticket{m_epoch,
                            plan.present ? slot : -1,
                            ++m_serial,
                            plan.capture,
                            m_refinement.generation(),
                            m_refinement.phase(),
                            m_clock()};
        const bool present = plan.present;
        const gpu::Texture texture = free->texture;
        cb.addCompletedHandler([this, ticket, present, texture, log = m_frameLog](const gpu::CommandBuffer& done) {
            const bool failed = done.status() == gpu::CommandBufferStatus::Error;
            if (log) logFrame(ticket.encodedAt, ticket.phase, done);
            QImage image;
            if (present && !failed) {
                image = QImage(int(texture.width()), int(texture.height()), QImage::Format_RGBA8888);
                texture.getBytes(image.bits(), size_t(image.bytesPerLine()), {0, 0},
                                 {texture.width(), texture.height()});
            }
            QMetaObject::invokeMethod(
                this, [this, ticket, image = std::move(image), failed]() { frameDone(ticket, image, failed); },
                Qt::QueuedConnection);
        });
        cb.commit();
        m_inFlight.push_back(cb);
        m_refinement.encoded(plan, renderer->spp(), inputs.denoiser);
    }

    if (const std::optional<QString> text =
            m_status.update(m_refinement.phase(), renderer->spp(), m_model.viewportStatus())) {
        m_model.setViewportStatus(*text);
        m_model.refreshShotStatus();
    }
}

void ViewportView::frameDone(const Ticket& ticket, QImage image, bool failed) {
    forgetFinished(m_inFlight);
    if (ticket.epoch != m_epoch) return;
    if (ticket.slot >= 0 && size_t(ticket.slot) < m_ring.size()) m_ring[size_t(ticket.slot)].busy = false;
    if (failed) return;
    if (ticket.capture) startDenoise(ticket.generation);
    if (image.isNull() || ticket.serial <= m_shownSerial || image.size() != m_pixels) return;
    image.setDevicePixelRatio(devicePixelRatioF());
    m_picture = std::move(image);
    m_shownSerial = ticket.serial;
    m_shownPhase = ticket.phase;
    m_status.presented(m_refinement.phase());
    update();
    Q_EMIT pictureShown();
}

void ViewportView::startDenoise(uint64_t generation) {
    Renderer* renderer = m_model.renderer();
    if (!renderer || !m_oidn || m_denoising) return;
    m_denoising = true;
    const bool shadow = m_model.backdrop() != Backdrop::sky && m_shadowOIDN;
    // The job holds its own references: a rebuild meanwhile replaces the view's,
    // and the result of the older generation is dropped.
    struct Job {
        gpu::Texture color, albedo, normal, shadowRaw, out, outShadow;
        std::shared_ptr<OIDN> oidn, shadowOIDN;
    };
    const Job job{renderer->accum(),
                  renderer->accumAlbedo(),
                  renderer->accumNormal(),
                  shadow ? renderer->shadowRaw() : gpu::Texture(),
                  m_denoised,
                  m_denoisedShadow,
                  m_oidn,
                  shadow ? m_shadowOIDN : nullptr};
    m_denoise = QtConcurrent::run([this, job, generation] {
        bool ok = true;
        try {
            const std::vector<float> albedo = floats(job.albedo), normal = floats(job.normal);
            job.oidn->denoise(floats(job.color), albedo, normal);
            job.out.replaceRegion({0, 0}, {job.out.width(), job.out.height()}, job.oidn->result().data(),
                                  size_t(job.out.width()) * 16);
            if (job.shadowOIDN) {
                job.shadowOIDN->denoise(floats(job.shadowRaw), albedo, normal);
                job.outShadow.replaceRegion({0, 0}, {job.outShadow.width(), job.outShadow.height()},
                                            job.shadowOIDN->result().data(), size_t(job.outShadow.width()) * 16);
            }
        } catch (const std::exception&) {
            ok = false;
        }
        QMetaObject::invokeMethod(
            this, [this, generation, ok] { denoiseDone(generation, ok); }, Qt::QueuedConnection);
    });
}

void ViewportView::denoiseDone(uint64_t generation, bool ok) {
    m_denoising = false;
    if (generation != m_refinement.generation()) return;
    // A failed denoise shows the accumulation itself rather than an empty result.
    m_denoiseOK = ok;
    m_refinement.denoised(generation);
}

QImage ViewportView::snapshot() {
    Renderer* renderer = m_model.renderer();
    if (!renderer) return {};
    const Phase phase = m_refinement.phase();
    const gpu::Texture* from = phase == Phase::sharp             ? source(FramePlan::Source::denoised)
                               : m_model.showsSkyImage() && m_rt ? &m_rt->output()
                                                                 : nullptr;
    const gpu::Texture* shadow =
        phase == Phase::sharp && m_model.backdrop() != Backdrop::sky && m_denoiseOK ? &m_denoisedShadow : nullptr;
    std::vector<uint8_t> bytes;
    try {
        bytes = renderer->tonemappedBytes(from, shadow, m_model.showsSkyImage());
    } catch (const std::exception&) {
        return {};
    }
    if (m_model.backdrop() == Backdrop::white) flattenOverWhite(bytes);
    const int w = renderer->width(), h = renderer->height();
    if (w <= 0 || h <= 0 || bytes.size() < size_t(w) * h * 4) return {};
    const QImage image(bytes.data(), w, h, w * 4, QImage::Format_RGBA8888);
    const int thumbHeight = std::max(1, int(std::lround(double(h) * 320 / std::max(w, 1))));
    return image.scaled(320, thumbHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void ViewportView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kClearColor);
    if (!m_model.renderer()) return;
    // The picture is drawn at its own size, never stretched.
    if (!m_picture.isNull()) painter.drawImage(QPointF(0, 0), m_picture);
    const Overlay overlay = buildOverlay(m_model, geometry(), size(), {&m_drag, m_hovered, m_boxTo, m_readoutAt});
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
