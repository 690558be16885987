/*
 * Traces a picture to its full sample count, denoises it on request and turns it into 8-bit pixels
 * for the chosen backdrop. render() starts with renderLinear(), which yields the float colour or
 * nothing when cancelled, then adds the floor's shadow and tonemaps. Both work at the renderer's
 * current size and settings and leave those settings alone, so the backdrop must be applied to
 * them beforehand. The denoisers are kept from one render to the next.
 */
#include "renderer/FinalRender.h"

#include "image/PNGEncode.h"
#include "renderer/Denoiser.h"
#include "renderer/RenderError.h"
#include "renderer/Renderer.h"
#include "renderer/Settings.h"

namespace kestrava {

void applyBackdrop(Settings& settings, Backdrop backdrop) {
    // Under the sky backdrop only the white background is undone; any other value already in the
    // settings stays.
    if (backdrop != Backdrop::sky)
        settings.background = rendererBackground(backdrop);
    else if (settings.background == rendererBackground(Backdrop::white))
        settings.background = 0; // back to the sky behind the products
    settings.floorCatcher = floorIsCatcher(backdrop);
}

// The colour and shadow denoisers of the current picture size and filter; a denoiser that could
// not be made for them is not tried again until they change.
struct FinalRender::Denoisers {
    int width = 0, height = 0;
    DenoiseFilter filter = DenoiseFilter::best;
    std::unique_ptr<OIDN> colour, shadow;
    bool colourMissing = false, shadowMissing = false;

    // Must run before get(), which builds at the size and filter stored here. A change drops both
    // denoisers and clears both missing flags, so the new size gets a fresh try.
    void fit(int w, int h, DenoiseFilter f) {
        if (w == width && h == height && f == filter) return;
        *this = {};
        width = w;
        height = h;
        filter = f;
    }

    // Null means the denoiser could not be made, and the callers then go on with the noisy image.
    // Only a failure to construct is caught here: an error thrown while denoising reaches the
    // caller of the render.
    OIDN* get(std::unique_ptr<OIDN>& slot, bool& missing) const {
        if (!slot && !missing) {
            try {
                slot = std::make_unique<OIDN>(width, height, filter);
            } catch (const DenoiseError&) {
                missing = true;
            }
        }
        return slot.get();
    }
};

namespace {

gpu::Texture upload(const Renderer& r, const std::vector<float>& rgba) {
    gpu::Texture t = r.device().makeTexture(
        {gpu::PixelFormat::RGBA32Float, uint32_t(r.width()), uint32_t(r.height()), gpu::StorageMode::Shared});
    if (!t) throw RenderError("could not make a texture for the denoised picture");
    // A row is 16 bytes per texel, four 32-bit floats: 1600 bytes for a width of 100.
    t.replaceRegion({0, 0}, {t.width(), t.height()}, rgba.data(), size_t(t.width()) * 16);
    return t;
}

} // namespace

FinalRender::FinalRender(Renderer& renderer) : m_renderer(renderer), m_denoisers(std::make_unique<Denoisers>()) {}

FinalRender::~FinalRender() = default;

std::optional<FinalPicture> FinalRender::renderLinear(const FinalRenderRequest& request) {
    Renderer& r = m_renderer;
    if (request.cancelled && request.cancelled()) return std::nullopt;
    const uint32_t total = request.samples;
    const auto cancelled = [&] { return request.cancelled && request.cancelled(); };
    // Serves both callbacks of the blocking render; returning false asks it to stop.
    const auto progress = [&](double done) {
        if (request.progress) request.progress(done, total);
        return !cancelled();
    };
    const Renderer::Timing timing =
        r.renderBlocking(total, [&](uint32_t done) { return progress(done); }, progress);
    // The sample count shows a trace that stopped early; the second test catches a cancel that
    // came after the last sample.
    if (r.spp() < total || cancelled()) return std::nullopt;

    FinalPicture picture;
    picture.width = r.width();
    picture.height = r.height();
    picture.traceSeconds = timing.wall;
    picture.linear = r.readFloats(r.accum());
    if (!request.denoise) return picture;

    m_denoisers->fit(r.width(), r.height(), request.filter);
    if (OIDN* oidn = m_denoisers->get(m_denoisers->colour, m_denoisers->colourMissing)) {
        picture.denoiseSeconds +=
            oidn->denoise(picture.linear, r.readFloats(r.accumAlbedo()), r.readFloats(r.accumNormal()));
        picture.linear = oidn->result();
        picture.denoised = true;
    }
    return picture;
}

std::optional<FinalPicture> FinalRender::render(const FinalRenderRequest& request) {
    std::optional<FinalPicture> picture = renderLinear(request);
    if (!picture) return std::nullopt;
    Renderer& r = m_renderer;

    gpu::Texture source;
    if (picture->denoised) source = upload(r, picture->linear);

    // The shadow the floor catches, denoised like the colour.
    gpu::Texture shadow;
    if (request.backdrop != Backdrop::sky) {
        r.extractShadow();
        // The denoisers already fit this picture, because renderLinear() calls fit() whenever
        // denoising is requested. The shadow has its own instance and can be missing while the
        // colour's works, or the reverse.
        OIDN* oidn = request.denoise ? m_denoisers->get(m_denoisers->shadow, m_denoisers->shadowMissing) : nullptr;
        if (oidn) {
            picture->denoiseSeconds +=
                oidn->denoiseShadow(r.readFloats(r.shadowRaw()), r.readFloats(r.accumShade()), r.spp(),
                                    r.readFloats(r.accumAlbedo()), r.readFloats(r.accumNormal()));
            shadow = upload(r, oidn->result());
        }
    }

    const gpu::Texture* shadowImage = nullptr; // none: the tonemap pass extracts the raw shadow itself
    if (shadow)
        shadowImage = &shadow;
    else if (request.backdrop != Backdrop::sky)
        shadowImage = &r.shadowRaw();
    // The pointers refer to local textures, which therefore have to outlive this call.
    picture->rgba = r.tonemappedBytes(source ? &source : nullptr, shadowImage, false);
    // Alpha is kept only if the request and the renderer's own background setting agree on it.
    picture->alpha = request.backdrop == Backdrop::transparent && r.settings().background == 2;
    if (request.backdrop == Backdrop::white) flattenOverWhite(picture->rgba);
    return picture;
}

// Needs the bytes that render() fills in; a picture straight from renderLinear() holds only
// floats.
void writePicture(const FinalPicture& picture, const std::string& path) {
    writePNG(picture.rgba, picture.width, picture.height, picture.alpha, path);
}

void flattenOverWhite(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        // Adding 127 rounds to the nearest value: colour 100 at alpha 128 gives (12800 + 32385 +
        // 127) / 255 = 177. Alpha 0 gives 255, whatever the colour.
        for (int c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * a + 255 * (255 - a) + 127) / 255);
        rgba[i + 3] = 255;
    }
}

} // namespace kestrava
