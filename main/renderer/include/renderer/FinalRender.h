// The finished picture of one camera, made the same way for final renders, ptrender and the
// assistant's reference renders: trace the samples in chunks, denoise the colour, denoise the
// shadow the floor catches when the backdrop is not the sky, tonemap, then lay the picture over
// white (white backdrop) or keep its alpha (transparent backdrop).
//
// The renderer must already be set up for the backdrop (background code and floor catcher, as
// `applyBackdrop` does) and hold the size, camera, look and bounces of the picture. One
// FinalRender serves a whole batch: its denoisers are made once per picture size and reused.
// It blocks the calling thread; one thread uses it (and its renderer) at a time.
#pragma once

#include "renderer/Backdrop.h"
#include "renderer/Denoiser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrava {

class Renderer;
struct Settings;

// Sets the background code and the floor catcher a backdrop asks for. The floor catcher is read
// when a renderer is built, so apply this to the settings before building one.
void applyBackdrop(Settings& settings, Backdrop backdrop);

struct FinalRenderRequest {
    uint32_t samples = 64; // per pixel, traced in chunks of the renderer's samplesPerDispatch
    Backdrop backdrop = Backdrop::sky;
    bool denoise = true;
    DenoiseFilter filter = DenoiseFilter::best;
    // On the calling thread, as the samples come in (every few milliseconds, and after every chunk):
    // samples per pixel traced so far, the running chunk's share included, and the total.
    std::function<void(double done, uint32_t total)> progress;
    // Asked while the samples are traced, every few milliseconds: once it answers true the
    // render stops within a tile and no picture comes back.
    std::function<bool()> cancelled;
};

struct FinalPicture {
    int width = 0, height = 0;
    // sRGB, rows from the top. Straight alpha for the transparent backdrop (`alpha` true);
    // otherwise every fourth byte is 255.
    std::vector<uint8_t> rgba;
    bool alpha = false;
    // The linear colour the picture was tonemapped from (denoised when that worked): RGBA floats,
    // colour premultiplied by product coverage, before exposure. For EXR layers.
    std::vector<float> linear;
    bool denoised = false; // false when denoising was off or no denoiser could be made
    double traceSeconds = 0, denoiseSeconds = 0;
};

class FinalRender {
public:
    explicit FinalRender(Renderer& renderer);
    ~FinalRender();
    FinalRender(const FinalRender&) = delete;
    FinalRender& operator=(const FinalRender&) = delete;

    // The whole road from samples to 8-bit picture; nothing when cancelled. Throws RenderError
    // when the device work fails, and the DenoiseError of a denoiser that fails: a picture is not
    // passed off as denoised when it is not. A denoiser that cannot be made at all leaves the raw
    // samples.
    std::optional<FinalPicture> render(const FinalRenderRequest& request);

    // Traces and denoises only, for light layers: a picture whose `linear` image and timings are
    // filled and whose `rgba` is empty; nothing when cancelled. `request.backdrop` is not used.
    std::optional<FinalPicture> renderLinear(const FinalRenderRequest& request);

private:
    struct Denoisers;
    Renderer& m_renderer;
    std::unique_ptr<Denoisers> m_denoisers;
};

// Writes a picture as PNG: RGBA when it carries alpha, else RGB. Creates the folder; the file
// appears whole or not at all. Throws RenderError "could not encode …" / "could not write …".
void writePicture(const FinalPicture& picture, const std::string& path);

// Lays straight-alpha sRGB pixels over opaque white in place, as an image viewer would
// (colour × alpha + white × (1 − alpha), rounded), and makes them opaque.
void flattenOverWhite(std::vector<uint8_t>& rgba);

} // namespace kestrava
