// Our own denoiser for when OpenImageDenoise is not installed. Lighting is separated from texture
// (colour divided by the first surface's albedo, multiplied back at the end), then averaged over
// nearby pixels whose surroundings look alike within the noise each pixel's own samples show
// (non-local means on 3 × 3 patches, normalised by the per-pixel variance), and only where the
// guides agree: the same side of a crease (normal), the same material (albedo) and the same
// share of direct light (visibility, so contact shadows are not taken for noise). Each pixel takes
// the value at its centre of a fit through those neighbours, linear in the offset and in the
// guides' normal and albedo, so gradients, the pixels beside an edge and silhouettes whose samples
// mix two surfaces in a random share keep their level; between such mixed pixels the guides are
// looser, as the fit takes up their differences. The shadow the floor catches goes through the
// same filter on its own.
#pragma once

#include <tbb/enumerable_thread_specific.h>

#include <cstdint>
#include <vector>

namespace kestrava {

class GuidedDenoiser {
public:
    // Takes all working memory for this image size at once.
    GuidedDenoiser(int width, int height);

    // color, albedo and normal are width × height RGBA floats as the path tracer accumulates
    // them: albedo's fourth lane holds the first surface's direct-light visibility, normal's the
    // variance of the pixel's mean luminance. color's RGB is replaced by the denoised colour and
    // its alpha left alone. The result is finite for any finite input. Pixels where no sample met
    // a surface (no normal: the sky, which carries no sampling noise, or nothing) are kept as they
    // are, unless no pixel has guides at all. Where the sky shows, the albedo is taken as 1.
    void run(float* color, const float* albedo, const float* normal);

    // shadow is the shadow catcher's image (opacity in red and blue, the catcher's share of the
    // pixel in green, which stays);
    // shade the catcher's accumulation (lit and unblocked light, catcher share, mean square of
    // each sample's opacity) over `samples` samples per pixel. Replaces the opacity in place.
    void runShadow(float* shadow, const float* shade, uint32_t samples);

    // Patches of (2 radius + 1)² pixels; distanceScale noise units make two of them different.
    struct Patch {
        int radius;
        float distanceScale;
    };

private:
    static constexpr int kFeatures = 4;
    struct Guide {
        float albedo[3];
        float normal[3];
        float visibility;
        float coverage; // share of the pixel's samples that met a surface
        float weight;   // how much this pixel may lend to others (0: not part of the filtered image)
        bool hasNormal;
        bool sky; // the camera ray hit nothing: no normal and no albedo
    };

    // The filter's working memory for one band of rows, kept by each thread from one band to the
    // next so that the filter allocates only when a band is larger than any the thread had before.
    struct BandScratch {
        int y0 = 0, y1 = 0; // the band's rows
        size_t pixels = 0;  // the band's pixels: how far apart the images of `sums` lie
        // Per-pixel distances to the neighbour at the current offset over the band and the patch
        // rows around it, and their running sums along each row.
        std::vector<float> distance, rowSums;
        // Per pixel of the band: the weighted moments of the neighbours' offsets and feature
        // differences, and of their values times 1 and each of those, for a fit through them.
        // Each sum is an image of the band, so that a row of pixels adds a row of neighbours at once.
        std::vector<float> sums;
        // One row of neighbours: their weights, z, weights times z and weights times value.
        std::vector<float> weights, z, wz, wv;
    };
    // The `count` pixels of a row from `from` on whose neighbour at the current offset is inside
    // the image: p0 is the first of them, q0 its neighbour. Index 0 of the row buffers is p0.
    struct RowSpan {
        int from, count;
        size_t p0, q0;
    };

    int m_width;
    int m_height;
    std::vector<Guide> m_guides;
    std::vector<float> m_value[3], m_variance[3], m_out[3];
    std::vector<float> m_feature[kFeatures]; // unit normal and albedo luminance, which the fit is linear in
    tbb::enumerable_thread_specific<BandScratch> m_scratch;

    static float demodulator(const Guide& g, int k);
    float prepare(const float* color, const float* albedo, const float* normal); // returns the input's scale
    template <typename Similar>
    void smoothVariance(int channels, const Similar& similar);
    template <int Channels, int Features, typename Similar>
    void filter(const Patch& patch, const Similar& similar);
    template <int Channels, int Features>
    void startBand(int y0, int y1, const Patch& patch, BandScratch& band) const;
    template <int Channels, int Features, typename Similar>
    void addOffset(int dx, int dy, const Patch& patch, const Similar& similar, BandScratch& band) const;
    template <int Channels>
    void patchDistances(int dx, int dy, const Patch& patch, BandScratch& band) const;
    template <int Channels>
    void pixelDistances(int y, int qy, int dx, float scale2, float* distance) const;
    template <typename Similar>
    bool neighbourWeights(const RowSpan& span, size_t r, const Patch& patch, const Similar& similar,
                          BandScratch& band) const;
    template <int Features>
    void neighbourOffsets(const RowSpan& span, int dx, int dy, BandScratch& band) const;
    template <int Channels, int Features>
    void addMoments(const RowSpan& span, size_t r, BandScratch& band) const;
    template <int Channels, int Features>
    void fitBand(const BandScratch& band);
    float normalise(int channels);
    void suppressFireflies();
};

} // namespace kestrava
