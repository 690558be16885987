// The compute device: makes every other object. Its worker pool runs the committed work.
#pragma once

#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/Buffer.h"
#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Library.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/gpu/Types.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kestrava::gpu {

class Device {
public:
    Device() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    // The device over all hardware threads, shared by everyone who holds it. Every make call below throws Error when
    // the object cannot be made (zero or absurd sizes, unknown formats, missing modules, out of memory).
    static Device makeDefault();

    std::string name() const;
    bool supportsRaytracing() const;
    unsigned workerCount() const;

    Buffer makeBuffer(size_t length, StorageMode mode = StorageMode::Shared) const;
    Buffer makeBuffer(const void* bytes, size_t length, StorageMode mode = StorageMode::Shared) const;
    Texture makeTexture(const TextureDescriptor& descriptor) const;
    CommandQueue makeCommandQueue(QueuePriority priority = QueuePriority::normal) const;
    Library makeLibrary(const std::string& path) const;
    ComputePipeline makeComputePipeline(const Function& function) const;
    // Checks the descriptor's ranges against its buffers; the structure is built by a command buffer.
    AccelerationStructure makeAccelerationStructure(AccelerationStructureDescriptor descriptor) const;

    explicit Device(std::shared_ptr<detail::DeviceState> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<detail::DeviceState> m_state;
};

} // namespace kestrava::gpu
