/*
 * Makes the device and the objects created from it. Each factory method checks its arguments,
 * fills a shared state object and wraps it in a handle, so copies of a handle refer to the same
 * state. The device state owns two task arenas and the Embree device; queues hold a reference to
 * it, while buffers, textures and libraries do not.
 */
#include "kestrava/gpu/Device.h"

#include "State.h"

#include <tbb/global_control.h>
#include <tbb/info.h>

#include <dlfcn.h>

#include <mutex>
#include <thread>

namespace kestrava::gpu {

namespace {

// Bounds each side, which also keeps the row stride within 32 bits: at 16 bytes per texel the
// widest row is 262,144 bytes.
constexpr uint32_t kMaxTextureSide = 16384;

const std::shared_ptr<detail::DeviceState>& checked(const std::shared_ptr<detail::DeviceState>& state) {
    if (!state) throw Error("null device");
    return state;
}

} // namespace

namespace detail {

namespace {

// As many workers as the process may use: the cores its affinity mask allows (a run pinned with
// taskset), and no more than a thread limit the process has set (tbb::global_control).
int workers() {
    // With 8 cores allowed and a limit of 4 this gives 4; the outer max keeps the count at 1 or
    // more.
    return int(std::max<size_t>(1, std::min<size_t>(tbb::info::default_concurrency(),
                                                    tbb::global_control::active_value(
                                                        tbb::global_control::max_allowed_parallelism))));
}

} // namespace

// Both arenas have the same size. The 1 reserves a slot for a thread that joins from outside, as a
// queue's thread does, and the low priority makes workers prefer the other arena.
DeviceState::DeviceState()
    : arena(workers()), background(workers(), 1, tbb::task_arena::priority::low), embree(rtcNewDevice(nullptr)) {
    // A failed creation leaves no device to ask, so Embree is asked with a null device, which
    // yields the creation error.
    if (!embree.get()) checkEmbree(nullptr, "creating the ray-tracing device");
    installErrorCallback(embree.get());
}

} // namespace detail

Device Device::makeDefault() {
    // One device per process while any handle to it lives, as a system default device would be;
    // renderers built side by side then share one worker pool and one ray tracer.
    static std::mutex lock;
    static std::weak_ptr<detail::DeviceState> current;
    // Held across both the test and the creation, so two first callers cannot each make a device.
    std::lock_guard guard(lock);
    std::shared_ptr<detail::DeviceState> state = current.lock();
    if (!state) {
        state = std::make_shared<detail::DeviceState>();
        // Set only after construction succeeds, so a call that throws leaves the next one free to
        // try again. The weak pointer does not keep the device alive.
        current = state;
    }
    return Device(std::move(state));
}

std::string Device::name() const { return "CPU compute device (" + std::to_string(workerCount()) + " threads)"; }

bool Device::supportsRaytracing() const { return true; }

unsigned Device::workerCount() const { return unsigned(checked(m_state)->arena.max_concurrency()); }

Buffer Device::makeBuffer(size_t length, StorageMode mode) const {
    checked(m_state);
    if (length == 0) throw Error("cannot make a buffer of 0 bytes");
    auto state = std::make_shared<detail::BufferState>();
    state->data = detail::allocateBlock(length, "buffer");
    state->length = length;
    state->storageMode = mode;
    return Buffer(std::move(state));
}

Buffer Device::makeBuffer(const void* bytes, size_t length, StorageMode mode) const {
    // Runs first, so a length of 0 is reported as such even when the pointer is null too.
    Buffer buffer = makeBuffer(length, mode);
    if (bytes == nullptr) throw Error("cannot make a buffer from no bytes");
    std::memcpy(buffer.contents(), bytes, length);
    return buffer;
}

Texture Device::makeTexture(const TextureDescriptor& descriptor) const {
    checked(m_state);
    const uint32_t texelSize = bytesPerPixel(descriptor.format);
    if (texelSize == 0) throw Error("cannot make a texture of an invalid pixel format");
    if (descriptor.width == 0 || descriptor.height == 0 || descriptor.width > kMaxTextureSide ||
        descriptor.height > kMaxTextureSide)
        throw Error("cannot make a texture of " + std::to_string(descriptor.width) + " × " +
                    std::to_string(descriptor.height) + " texels");
    auto state = std::make_shared<detail::TextureState>();
    // Rows are packed without padding: 1920 texels of 4 bytes give a stride of 7680.
    const size_t bytesPerRow = size_t(descriptor.width) * texelSize;
    state->data = detail::allocateBlock(bytesPerRow * descriptor.height, "texture");
    state->descriptor = descriptor;
    // The view points into the block owned by the same state, so it is valid only while that state
    // lives.
    state->ref =
        TextureRef{state->data.get(), descriptor.width, descriptor.height, uint32_t(bytesPerRow), descriptor.format};
    return Texture(std::move(state));
}

CommandQueue Device::makeCommandQueue(QueuePriority priority) const {
    return CommandQueue(std::make_shared<detail::QueueState>(checked(m_state), priority));
}

Library Device::makeLibrary(const std::string& path) const {
    checked(m_state);
    // Clears any earlier error, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than when a kernel first runs;
    // RTLD_LOCAL keeps the module's symbols from resolving references in modules loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw Error("cannot load the kernel module " + path + (why ? std::string(": ") + why : std::string()));
    }
    auto state = std::make_shared<detail::LibraryState>();
    state->handle = handle;
    state->path = path;
    return Library(std::move(state));
}

ComputePipeline Device::makeComputePipeline(const Function& function) const {
    checked(m_state);
    if (!function) throw Error("cannot make a compute pipeline without a kernel");
    auto state = std::make_shared<detail::PipelineState>();
    state->name = function.name();
    state->entry = function.entry();
    // The entry point is code inside the module, so the pipeline must share ownership of it.
    state->module = function.module();
    return ComputePipeline(std::move(state));
}

} // namespace kestrava::gpu
