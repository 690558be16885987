// Zero-filled, 64-byte aligned blocks with 16 bytes of slack past the end, so that Embree's
// vector loads of the last vertex and kernels' wide reads stay inside the allocation.
#pragma once

#include <cstddef>
#include <memory>

namespace kestrava::gpu::detail {

struct FreeBlock {
    void operator()(std::byte* p) const;
};
using Block = std::unique_ptr<std::byte[], FreeBlock>;

// Throws Error when the block cannot be allocated.
Block allocateBlock(size_t length, const char* what);

} // namespace kestrava::gpu::detail
