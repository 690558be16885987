// One device, queue and test kernel module for the device tests.
#pragma once

#include "TestKernels.h"

#include "kestrava/gpu/Device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kestrava::gpu::test {

// GoogleTest builds a new fixture for each test, so no test sees another's queue or module handle.
class GpuTest : public ::testing::Test {
protected:
    // Must stay declared first: members initialise in declaration order, and the queue and module
    // are made from it.
    Device device = Device::makeDefault();
    CommandQueue queue = device.makeCommandQueue();
    Library kernels = device.makeLibrary(KESTRAVA_GPU_TEST_KERNELS);

    ComputePipeline pipeline(const char* name) const { return device.makeComputePipeline(kernels.function(name)); }

    template <class T>
    Buffer bufferOf(const std::vector<T>& values) const {
        return device.makeBuffer(values.data(), values.size() * sizeof(T));
    }

    // Copies the bytes out, so T must be trivially copyable; the division drops a partial last
    // element, so 10 bytes read as int32_t give 2 values.
    template <class T>
    static std::vector<T> contentsOf(const Buffer& buffer) {
        std::vector<T> values(buffer.length() / sizeof(T));
        std::memcpy(values.data(), buffer.contents(), values.size() * sizeof(T));
        return values;
    }

    // Commits and waits; the buffer must complete without error.
    static void run(const CommandBuffer& commands) {
        commands.commit();
        commands.waitUntilCompleted();
        // A failure here returns from run only; the calling test carries on.
        ASSERT_EQ(commands.status(), CommandBufferStatus::Completed) << commands.error();
    }
};

} // namespace kestrava::gpu::test
