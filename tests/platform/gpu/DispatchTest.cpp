#include "GpuTestSupport.h"

#include <atomic>
#include <thread>

namespace kestrava::gpu::test {
namespace {

class DispatchGrid : public GpuTest, public ::testing::WithParamInterface<Size> {};

// Every thread of the exact grid runs once, including those of partial edge groups, and no
// thread outside it runs: the counter buffer has a guard column and row around the grid.
TEST_P(DispatchGrid, RunsEachThreadOfTheExactGridOnce) {
    const Size grid = GetParam();
    const uint32_t pitch = grid.width + 1;
    const Buffer counts = bufferOf(std::vector<uint32_t>(size_t(pitch) * (grid.height + 1), 0));
    const GridConstants constants{pitch};

    const CommandBuffer commands = queue.makeCommandBuffer();
    ComputeEncoder encoder = commands.makeComputeEncoder();
    encoder.setComputePipeline(pipeline("countThreads"));
    encoder.setBytes(&constants, sizeof constants, 0);
    encoder.setBuffer(counts, 0, 1);
    encoder.dispatchThreads(grid.width, grid.height);
    encoder.endEncoding();
    run(commands);

    const auto values = contentsOf<uint32_t>(counts);
    for (uint32_t y = 0; y <= grid.height; ++y)
        for (uint32_t x = 0; x <= pitch - 1; ++x) {
            const uint32_t expected = x < grid.width && y < grid.height ? 1 : 0;
            ASSERT_EQ(values[size_t(y) * pitch + x], expected) << "thread " << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DispatchGrid,
                         ::testing::Values(Size{1, 1}, Size{8, 8}, Size{9, 7}, Size{17, 33}, Size{64, 1}, Size{1, 65},
                                           Size{250, 130}));

std::atomic<int> g_groupsOnCaller{0};
std::thread::id g_caller;

extern "C" void noteCallerThread(const KernelArgs&, const ThreadGroup&) {
    if (std::this_thread::get_id() == g_caller) ++g_groupsOnCaller;
}

// Work runs on the device's workers even while the caller waits, and a kernel linked into the
// program runs like one from a module.
TEST_F(GpuTest, RunsKernelsOffTheCallersThread) {
    g_caller = std::this_thread::get_id();
    g_groupsOnCaller = 0;
    const CommandBuffer commands = queue.makeCommandBuffer();
    ComputeEncoder encoder = commands.makeComputeEncoder();
    encoder.setComputePipeline(device.makeComputePipeline(Function("noteCallerThread", noteCallerThread)));
    encoder.dispatchThreads(256, 256);
    encoder.endEncoding();
    run(commands);
    EXPECT_EQ(g_groupsOnCaller.load(), 0);
}

// A kernel that reads its constants as the wrong record fails the command buffer, which still
// completes, reports why and runs its handlers; the passes after it are skipped.
TEST_F(GpuTest, ConstantsOfTheWrongSizeFailTheCommandBuffer) {
    const Buffer values = bufferOf(std::vector<int32_t>{5});
    const uint8_t wrong[3] = {1, 2, 3};
    const AffineConstants addOne{1, 1};
    bool handlerRan = false;

    const CommandBuffer commands = queue.makeCommandBuffer();
    ComputeEncoder encoder = commands.makeComputeEncoder();
    encoder.setComputePipeline(pipeline("affine"));
    encoder.setBuffer(values, 0, 1);
    encoder.setBytes(wrong, sizeof wrong, 0);
    encoder.dispatchThreads(1, 1);
    encoder.setBytes(&addOne, sizeof addOne, 0);
    encoder.dispatchThreads(1, 1);
    encoder.endEncoding();
    commands.addCompletedHandler([&](const CommandBuffer&) { handlerRan = true; });
    commands.commit();
    commands.waitUntilCompleted();

    EXPECT_EQ(commands.status(), CommandBufferStatus::Error);
    EXPECT_NE(commands.error().find("constant bytes"), std::string::npos) << commands.error();
    EXPECT_TRUE(handlerRan);
    EXPECT_EQ(contentsOf<int32_t>(values)[0], 5);
}

} // namespace
} // namespace kestrava::gpu::test
