// What the handles of the public headers share. Private to the device layer.
#pragma once

#include "Embree.h"
#include "Memory.h"

#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/CommandBuffer.h"
#include "kestrava/gpu/CommandQueue.h"
#include "kestrava/gpu/Kernel.h"
#include "kestrava/gpu/Texture.h"
#include "kestrava/gpu/Types.h"

#include <tbb/task_arena.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kestrava::gpu::detail {

struct DeviceState {
    DeviceState();
    tbb::task_arena arena;      // normal queues' work
    tbb::task_arena background; // background queues' work, on the workers the other leaves free
    EmbreeDevice embree;
};

struct BufferState {
    Block data;
    size_t length = 0;
    StorageMode storageMode = StorageMode::Shared;
};

struct TextureState {
    Block data;
    TextureDescriptor descriptor;
    TextureRef ref;
};

struct LibraryState {
    ~LibraryState();
    void* handle = nullptr;
    std::string path;
};

struct PipelineState {
    std::string name;
    KernelFunction entry = nullptr;
    std::shared_ptr<const void> module;
};

struct AccelState {
    std::shared_ptr<DeviceState> device;
    AccelerationStructureDescriptor descriptor;
    EmbreeScene scene;
    std::vector<uint32_t> primitiveOfGeometry;

    void build();
    // Refits geometries [first, first + count) (clamped to the descriptor) and then the scene.
    void refit(size_t first, size_t count);
};

// One dispatch: the bindings it saw when it was recorded.
struct Dispatch {
    KernelFunction entry = nullptr;
    KernelArgs args;
    std::shared_ptr<AccelState> accels[kMaxBufferBindings]; // resolved when the dispatch runs
    Size grid;
};

struct ComputePass {
    KernelFunction entry = nullptr;
    KernelArgs bindings;
    std::shared_ptr<AccelState> accels[kMaxBufferBindings];
    std::vector<Dispatch> dispatches;
};

struct BlitCopy {
    std::byte* source = nullptr;
    size_t sourceBytesPerRow = 0;
    std::byte* destination = nullptr;
    size_t destinationBytesPerRow = 0;
    size_t rowBytes = 0;
    uint32_t rows = 0;
};

struct BlitPass {
    std::vector<BlitCopy> copies;
};

struct AccelPass {
    std::shared_ptr<AccelState> structure;
    bool refit = false;
    size_t first = 0, count = SIZE_MAX; // the geometries a refit touches
};

using Pass = std::variant<ComputePass, BlitPass, AccelPass>;

struct QueueState;

struct CommandBufferState : std::enable_shared_from_this<CommandBufferState> {
    std::shared_ptr<QueueState> queue;
    std::thread::id recorder = std::this_thread::get_id();

    // Recording (the recording thread only).
    std::vector<Pass> passes;
    bool encoderOpen = false;
    std::vector<std::shared_ptr<const void>> retained;  // every resource referenced
    std::vector<std::unique_ptr<float4[]>> inlineBytes; // copies made by setBytes
    std::vector<std::function<void(const CommandBuffer&)>> handlers;

    // Execution (guarded by mutex once committed). `ended` turns true once the handlers have
    // returned; `cancelled` is read by the workers between groups of threads.
    mutable std::mutex mutex;
    std::condition_variable finished;
    CommandBufferStatus status = CommandBufferStatus::NotEnqueued;
    bool ended = false;
    std::atomic<bool> cancelled{false};
    // Groups of threads of its dispatches: how many there are, once it runs, and how many have run.
    std::atomic<uint64_t> groupsTotal{0}, groupsRun{0};
    std::string error;
    double gpuStartTime = 0, gpuEndTime = 0;
    std::vector<double> passEndTimes;

    // Throws unless the buffer is still recording (and, for openPass, `pass` is the open encoder's).
    void checkRecording() const;
    Pass& openPass(size_t pass);
    void run(tbb::task_arena& arena);
};

// Runs a queue's command buffers one after another on a thread of its own, which joins the
// device's arena of the queue's priority for the parallel work.
struct QueueState {
    QueueState(std::shared_ptr<DeviceState> device, QueuePriority priority);
    ~QueueState();
    void submit(std::shared_ptr<CommandBufferState> buffer);
    void cancelAll();
    bool idle() const;

    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::shared_ptr<CommandBufferState>> pending;
        std::shared_ptr<CommandBufferState> running;
        bool stopping = false;
    };
    std::shared_ptr<DeviceState> device;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;
};

double steadySeconds();

} // namespace kestrava::gpu::detail
