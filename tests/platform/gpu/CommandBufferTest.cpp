#include "GpuTestSupport.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include <unistd.h>

namespace kestrava::gpu::test {
namespace {

void encodeAffine(const CommandBuffer& commands, const ComputePipeline& affine, const Buffer& values,
                  AffineConstants constants) {
    ComputeEncoder encoder = commands.makeComputeEncoder();
    encoder.setComputePipeline(affine);
    encoder.setBytes(&constants, sizeof constants, 0);
    encoder.setBuffer(values, 0, 1);
    encoder.dispatchThreads(uint32_t(values.length() / sizeof(int32_t)), 1);
    encoder.endEncoding();
}

// Scaling and adding do not commute, so any reordering of passes or command buffers shows.
TEST_F(GpuTest, RunsPassesAndCommandBuffersInOrder) {
    const std::vector<AffineConstants> steps = {{2, 0}, {1, 1}, {3, 0}, {1, -7}, {2, 5}, {-1, 0}, {1, 3}, {5, 0}};
    std::vector<int32_t> expected(1000);
    std::iota(expected.begin(), expected.end(), 0);
    const Buffer values = bufferOf(expected);
    const ComputePipeline affine = pipeline("affine");

    // Two passes per command buffer, committed back to back; only the last is waited for.
    CommandBuffer last;
    for (size_t i = 0; i < steps.size(); i += 2) {
        last = queue.makeCommandBuffer();
        encodeAffine(last, affine, values, steps[i]);
        encodeAffine(last, affine, values, steps[i + 1]);
        last.commit();
    }
    last.waitUntilCompleted();

    for (const AffineConstants& step : steps)
        for (int32_t& v : expected) v = v * step.scale + step.offset;
    EXPECT_EQ(contentsOf<int32_t>(values), expected);
}

// Handlers run in the order added, off the caller's thread, after the work; waiting for the
// last of several command buffers sees every handler of the earlier ones done (a blocking
// render sums GPU times that way).
TEST_F(GpuTest, CompletionHandlersRunBeforeTheWaitReturns) {
    const Buffer values = bufferOf(std::vector<int32_t>(64, 1));
    const ComputePipeline affine = pipeline("affine");
    std::mutex lock;
    std::vector<std::string> calls;
    double gpuTime = 0;
    const auto caller = std::this_thread::get_id();

    CommandBuffer last;
    for (int i = 0; i < 3; ++i) {
        last = queue.makeCommandBuffer();
        encodeAffine(last, affine, values, {2, 0});
        for (const char* name : {"first", "second"})
            last.addCompletedHandler([&, i, name](const CommandBuffer& done) {
                std::lock_guard guard(lock);
                EXPECT_NE(std::this_thread::get_id(), caller);
                EXPECT_EQ(contentsOf<int32_t>(values)[0], 2 << i); // this buffer's work is done
                EXPECT_LE(done.gpuStartTime(), done.gpuEndTime());
                gpuTime += done.gpuEndTime() - done.gpuStartTime();
                calls.push_back(std::to_string(i) + name);
            });
        last.commit();
    }
    last.waitUntilCompleted();

    std::lock_guard guard(lock);
    EXPECT_EQ(calls, (std::vector<std::string>{"0first", "0second", "1first", "1second", "2first", "2second"}));
    EXPECT_GT(gpuTime, 0.0);
    EXPECT_EQ(last.status(), CommandBufferStatus::Completed);
}

// Each pass's end is timed, in the order encoded, within the buffer's own time on the device; the
// passes of a cancelled buffer that did not run end with the one before. Its progress is none
// before it runs, all of it once completed, and none of a buffer cancelled before it ran.
TEST_F(GpuTest, TimesTheEndOfEachPass) {
    const Buffer values = bufferOf(std::vector<int32_t>(4096, 1));
    const ComputePipeline affine = pipeline("affine");
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run");
        const CommandBuffer cb = queue.makeCommandBuffer();
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(cb.passCount(), i);
            encodeAffine(cb, affine, values, {1, 1});
        }
        EXPECT_EQ(cb.passCount(), 3u);
        EXPECT_TRUE(cb.passEndTimes().empty());
        EXPECT_EQ(cb.progress(), 0);
        if (cancel) cb.cancel();
        cb.commit();
        cb.waitUntilCompleted();
        EXPECT_EQ(cb.progress(), cancel ? 0 : 1);
        const std::vector<double> ends = cb.passEndTimes();
        ASSERT_EQ(ends.size(), 3u);
        EXPECT_LE(cb.gpuStartTime(), ends[0]);
        EXPECT_LE(ends[0], ends[1]);
        EXPECT_LE(ends[1], ends[2]);
        EXPECT_LE(ends[2], cb.gpuEndTime());
    }
}

// The caller may drop every handle once it has encoded: the command buffer keeps the buffers,
// textures, pipeline and module alive until its handlers have run, then lets them go.
TEST_F(GpuTest, KeepsReferencedResourcesAliveUntilItsHandlersHaveRun) {
    Buffer values = bufferOf(std::vector<int32_t>(4096, 3));
    Texture texture = device.makeTexture({PixelFormat::RGBA8Unorm, 4, 4});
    Buffer table = device.makeBuffer(64);
    ComputePipeline affine = pipeline("affine");
    const std::weak_ptr<const void> watched[] = {values.state(), texture.state(), table.state(), affine.state()};
    const auto* data = static_cast<const int32_t*>(values.contents());
    const AffineConstants addFour{1, 4};
    std::vector<bool> aliveInHandler;
    int32_t valueInHandler = 0;

    const CommandBuffer commands = queue.makeCommandBuffer();
    ComputeEncoder encoder = commands.makeComputeEncoder();
    encoder.setComputePipeline(affine);
    encoder.setBytes(&addFour, sizeof addFour, 0);
    encoder.setBuffer(values, 0, 1);
    encoder.setTexture(texture, 0);
    encoder.useResource(table, ResourceUsage::Read);
    encoder.dispatchThreads(4096, 1);
    encoder.endEncoding();
    commands.addCompletedHandler([&](const CommandBuffer&) {
        for (const auto& w : watched) aliveInHandler.push_back(!w.expired());
        valueInHandler = data[4095];
    });
    values = {};
    texture = {};
    table = {};
    affine = {};
    kernels = {};
    commands.commit();
    commands.waitUntilCompleted();

    EXPECT_EQ(aliveInHandler, std::vector<bool>(4, true));
    EXPECT_EQ(valueInHandler, 7);
    for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

// Misuse is reported as an error at the call, never a crash or a hang.
TEST_F(GpuTest, ReportsMisuseOfCommandBuffersAsErrors) {
    const ComputePipeline affine = pipeline("affine");
    const Buffer values = device.makeBuffer(16);

    const CommandBuffer uncommitted = queue.makeCommandBuffer();
    EXPECT_THROW(uncommitted.waitUntilCompleted(), Error);

    const CommandBuffer open = queue.makeCommandBuffer();
    ComputeEncoder encoder = open.makeComputeEncoder();
    EXPECT_THROW(open.makeBlitEncoder(), Error);
    EXPECT_THROW(open.commit(), Error);
    EXPECT_THROW(encoder.dispatchThreads(1, 1), Error); // no pipeline yet
    EXPECT_THROW(encoder.setBuffer(values, 17, 1), Error);
    EXPECT_THROW(encoder.setBuffer(values, 0, kMaxBufferBindings), Error);
    EXPECT_THROW(encoder.setTexture(Texture{}, kMaxTextureBindings), Error);
    encoder.endEncoding();
    EXPECT_THROW(encoder.setComputePipeline(affine), Error);
    EXPECT_THROW(encoder.endEncoding(), Error);

    open.commit();
    EXPECT_THROW(open.commit(), Error);
    EXPECT_THROW(open.makeComputeEncoder(), Error);
    EXPECT_THROW(open.addCompletedHandler([](const CommandBuffer&) {}), Error);
    open.waitUntilCompleted();
    EXPECT_EQ(open.status(), CommandBufferStatus::Completed);

    EXPECT_THROW(CommandBuffer{}.commit(), Error);
    EXPECT_THROW(CommandQueue{}.makeCommandBuffer(), Error);
    EXPECT_THROW(Buffer{}.contents(), Error);
    EXPECT_THROW(Device{}.makeBuffer(16), Error);
}

// A queue dropped with work still queued finishes that work first.
TEST_F(GpuTest, DroppingAQueueFinishesItsWork) {
    const Buffer values = bufferOf(std::vector<int32_t>(100000, 1));
    CommandBuffer commands;
    {
        CommandQueue shortLived = device.makeCommandQueue();
        commands = shortLived.makeCommandBuffer();
        encodeAffine(commands, pipeline("affine"), values, {1, 1});
        commands.commit();
    }
    commands.waitUntilCompleted();
    EXPECT_EQ(contentsOf<int32_t>(values), std::vector<int32_t>(100000, 2));
}

// The queue's thread ends before the last handle of its queue is gone, even with a buffer still
// running that nobody waits for: a queue and its device dropped as a program ends are not torn
// down later by a thread left running while the process exits.
TEST_F(GpuTest, TheQueuesThreadEndsWithItsLastHandle) {
    std::promise<pid_t> queueThread;
    {
        const CommandQueue shortLived = device.makeCommandQueue();
        const CommandBuffer commands = shortLived.makeCommandBuffer();
        commands.addCompletedHandler([&](const CommandBuffer&) {
            queueThread.set_value(gettid());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        });
        commands.commit();
    }
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(queueThread.get_future().get());
    // The thread's entry may linger for a moment after it has been joined; a thread left running
    // sleeps in the handler for half a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(std::filesystem::exists(task)) << "the queue's thread outlived its queue";
}

std::atomic<int> g_heldGroups{0};
std::shared_future<void> g_release;

// Every group counts itself, then waits until the test lets it go: the workers are all inside the
// dispatch while the test cancels.
extern "C" void holdGroups(const KernelArgs&, const ThreadGroup&) {
    ++g_heldGroups;
    g_release.wait();
}

// Cancelling stops a running buffer at its next group and keeps waiting ones from running at all;
// each still ends (Cancelled, seen by its handlers), and work committed afterwards runs as usual.
TEST_F(GpuTest, CancelledBuffersStopEarlyAndLaterOnesRun) {
    std::promise<void> release;
    g_release = release.get_future().share();
    g_heldGroups = 0;
    const uint32_t side = 256, groups = (side / kThreadgroupSize) * (side / kThreadgroupSize);
    const Buffer values = bufferOf(std::vector<int32_t>(64, 1));
    const ComputePipeline affine = pipeline("affine");

    const CommandBuffer running = queue.makeCommandBuffer();
    ComputeEncoder encoder = running.makeComputeEncoder();
    encoder.setComputePipeline(device.makeComputePipeline(Function("holdGroups", holdGroups)));
    encoder.dispatchThreads(side, side);
    encoder.endEncoding();
    encodeAffine(running, affine, values, {1, 100}); // a later pass of the same buffer
    running.commit();
    std::vector<CommandBufferStatus> seen;
    std::mutex lock;
    const CommandBuffer waiting = queue.makeCommandBuffer();
    encodeAffine(waiting, affine, values, {1, 10});
    waiting.addCompletedHandler([&](const CommandBuffer& done) {
        std::lock_guard guard(lock);
        seen.push_back(done.status());
    });
    waiting.commit();
    while (g_heldGroups.load() == 0) std::this_thread::yield();

    queue.cancelAll();
    const CommandBuffer later = queue.makeCommandBuffer();
    encodeAffine(later, affine, values, {2, 0});
    later.commit();
    release.set_value();
    later.waitUntilCompleted();

    EXPECT_EQ(running.status(), CommandBufferStatus::Cancelled);
    EXPECT_EQ(waiting.status(), CommandBufferStatus::Cancelled);
    EXPECT_EQ(later.status(), CommandBufferStatus::Completed);
    EXPECT_LT(g_heldGroups.load(), int(groups)) << "the cancelled dispatch ran to its end";
    EXPECT_EQ(seen, std::vector<CommandBufferStatus>{CommandBufferStatus::Cancelled});
    EXPECT_EQ(contentsOf<int32_t>(values), std::vector<int32_t>(64, 2)) << "only the later buffer's pass ran";

    // One buffer alone, cancelled after it ended, stays as it ended.
    later.cancel();
    EXPECT_EQ(later.status(), CommandBufferStatus::Completed);
}

// Idle means every committed buffer has ended, handlers included: one still waiting, or one whose
// handler still runs, keeps the queue busy; a buffer only recorded does not count.
TEST_F(GpuTest, AQueueIsIdleOnceEveryCommittedBufferHasEnded) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    EXPECT_TRUE(queue.idle()) << "nothing committed";

    const CommandBuffer holding = queue.makeCommandBuffer();
    holding.addCompletedHandler([released](const CommandBuffer&) { released.wait(); });
    const CommandBuffer after = queue.makeCommandBuffer();
    EXPECT_TRUE(queue.idle()) << "recorded, not committed";
    holding.commit();
    after.commit();
    EXPECT_FALSE(queue.idle()) << "a handler still runs and a buffer waits";

    release.set_value();
    holding.waitUntilCompleted();
    after.waitUntilCompleted();
    EXPECT_TRUE(queue.idle());
}

} // namespace
} // namespace kestrava::gpu::test
