// The queue's thread: command buffers run one after another, each pass on the device's arena.
#include "kestrava/gpu/CommandQueue.h"

#include "State.h"

#include <chrono>

namespace kestrava::gpu {

namespace detail {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QueueState::QueueState(std::shared_ptr<DeviceState> device_) : device(std::move(device_)) {
    // The thread owns what it touches, so it may outlive this object (see the destructor).
    thread = std::thread([shared = shared, device = device] {
        for (;;) {
            std::shared_ptr<CommandBufferState> next;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopping || !shared->pending.empty(); });
                if (shared->pending.empty()) return; // stopping, and nothing is left to run
                next = std::move(shared->pending.front());
                shared->pending.pop_front();
            }
            next->run(*device);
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

} // namespace detail

CommandBuffer CommandQueue::makeCommandBuffer() const {
    if (!m_state) throw Error("null command queue");
    auto state = std::make_shared<detail::CommandBufferState>();
    state->queue = m_state;
    return CommandBuffer(std::move(state));
}

} // namespace kestrava::gpu
