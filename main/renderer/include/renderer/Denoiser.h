// Denoising of accumulated renders before tonemapping: one instance per image size, reused for
// every image of that size. Uses OpenImageDenoise 2 when its shared library can be loaded and our
// own albedo- and normal-guided filter otherwise; both work in place on linear HDR colour.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrava {

class GuidedDenoiser;
struct OIDNLibrary;

class DenoiseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The filter an instance runs: OpenImageDenoise when its library can be loaded and our own filter
// otherwise, or our own filter whatever is installed (for comparing the two).
enum class DenoiseFilter { best, own };

// What the picture is for: a final picture gets the library's best, the live view's sharp picture
// its setting for interactive work, which takes about half the time (our own filter has one).
enum class DenoiseQuality { finalPicture, interactive };

class OIDN {
public:
    // Throws DenoiseError when the library is present but no device or filter can be made.
    explicit OIDN(int width, int height, DenoiseFilter filter = DenoiseFilter::best,
                  DenoiseQuality quality = DenoiseQuality::finalPicture);
    ~OIDN();
    OIDN(const OIDN&) = delete;
    OIDN& operator=(const OIDN&) = delete;

    // Each input holds width × height RGBA floats, rows top to bottom: the accumulated colour,
    // albedo and normal. Returns the seconds the filter itself took. The colour's alpha passes
    // through to the result unchanged. Throws DenoiseError; after a failure hasResult() is false
    // and result() holds zeros, so no earlier image can be taken for this one.
    double denoise(std::span<const float> color, std::span<const float> albedo, std::span<const float> normal);

    // The shadow the floor catches (the renderer's shadowRaw: opacity, catcher share, opacity,
    // the floor's unshadowed radiance), denoised into result(): with the library as the light the
    // products take from the floor, guided by albedo and normal; with our own filter from the catcher's
    // accumulation `shade` (the renderer's accumShade) over `samples` samples per pixel. The
    // alpha passes through.
    double denoiseShadow(std::span<const float> shadow, std::span<const float> shade, uint32_t samples,
                         std::span<const float> albedo, std::span<const float> normal);

    // The denoised image: width × height RGBA floats.
    const std::vector<float>& result() const { return m_result; }
    bool hasResult() const { return m_hasResult; }
    // "cpu" here: the library's default device on the CPU, or our own filter.
    const std::string& backend() const { return m_backend; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // True when OpenImageDenoise does the filtering, false for our own filter.
    bool usesLibrary() const { return m_lib != nullptr; }

private:
    int m_width = 0;
    int m_height = 0;
    std::string m_backend = "cpu";
    // One pixel = 4 floats; the filter reads all three and writes its output into the colour.
    std::vector<float> m_colorBuf, m_albedoBuf, m_normalBuf;
    std::vector<float> m_result;
    bool m_hasResult = false;
    std::vector<float> m_shadowLight; // the shadow as the light the floor keeps, for the library

    const OIDNLibrary* m_lib = nullptr;
    void* m_device = nullptr;
    void* m_filter = nullptr;
    void* m_oColor = nullptr;
    void* m_oAlbedo = nullptr;
    void* m_oNormal = nullptr;
    std::unique_ptr<GuidedDenoiser> m_fallback;
    // The part of the picture the library's filter is set to read, in pixels.
    struct Region {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Region&) const = default;
    };
    Region m_region;

    void release();
    // Points the library's filter at `region` of the buffers (set up anew only when it changed).
    void setRegion(const Region& region);
    // The part of the colour buffer the library must see: all of it but a border that is black
    // throughout.
    Region lightRegion() const;
    std::string sizeError() const;
    // Copies the inputs into the filter's buffers and runs the library's filter, or `ownFilter`
    // on those buffers without the library.
    double filter(std::span<const float> color, std::span<const float> albedo, std::span<const float> normal,
                  const std::function<void()>& ownFilter);
    std::string deviceError() const;
};

} // namespace kestrava
