/*
 * Records compute work into a command buffer's open pass; nothing runs here. The setters edit the
 * binding tables of that pass, and dispatchThreads copies the tables as they stand, so a later
 * setter call affects only later dispatches. Bindings outlive a dispatch and carry over to the
 * next one. The tables hold plain pointers for buffers and textures, so the setters also put what
 * they bind on the command buffer's retained or inlineBytes list.
 */
#include "kestrava/gpu/ComputeEncoder.h"

#include "State.h"

#include <cstring>

namespace kestrava::gpu {

namespace {

detail::ComputePass& pass(const std::shared_ptr<detail::CommandBufferState>& state, size_t index) {
    if (!state) throw Error("null compute encoder");
    return std::get<detail::ComputePass>(state->openPass(index));
}

// Buffers, inline bytes and acceleration structures share one index range, so this check guards
// both the buffer table and the accels array.
uint32_t bufferIndex(uint32_t index) {
    if (index >= kMaxBufferBindings) throw Error("buffer index " + std::to_string(index) + " out of range");
    return index;
}

} // namespace

void ComputeEncoder::setComputePipeline(const ComputePipeline& pipeline) {
    auto& p = pass(m_state, m_pass);
    if (!pipeline) throw Error("null compute pipeline");
    p.entry = pipeline.state()->entry;
    m_state->retained.push_back(pipeline.state());
}

// With a 16-byte float4, 20 bytes take (20 + 15) / 16 + 1 = 3 elements. The extra element means
// that even a length of 0 binds a non-null pointer.
void ComputeEncoder::setBytes(const void* bytes, size_t length, uint32_t index) {
    auto& p = pass(m_state, m_pass);
    bufferIndex(index);
    if (bytes == nullptr && length != 0) throw Error("setBytes without bytes");
    // float4 storage keeps the copy 16-byte aligned for the kernels' records.
    auto copy = std::make_unique<float4[]>((length + sizeof(float4) - 1) / sizeof(float4) + 1);
    if (length != 0) std::memcpy(copy.get(), bytes, length);
    p.bindings.buffers[index] = {reinterpret_cast<std::byte*>(copy.get()), length};
    // A slot holds either memory or an acceleration structure, so binding one drops the other.
    p.accels[index].reset();
    // Moving the owner leaves the heap block where it is, so the pointer bound above stays valid.
    m_state->inlineBytes.push_back(std::move(copy));
}

void ComputeEncoder::setBuffer(const Buffer& buffer, size_t offset, uint32_t index) {
    auto& p = pass(m_state, m_pass);
    bufferIndex(index);
    p.accels[index].reset();
    if (!buffer) {
        p.bindings.buffers[index] = {};
        return;
    }
    // An offset equal to the length passes and binds 0 bytes; offset 64 in a 256-byte buffer binds
    // the remaining 192.
    if (offset > buffer.length()) throw Error("buffer offset beyond the end of the buffer");
    p.bindings.buffers[index] = {static_cast<std::byte*>(buffer.contents()) + offset, buffer.length() - offset};
    m_state->retained.push_back(buffer.state());
}

void ComputeEncoder::setTexture(const Texture& texture, uint32_t index) {
    auto& p = pass(m_state, m_pass);
    if (index >= kMaxTextureBindings) throw Error("texture index " + std::to_string(index) + " out of range");
    p.bindings.textures[index] = texture ? texture.ref() : TextureRef{};
    if (texture) m_state->retained.push_back(texture.state());
}

void ComputeEncoder::setAccelerationStructure(const AccelerationStructure& structure, uint32_t index) {
    auto& p = pass(m_state, m_pass);
    bufferIndex(index);
    p.bindings.buffers[index] = {};
    p.accels[index] = structure.state();
    if (structure) m_state->retained.push_back(structure.state());
}

void ComputeEncoder::useResource(const Buffer& buffer, ResourceUsage) {
    // Called for its checks alone: this binds nothing and only extends the resource's lifetime.
    pass(m_state, m_pass);
    if (buffer) m_state->retained.push_back(buffer.state());
}

void ComputeEncoder::useResource(const Texture& texture, ResourceUsage) {
    pass(m_state, m_pass);
    if (texture) m_state->retained.push_back(texture.state());
}

void ComputeEncoder::useResources(std::span<const Texture> textures, ResourceUsage usage) {
    for (const Texture& texture : textures) useResource(texture, usage);
}

void ComputeEncoder::dispatchThreads(uint32_t width, uint32_t height) {
    auto& p = pass(m_state, m_pass);
    if (p.entry == nullptr) throw Error("dispatch without a compute pipeline");
    // An empty grid records nothing, but only after the pipeline check, so a missing pipeline is
    // still reported.
    if (width == 0 || height == 0) return;
    detail::Dispatch& d = p.dispatches.emplace_back();
    d.entry = p.entry;
    d.args = p.bindings;
    for (uint32_t i = 0; i < kMaxBufferBindings; ++i) d.accels[i] = p.accels[i];
    d.grid = {width, height};
}

void ComputeEncoder::endEncoding() {
    pass(m_state, m_pass);
    m_state->encoderOpen = false;
}

} // namespace kestrava::gpu
