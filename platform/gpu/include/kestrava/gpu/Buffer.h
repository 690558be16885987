// A linear block of device memory. The CPU reads and writes it through contents().
#pragma once

#include "kestrava/gpu/Types.h"

#include <cstddef>
#include <memory>

namespace kestrava::gpu {

class Buffer {
public:
    Buffer() = default; // null
    explicit operator bool() const { return m_state != nullptr; }

    // Start of the buffer's bytes: 64-byte aligned, zero-filled at creation, never moved.
    void* contents() const;
    size_t length() const;
    StorageMode storageMode() const;

    explicit Buffer(std::shared_ptr<detail::BufferState> state) : m_state(std::move(state)) {}
    const std::shared_ptr<detail::BufferState>& state() const { return m_state; }

private:
    std::shared_ptr<detail::BufferState> m_state;
};

} // namespace kestrava::gpu
