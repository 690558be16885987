// RAII owners of Embree objects and the check that turns Embree's errors into gpu::Error.
#pragma once

#include <embree3/rtcore.h>

#include <utility>

namespace kestrava::gpu::detail {

// Embree reports errors through the device's one error callback, which keeps the message for
// the calling thread; checkEmbree throws it as gpu::Error. Throwing from the callback itself
// would unwind through Embree's C interface.
void installErrorCallback(RTCDevice device);
void checkEmbree(RTCDevice device, const char* what);

template <class T, void (*Release)(T)>
class EmbreeHandle {
public:
    EmbreeHandle() = default;
    explicit EmbreeHandle(T handle) : m_handle(handle) {}
    EmbreeHandle(EmbreeHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    EmbreeHandle& operator=(EmbreeHandle&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    EmbreeHandle(const EmbreeHandle&) = delete;
    EmbreeHandle& operator=(const EmbreeHandle&) = delete;
    ~EmbreeHandle() {
        if (m_handle) Release(m_handle);
    }
    T get() const { return m_handle; }

private:
    T m_handle = nullptr;
};

using EmbreeDevice = EmbreeHandle<RTCDevice, rtcReleaseDevice>;
using EmbreeScene = EmbreeHandle<RTCScene, rtcReleaseScene>;
using EmbreeGeometry = EmbreeHandle<RTCGeometry, rtcReleaseGeometry>;

} // namespace kestrava::gpu::detail
