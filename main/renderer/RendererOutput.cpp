// Blocking renders and read-backs: each waits for the device work it started.
#include "renderer/Renderer.h"

#include "image/PNGEncode.h"
#include "kestrava/gpu/BlitEncoder.h"
#include "kestrava/gpu/Error.h"
#include "renderer/RenderError.h"

#include <cassert>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace kestrava {

namespace {

// A counter the kernel module exports, or null when it has none.
template <class F>
F moduleCounter(const gpu::Library& library, const char* name) {
    try {
        // The module exports the counters as plain C functions; only their addresses travel as kernels.
        return reinterpret_cast<F>(reinterpret_cast<void*>(library.function(name).entry()));
    } catch (const gpu::Error&) {
        return nullptr;
    }
}

void waitAndCheck(const gpu::CommandBuffer& cb, const char* what) {
    cb.waitUntilCompleted();
    if (cb.status() == gpu::CommandBufferStatus::Error) throw RenderError(std::string(what) + " failed: " + cb.error());
}

} // namespace

Renderer::Timing Renderer::renderBlocking(uint32_t samples) { return renderBlocking(samples, {}); }

Renderer::Timing Renderer::renderBlocking(uint32_t samples, const std::function<bool(uint32_t done)>& afterChunk,
                                          const std::function<bool(double done)>& watch) {
    assert(m_owner.onOwnerThread());
    m_spp = 0;
    // What the chunks' completion handlers tell the waiting thread.
    struct Chunks {
        std::mutex lock;
        std::condition_variable anyEnded;
        size_t ended = 0;
        double gpuSeconds = 0;
    };
    auto shared = std::make_shared<Chunks>();
    const auto start = std::chrono::steady_clock::now();
    auto check = [](const gpu::CommandBuffer& cb) {
        if (cb.status() == gpu::CommandBufferStatus::Error) throw RenderError("rendering failed: " + cb.error());
    };
    std::vector<std::pair<gpu::CommandBuffer, uint32_t>> chunks; // with the samples done after each
    // Waits until the chunk at `index` has ended: true, or false as soon as the watcher says stop.
    const auto waitFor = [&](size_t index) {
        std::unique_lock guard(shared->lock);
        for (;;) {
            const size_t ended = shared->ended;
            if (ended > index) return true;
            if (watch) {
                // Chunks end in order: the first one that has not is the one running.
                const uint32_t before = ended > 0 ? chunks[ended - 1].second : 0;
                const double running = chunks[ended].first.progress() * (chunks[ended].second - before);
                guard.unlock();
                const bool goOn = watch(before + running);
                guard.lock();
                if (!goOn) return false;
            }
            shared->anyEnded.wait_for(guard, std::chrono::milliseconds(10));
        }
    };

    // A description asking for 0 samples per pass would never finish; it traces one at a time.
    const uint32_t perDispatch = std::max<uint32_t>(m_settings.samplesPerDispatch, 1);
    // Someone watching keeps two chunks in flight: one runs while the one before is reported.
    const bool paced = afterChunk || watch;
    bool more = true, stopping = false;
    for (uint32_t done = 0; done < samples && more && !stopping;) {
        const uint32_t n = std::min(samples - done, perDispatch);
        const gpu::CommandBuffer cb = commandBuffer();
        encodeTrace(cb, n);
        cb.addCompletedHandler([shared](const gpu::CommandBuffer& b) {
            {
                std::lock_guard guard(shared->lock);
                shared->gpuSeconds += b.gpuEndTime() - b.gpuStartTime();
                ++shared->ended;
            }
            shared->anyEnded.notify_all();
        });
        cb.commit();
        done += n;
        chunks.emplace_back(cb, done);
        if (paced && chunks.size() >= 2) {
            const size_t previous = chunks.size() - 2;
            stopping = !waitFor(previous);
            if (!stopping) {
                check(chunks[previous].first);
                if (afterChunk) more = afterChunk(chunks[previous].second);
            }
        }
    }
    if (!chunks.empty() && !stopping) stopping = !waitFor(chunks.size() - 1);
    // A stop cancels the chunks in flight: the device drops each at its next tile.
    if (stopping)
        for (const auto& chunk : chunks) chunk.first.cancel();
    for (const auto& chunk : chunks) chunk.first.waitUntilCompleted();
    for (const auto& chunk : chunks) check(chunk.first);
    // The accumulation holds the samples of the chunks that ran whole.
    m_spp = 0;
    for (const auto& [cb, doneAfter] : chunks) {
        if (cb.status() != gpu::CommandBufferStatus::Completed) break;
        m_spp = doneAfter;
    }
    if (afterChunk && more && !stopping && !chunks.empty()) afterChunk(chunks.back().second);

    Timing timing;
    timing.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard guard(shared->lock);
    timing.gpu = shared->gpuSeconds;
    return timing;
}

std::vector<float> Renderer::readFloats(const gpu::Texture& texture) {
    assert(m_owner.onOwnerThread());
    const uint32_t w = texture.width(), h = texture.height();
    const size_t bytesPerRow = size_t(w) * 16;
    const gpu::Buffer buffer = m_device.makeBuffer(bytesPerRow * h);
    const gpu::CommandBuffer cb = commandBuffer();
    gpu::BlitEncoder blit = cb.makeBlitEncoder();
    if (!blit) throw RenderError("could not make a blit encoder");
    blit.copyFromTexture(texture, {0, 0}, {w, h}, buffer, 0, bytesPerRow);
    blit.endEncoding();
    cb.commit();
    waitAndCheck(cb, "reading an image back");
    std::vector<float> floats(size_t(w) * h * 4);
    std::memcpy(floats.data(), buffer.contents(), floats.size() * sizeof(float));
    return floats;
}

std::vector<float> Renderer::renderUVPass() {
    assert(m_owner.onOwnerThread());
    gpu::Texture targets[4];
    for (gpu::Texture& t : targets) t = makeTarget();
    const Uniforms u = uniforms(1, std::nullopt, {0, 0});
    const gpu::CommandBuffer cb = commandBuffer();
    gpu::ComputeEncoder encoder = cb.makeComputeEncoder();
    if (!encoder) throw RenderError("could not make a compute encoder");
    encoder.setComputePipeline(m_uvPipe);
    bindScene(encoder, u);
    for (uint32_t i = 0; i < 4; ++i) encoder.setTexture(targets[i], slot::uvOut0 + i);
    encoder.dispatchThreads(uint32_t(m_width), uint32_t(m_height));
    encoder.endEncoding();
    cb.commit();
    waitAndCheck(cb, "the UV pass");

    std::vector<float> all;
    all.reserve(size_t(m_width) * m_height * 16);
    for (const gpu::Texture& t : targets) {
        const std::vector<float> floats = readFloats(t);
        all.insert(all.end(), floats.begin(), floats.end());
    }
    return all;
}

std::vector<uint8_t> Renderer::tonemappedBytes(const gpu::Texture* source, const gpu::Texture* shadow, bool opaque) {
    assert(m_owner.onOwnerThread());
    const gpu::Texture target = m_device.makeTexture(
        {gpu::PixelFormat::RGBA8Unorm, uint32_t(m_width), uint32_t(m_height), gpu::StorageMode::Shared});
    const gpu::CommandBuffer cb = commandBuffer();
    encodeTonemap(cb, source, shadow, opaque, target);
    cb.commit();
    waitAndCheck(cb, "tonemapping");
    std::vector<uint8_t> bytes(size_t(m_width) * m_height * 4);
    target.getBytes(bytes.data(), size_t(m_width) * 4, {0, 0}, {uint32_t(m_width), uint32_t(m_height)});
    return bytes;
}

void Renderer::savePNG(const std::string& path, const gpu::Texture* source, const gpu::Texture* shadow, bool opaque) {
    const std::vector<uint8_t> bytes = tonemappedBytes(source, shadow, opaque);
    writePNG(bytes, m_width, m_height, m_settings.background == 2 && !opaque, path);
}

std::optional<uint64_t> Renderer::kernelRayCount() const {
    const auto count = moduleCounter<uint64_t (*)()>(m_library, "kestravaRayCount");
    if (!count) return std::nullopt;
    return count();
}

void Renderer::resetKernelRayCount() const {
    if (const auto reset = moduleCounter<void (*)()>(m_library, "kestravaResetRayCount")) reset();
}

} // namespace kestrava
