// Small value types shared by the device objects.
#pragma once

#include <cstdint>

namespace kestrava::gpu {

namespace detail {
struct DeviceState;
struct BufferState;
struct TextureState;
struct QueueState;
struct CommandBufferState;
struct LibraryState;
struct PipelineState;
struct AccelState;
} // namespace detail

// Where a resource lives. On the CPU both modes are the same memory; the mode is kept so that
// callers can state their intent as on a GPU.
enum class StorageMode : uint32_t { Shared, Private };

// How a kernel uses a resource it reaches indirectly (through a table in a buffer).
enum class ResourceUsage : uint32_t { Read, Write, ReadWrite };

struct Origin {
    uint32_t x = 0, y = 0;
};

struct Size {
    uint32_t width = 0, height = 0;
};

} // namespace kestrava::gpu
