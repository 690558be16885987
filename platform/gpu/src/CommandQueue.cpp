// The queue's thread: command buffers run one after another, each pass on the device's arena.
#include "kestrava/gpu/CommandQueue.h"

#include "State.h"

#include <chrono>

namespace kestrava::gpu {

namespace detail {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QueueState::QueueState(std::shared_ptr<DeviceState> device_, QueuePriority priority) : device(std::move(device_)) {
    // The thread owns what it touches, so it may outlive this object (see the destructor).
    thread = std::thread([shared = shared, device = device, priority] {
        tbb::task_arena& arena = priority == QueuePriority::background ? device->background : device->arena;
        for (;;) {
            std::shared_ptr<CommandBufferState> next;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->pending.empty(); });
                if (shared->pending.empty()) return; // stopping, and nothing is left to run
                next = std::move(shared->pending.front());
                shared->pending.pop_front();
                shared->running = next;
            }
            next->run(arena);
            std::lock_guard lock(shared->mutex);
            shared->running.reset();
        }
    });
}

QueueState::~QueueState() {
    {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
    }
    shared->wake.notify_one();
    // The last reference can go from a completion handler, that is on the queue's own thread.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void QueueState::submit(std::shared_ptr<CommandBufferState> buffer) {
    {
        std::lock_guard lock(shared->mutex);
        shared->pending.push_back(std::move(buffer));
    }
    shared->wake.notify_one();
}

void QueueState::cancelAll() {
    std::lock_guard lock(shared->mutex);
    for (const auto& buffer : shared->pending) buffer->cancelled = true;
    if (shared->running) shared->running->cancelled = true;
}

bool QueueState::idle() const {
    std::lock_guard lock(shared->mutex);
    if (!shared->pending.empty()) return false;
    if (!shared->running) return true;
    // The queue's thread lets go of a buffer only after waiters have seen it end.
    std::lock_guard runningLock(shared->running->mutex);
    return shared->running->ended;
}

} // namespace detail

bool CommandQueue::idle() const {
    if (!m_state) throw Error("null command queue");
    return m_state->idle();
}

void CommandQueue::cancelAll() const {
    if (!m_state) throw Error("null command queue");
    m_state->cancelAll();
}

CommandBuffer CommandQueue::makeCommandBuffer() const {
    if (!m_state) throw Error("null command queue");
    auto state = std::make_shared<detail::CommandBufferState>();
    state->queue = m_state;
    return CommandBuffer(std::move(state));
}

} // namespace kestrava::gpu
