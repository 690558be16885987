#include "renderer/Denoiser.h"

#include "GuidedDenoiser.h"
#include "OIDNLibrary.h"

#include "kestrava/Math.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kestrava {

namespace {

// The largest value handed to the library: far above any radiance a picture shows (a sun's disc is
// about 1e6), yet low enough that its sums and products stay finite and that its interactive
// setting does not spread a lamp this bright over the rest of the picture, as it did from 1e13 on.
constexpr float kLargestInput = 1e10f;

// The library overshoots where its picture steps: along the outline of a hole in a deep shadow it
// brings the pixels back darker than any of their samples. Carried this many pixels into the hole,
// the step lies beyond what it disturbs; carried further, it takes the hole for floor and leaves
// the shadow next to it noisier.
constexpr int kShadowCarry = 2;

// The faintest shadow worth showing the library, as the share of the floor's light it takes: a
// quarter of a display level on white, where the picture shows the share one to one.
constexpr float kFaintestShadow = 1.0f / 1024;
// The square of floor pixels over which a shadow's share is averaged to tell whether it is there.
constexpr int kShadowBlock = 32;

// Clears the light lost in squares of the floor that lose less than kFaintestShadow of it on
// average: a few samples blocked far from any product are no shadow anyone could see, yet
// shown to the library they make it denoise the whole floor. `caught` marks the floor's pixels,
// whose fourth lane holds the floor's unshadowed light.
void dropFaintShadows(std::vector<float>& light, const std::vector<bool>& caught, int width, int height) {
    for (int by = 0; by < height; by += kShadowBlock)
        for (int bx = 0; bx < width; bx += kShadowBlock) {
            const int ey = std::min(by + kShadowBlock, height), ex = std::min(bx + kShadowBlock, width);
            double lost = 0;
            int floor = 0;
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x) {
                    const size_t p = size_t(y) * size_t(width) + size_t(x);
                    if (!caught[p]) continue;
                    lost += light[p * 4] / light[p * 4 + 3];
                    ++floor;
                }
            if (floor == 0 || lost >= kFaintestShadow * floor) continue;
            for (int y = by; y < ey; ++y)
                for (int x = bx; x < ex; ++x) {
                    const size_t p = size_t(y) * size_t(width) + size_t(x);
                    light[p * 4] = light[p * 4 + 1] = light[p * 4 + 2] = 0;
                }
        }
}

// Carries the colour (not the alpha) of the pixels marked in `known` into the unmarked ones
// around them, `steps` pixels deep: each step gives an unmarked pixel with marked neighbours in
// its row or column their mean, and marks it.
void carryInto(std::vector<float>& rgba, std::vector<bool>& known, int width, int height, int steps) {
    std::vector<std::pair<size_t, float3>> carried;
    for (int step = 0; step < steps; ++step) {
        carried.clear();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t p = size_t(y) * size_t(width) + size_t(x);
                if (known[p]) continue;
                float3 sum(0);
                int n = 0;
                for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                    const size_t q = size_t(ny) * size_t(width) + size_t(nx);
                    if (!known[q]) continue;
                    sum += float3(rgba[q * 4], rgba[q * 4 + 1], rgba[q * 4 + 2]);
                    ++n;
                }
                if (n > 0) carried.emplace_back(p, sum / float(n));
            }
        for (const auto& [p, colour] : carried) {
            rgba[p * 4] = colour.x, rgba[p * 4 + 1] = colour.y, rgba[p * 4 + 2] = colour.z;
            known[p] = true;
        }
    }
}

} // namespace

OIDN::OIDN(int width, int height, DenoiseFilter filter, DenoiseQuality quality) : m_width(width), m_height(height) {
    if (width <= 0 || height <= 0 || size_t(width) > (size_t(1) << 28) / size_t(height))
        throw DenoiseError("OIDN: unsupported image size " + std::to_string(width) + " × " + std::to_string(height));
    const size_t floats = size_t(width) * height * 4;
    m_colorBuf.assign(floats, 0.0f);
    m_albedoBuf.assign(floats, 0.0f);
    m_normalBuf.assign(floats, 0.0f);

    m_lib = filter == DenoiseFilter::best ? OIDNLibrary::load() : nullptr;
    if (!m_lib) {
        m_fallback = std::make_unique<GuidedDenoiser>(width, height);
        m_result.assign(floats, 0.0f);
        return;
    }

    m_device = m_lib->newDevice(OIDNLibrary::deviceTypeDefault);
    if (!m_device) throw DenoiseError("OIDN: could not create a device");
    m_lib->commitDevice(m_device);
    if (std::string e = deviceError(); !e.empty()) {
        release();
        throw DenoiseError("OIDN device: " + e);
    }

    const size_t bytes = floats * sizeof(float);
    m_oColor = m_lib->newSharedBuffer(m_device, m_colorBuf.data(), bytes);
    m_oAlbedo = m_lib->newSharedBuffer(m_device, m_albedoBuf.data(), bytes);
    m_oNormal = m_lib->newSharedBuffer(m_device, m_normalBuf.data(), bytes);
    m_filter = m_lib->newFilter(m_device, "RT");
    if (m_oColor && m_oAlbedo && m_oNormal && m_filter) {
        m_lib->setFilterBool(m_filter, "hdr", true);
        m_lib->setFilterBool(m_filter, "cleanAux", true);
        if (quality == DenoiseQuality::interactive)
            m_lib->setFilterInt(m_filter, "quality", OIDNLibrary::qualityBalanced);
        setRegion({0, 0, width, height});
    }
    std::string e = deviceError();
    if (!e.empty() || !m_oColor || !m_oAlbedo || !m_oNormal || !m_filter) {
        release();
        throw DenoiseError("OIDN filter: " + (e.empty() ? std::string("?") : e));
    }
    m_result.assign(floats, 0.0f);
}

OIDN::~OIDN() { release(); }

void OIDN::setRegion(const Region& region) {
    if (region == m_region) return;
    const size_t pixel = 4 * sizeof(float);
    const size_t row = pixel * size_t(m_width);
    const size_t offset = size_t(region.y) * row + size_t(region.x) * pixel;
    for (const auto& [name, buffer] : {std::pair{"color", m_oColor},
                                       {"albedo", m_oAlbedo},
                                       {"normal", m_oNormal},
                                       {"output", m_oColor}}) // in place: the alpha is never written
        m_lib->setFilterImage(m_filter, name, buffer, OIDNLibrary::formatFloat3, size_t(region.width),
                              size_t(region.height), offset, pixel, row);
    m_lib->commitFilter(m_filter);
    m_region = region;
}

OIDN::Region OIDN::lightRegion() const {
    // Over a plain backdrop the products' light is all the colour holds, and it often fills a
    // small part of the frame: the rest is black, and stays black denoised. The library is shown the
    // box around the light and a margin of black wide enough for it to see the products' outline
    // as in the whole frame.
    constexpr int kMargin = 32;
    int x0 = m_width, y0 = m_height, x1 = -1, y1 = -1;
    for (int y = 0; y < m_height; ++y) {
        const float* row = m_colorBuf.data() + size_t(y) * size_t(m_width) * 4;
        for (int x = 0; x < m_width; ++x)
            if (row[x * 4] != 0 || row[x * 4 + 1] != 0 || row[x * 4 + 2] != 0) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = y;
            }
    }
    if (x1 < 0) return {}; // all black
    x0 = std::max(x0 - kMargin, 0), y0 = std::max(y0 - kMargin, 0);
    x1 = std::min(x1 + kMargin, m_width - 1), y1 = std::min(y1 + kMargin, m_height - 1);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

void OIDN::release() {
    if (!m_lib) return;
    if (m_filter) m_lib->releaseFilter(m_filter);
    for (void* buffer : {m_oColor, m_oAlbedo, m_oNormal})
        if (buffer) m_lib->releaseBuffer(buffer);
    if (m_device) m_lib->releaseDevice(m_device);
    m_filter = m_oColor = m_oAlbedo = m_oNormal = m_device = nullptr;
}

// The device's pending error message; "?" when it reports one without text, empty for none.
std::string OIDN::deviceError() const {
    const char* message = nullptr;
    if (m_lib->getDeviceError(m_device, &message) == OIDNLibrary::errorNone) return {};
    return message && *message ? message : "?";
}

double OIDN::denoise(std::span<const float> color, std::span<const float> albedo, std::span<const float> normal) {
    return filter(color, albedo, normal,
                  [&] { m_fallback->run(m_colorBuf.data(), m_albedoBuf.data(), m_normalBuf.data()); });
}

double OIDN::denoiseShadow(std::span<const float> shadow, std::span<const float> shade, uint32_t samples,
                           std::span<const float> albedo, std::span<const float> normal) {
    if (m_fallback)
        return filter(shadow, albedo, normal, [&] {
            if (shade.size() != m_colorBuf.size()) throw DenoiseError(sizeError());
            m_fallback->runShadow(m_colorBuf.data(), shade.data(), samples);
        });

    // The library is shown the light the products take from the floor: the floor's unshadowed
    // radiance (in alpha) times the share of it lost where the catcher is seen. Light is the kind
    // of picture it is made for, and open floor shows none: nothing of the library's own small
    // errors at the frame's edges and along the horizon, which are in proportion to the light
    // around them, can darken white away from a shadow. Where the catcher is not seen (the
    // products, the sky beyond the horizon) there is none either, but the floor's light is carried
    // a little way in first: a product standing in its own deep shadow is a hole in it, and the
    // library's overshoot at the hole's edge would bring the floor along the product's foot back
    // black, a dotted line on white. The pixels it is carried into are not read back. The opacity
    // is read back from the denoised light.
    if (shadow.size() != m_colorBuf.size()) throw DenoiseError(sizeError());
    const auto usable = [](float floor) { return std::isfinite(floor) && floor > 0; };
    m_shadowLight.resize(shadow.size());
    std::vector<bool> caught(shadow.size() / 4);
    for (size_t i = 0; i < shadow.size(); i += 4) {
        const float floor = shadow[i + 3], share = shadow[i + 1], opacity = shadow[i];
        caught[i / 4] = usable(floor) && share > 0;
        const float lost = caught[i / 4] ? floor * std::clamp(opacity / share, 0.0f, 1.0f) : 0.0f;
        m_shadowLight[i] = m_shadowLight[i + 1] = m_shadowLight[i + 2] = lost;
        m_shadowLight[i + 3] = floor;
    }
    dropFaintShadows(m_shadowLight, caught, m_width, m_height);
    carryInto(m_shadowLight, caught, m_width, m_height, kShadowCarry);
    const double seconds = filter(m_shadowLight, albedo, normal, {});
    for (size_t i = 0; i < shadow.size(); i += 4) {
        const float floor = shadow[i + 3], share = std::max(shadow[i + 1], 0.0f);
        float opacity = shadow[i];
        if (usable(floor) && share > 0) opacity = share * std::clamp(m_result[i + 1] / floor, 0.0f, 1.0f);
        m_result[i] = m_result[i + 2] = opacity;
        m_result[i + 1] = share;
    }
    return seconds;
}

std::string OIDN::sizeError() const {
    return "OIDN: the images to denoise are not " + std::to_string(m_width) + " × " + std::to_string(m_height) +
           " RGBA floats";
}

double OIDN::filter(std::span<const float> color, std::span<const float> albedo, std::span<const float> normal,
                    const std::function<void()>& ownFilter) {
    // Whatever happens below, the previous image's result must not stand in for this one.
    m_hasResult = false;
    std::fill(m_result.begin(), m_result.end(), 0.0f);

    const size_t floats = m_colorBuf.size();
    if (color.size() != floats || albedo.size() != floats || normal.size() != floats) throw DenoiseError(sizeError());
    if (m_fallback) {
        std::copy(color.begin(), color.end(), m_colorBuf.begin());
        std::copy(albedo.begin(), albedo.end(), m_albedoBuf.begin());
        std::copy(normal.begin(), normal.end(), m_normalBuf.begin());
    } else {
        // The library spreads a sample that is not a number over its neighbours, and a radiance
        // near the float range overflows inside it: such samples reach it as 0 and as that bound.
        const auto finite = [](float v) { return std::isfinite(v) ? std::clamp(v, -kLargestInput, kLargestInput) : 0.0f; };
        std::transform(color.begin(), color.end(), m_colorBuf.begin(), finite);
        std::transform(albedo.begin(), albedo.end(), m_albedoBuf.begin(), finite);
        std::transform(normal.begin(), normal.end(), m_normalBuf.begin(), finite);
    }

    const auto start = std::chrono::steady_clock::now();
    if (m_fallback) {
        ownFilter();
    } else if (const Region region = lightRegion(); region.width > 0) {
        setRegion(region);
        m_lib->executeFilter(m_filter);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!m_fallback) {
        if (std::string e = deviceError(); !e.empty()) throw DenoiseError("OIDN execute: " + e);
    }

    std::copy(m_colorBuf.begin(), m_colorBuf.end(), m_result.begin());
    m_hasResult = true;
    return seconds;
}

} // namespace kestrava
