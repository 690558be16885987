// What the live view's frame tests share with its widget tests, headless ones too: a clock the test
// moves by hand, and a hold on the compute device.
#pragma once

#include "kestrava/gpu/CommandQueue.h"
#include "viewport/Refinement.h"

#include <future>

namespace kestrava::test {

// A clock the test moves by hand.
struct FakeClock {
    double now = 1000;
    FrameClock clock() {
        return [this] { return now; };
    }
};

// Holds the device up: work committed after it stays queued until the hold is let go.
struct DeviceHold {
    explicit DeviceHold(const gpu::CommandQueue& queue) {
        const gpu::CommandBuffer blocker = queue.makeCommandBuffer();
        blocker.addCompletedHandler([held = held](const gpu::CommandBuffer&) { held.wait(); });
        blocker.commit();
    }
    ~DeviceHold() { letGo(); }
    void letGo() {
        if (!done) release.set_value();
        done = true;
    }
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    bool done = false;
};

} // namespace kestrava::test
