// The live view's sharp picture: the accumulation denoised on a thread of its own, and snapshots of
// what the view shows.
#include "viewport/LiveFrames.h"

#include "renderer/FinalRender.h"
#include "studio/StudioModel.h"

#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <cstring>

namespace kestrava {

namespace {

// Copies a texture of RGBA floats into a vector.
std::vector<float> floats(const gpu::Texture& texture) {
    std::vector<float> values(size_t(texture.width()) * texture.height() * 4);
    texture.getBytes(values.data(), size_t(texture.width()) * 16, {0, 0}, {texture.width(), texture.height()});
    return values;
}

} // namespace

void LiveFrames::startDenoise(uint64_t generation, uint32_t samples) {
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

void LiveFrames::denoiseDone(uint64_t generation, bool ok, double seconds) {
    m_denoising = false;
    m_denoiserReading = false;
    if (generation != m_refinement.generation()) return;
    if (ok) m_model.renderSpeed().finished(double(m_pixels.width()) * m_pixels.height(), seconds);
    // A failed denoise shows the accumulation itself rather than an empty result.
    m_denoiseOK = ok;
    m_sharpeningTrace.denoised = steadySeconds();
    m_refinement.denoised(generation);
}

QImage LiveFrames::snapshot() {
    Renderer* renderer = m_model.renderer();
    if (!renderer) return {};
    const Phase phase = m_refinement.phase();
    const gpu::Texture* from =
        phase == Phase::sharp ? source(FramePlan::Source::denoised) : source(FramePlan::Source::realtime);
    const bool sky = m_model.look().value().backdrop == Backdrop::sky;
    // The shadow as the screen shows it: the real-time picture's own while it shows, the raw one of
    // the samples while sharpening without it, the denoised one when sharp.
    const gpu::Texture* shadow = sky                     ? nullptr
                                 : phase == Phase::sharp ? (m_denoiseOK ? &m_denoisedShadow : nullptr)
                                 : m_lastRt              ? &realtimeShadow(*m_lastRt)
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

} // namespace kestrava
