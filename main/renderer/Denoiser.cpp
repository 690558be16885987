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
        const size_t pixel = 4 * sizeof(float);
        const size_t row = pixel * width;
        auto image = [&](const char* name, void* buffer) {
            m_lib->setFilterImage(m_filter, name, buffer, OIDNLibrary::formatFloat3, width, height, 0, pixel, row);
        };
        image("color", m_oColor);
        image("albedo", m_oAlbedo);
        image("normal", m_oNormal);
        image("output", m_oColor); // in place: the fourth float of each pixel, the alpha, is never written
        m_lib->setFilterBool(m_filter, "hdr", true);
        m_lib->setFilterBool(m_filter, "cleanAux", true);
        if (quality == DenoiseQuality::interactive)
            m_lib->setFilterInt(m_filter, "quality", OIDNLibrary::qualityBalanced);
        m_lib->commitFilter(m_filter);
    }
    std::string e = deviceError();
    if (!e.empty() || !m_oColor || !m_oAlbedo || !m_oNormal || !m_filter) {
        release();
        throw DenoiseError("OIDN filter: " + (e.empty() ? std::string("?") : e));
    }
    m_result.assign(floats, 0.0f);
}

OIDN::~OIDN() { release(); }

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
    } else {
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
