// Our own denoiser for when OpenImageDenoise is not installed: an edge-avoiding à-trous wavelet
// filter on colour divided by albedo, guided by the albedo and normal images and by a per-pixel
// noise estimate, then multiplied by the albedo again. Textures therefore stay sharp while the
// lighting is smoothed, and steps in the guides stop the filter.
#pragma once

#include <vector>

namespace kestrava {

class GuidedDenoiser {
public:
    // Takes all working memory for this image size at once; run() allocates nothing.
    GuidedDenoiser(int width, int height);

    // color, albedo and normal are width × height RGBA floats; color's RGB is replaced by the
    // denoised colour and its alpha left alone. Non-finite colour values count as black. Pixels
    // that show the sky directly (no normal, no albedo) carry no sampling noise and are kept as
    // they are, unless no pixel has guides at all.
    void run(float* color, const float* albedo, const float* normal);

private:
    struct Guide {
        float albedo[3];
        float normal[3];
        float hasNormal;
        float sky; // 1 where the camera ray hit nothing: no normal and no albedo
    };
    struct Texel {
        float rgb[3];
        float variance;
    };

    int m_width;
    int m_height;
    std::vector<Guide> m_guides;
    std::vector<Texel> m_ping, m_pong;
    std::vector<float> m_lum; // per pass: blurred brightness for the edge test

    void prepare(const float* color, const float* albedo, const float* normal);
    void suppressFireflies();
    void estimateVariance();
    void waveletPass(const std::vector<Texel>& in, std::vector<Texel>& out, int step);
    float featureWeight(const Guide& p, const Guide& q, float exponent) const;
};

} // namespace kestrava
