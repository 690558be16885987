// Temporal denoising upscaler: turns one noisy, jittered sample per pixel at a reduced input size
// into a stable picture at the output size, using the history of earlier frames.
//
// Inputs per frame (input size): colour, depth (clip-space z/w, 0 near … 1 far unless reversed),
// motion (input pixels from this frame's position to last frame's, times motionVectorScale),
// diffuse and specular albedo, world-space normal, roughness; a 1×1 exposure value; the jitter
// offset (a sample of input pixel (i, j) lies at (i + 0.5, j + 0.5) − jitterOffset, x right,
// y down); world-to-view and view-to-clip matrices; a reset flag that drops all history.
//
// Per frame: demodulate colour by albedo, filter it spatially (à-trous, guided by normal, depth and
// albedo), reconstruct each output pixel from the jittered samples around it, reproject the
// history with the motion vectors, reject history whose surface (depth and normal) none of the
// pixel's current samples shows, clip what survives to the neighbourhood's colour range (variance
// clipping in YCoCg) and its coverage to the neighbourhood's, blend by an exponential moving
// average, leaning on the spatial filter while the history is young, and remodulate by albedo.
#pragma once

#include "kestrava/Math.h"
#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Device.h"
#include "kestrava/gpu/PixelFormat.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/gpu/TextureRef.h"

#include <cstdint>
#include <memory>

namespace kestrava::gpu {

struct TemporalUpscalerDescriptor {
    PixelFormat colorFormat = PixelFormat::RGBA16Float;
    PixelFormat depthFormat = PixelFormat::R32Float;
    PixelFormat motionFormat = PixelFormat::RG16Float;
    PixelFormat diffuseAlbedoFormat = PixelFormat::RGBA16Float;
    PixelFormat specularAlbedoFormat = PixelFormat::RGBA16Float;
    PixelFormat normalFormat = PixelFormat::RGBA16Float;
    PixelFormat roughnessFormat = PixelFormat::R16Float;
    PixelFormat outputFormat = PixelFormat::RGBA16Float;
    int inputWidth = 0, inputHeight = 0;
    int outputWidth = 0, outputHeight = 0;
    bool autoExposureEnabled = false;
};

// What one encode reads and writes. The textures must match the descriptor's sizes and formats.
struct TemporalUpscalerInputs {
    Texture color, depth, motion, diffuseAlbedo, specularAlbedo, normal, roughness;
    Texture output;
    Texture exposure; // optional; 1 when absent
    float2 jitterOffset;
    float2 motionVectorScale{1, 1};
    bool depthReversed = false;
    float4x4 worldToView, viewToClip;
    bool reset = false;
};

// The same frame as views of the texels, as the pass that runs it sees them.
struct TemporalUpscalerFrame {
    TextureRef color, depth, motion, diffuseAlbedo, specularAlbedo, normal, roughness;
    TextureRef output;
    TextureRef exposure; // optional; 1 when absent
    float2 jitterOffset;
    float2 motionVectorScale{1, 1};
    bool depthReversed = false;
    float4x4 worldToView, viewToClip;
    bool reset = false;
};

class TemporalUpscaler {
public:
    // Output size ÷ input size, per axis, that the upscaler accepts.
    static constexpr float minContentScale = 1.0f;
    static constexpr float maxContentScale = 3.0f;

    // Throws Error when the sizes are empty, the scale is out of range, automatic exposure is asked
    // for or a format is not one the upscaler reads or writes.
    TemporalUpscaler(const Device& device, const TemporalUpscalerDescriptor& descriptor);
    ~TemporalUpscaler();
    TemporalUpscaler(const TemporalUpscaler&) = delete;
    TemporalUpscaler& operator=(const TemporalUpscaler&) = delete;

    const TemporalUpscalerDescriptor& descriptor() const;

    // Appends one pass that upscales the frame. Throws Error when a texture is missing or does not
    // match the descriptor. The upscaler's history stays alive until the pass has run.
    void encode(const CommandBuffer& commandBuffer, const TemporalUpscalerInputs& inputs) const;

    // Runs one frame at once, in parallel, allocating nothing; what the encoded pass calls.
    // Throws Error when a view does not match the descriptor.
    void process(const TemporalUpscalerFrame& frame) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    ComputePipeline m_pipeline;
};

} // namespace kestrava::gpu
