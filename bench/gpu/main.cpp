// Overheads of the compute device: a command buffer's round trip, the cost of one threadgroup
// of an empty kernel, a texture read-back, and an acceleration-structure build and refit.
// Wall-clock medians; the machine's other load shows in them, so compare runs on a quiet machine.
#include "kestrava/gpu/Device.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace kestrava;
using namespace kestrava::gpu;

namespace {

// The body does nothing and ignores its arguments, so dispatching it costs only what the device
// spends on handing out threadgroups and calling the function.
extern "C" void emptyKernel(const KernelArgs&, const ThreadGroup&) {}

// Members are initialised in declaration order, and the queue and the pipeline are both made from
// the device, so the device has to stay first.
struct Fixture {
    Device device = Device::makeDefault();
    CommandQueue queue = device.makeCommandQueue();
    ComputePipeline empty = device.makeComputePipeline(Function("empty", emptyKernel));

    // Encodes, commits and waits within one call, so a timed iteration covers the whole trip and
    // the next command buffer starts only after this one has finished.
    void dispatch(uint32_t width, uint32_t height) const {
        const CommandBuffer commands = queue.makeCommandBuffer();
        ComputeEncoder encoder = commands.makeComputeEncoder();
        encoder.setComputePipeline(empty);
        encoder.dispatchThreads(width, height);
        encoder.endEncoding();
        commands.commit();
        commands.waitUntilCompleted();
    }
};

void commandBufferRoundTrip(benchmark::State& state) {
    const Fixture f;
    for (auto _ : state) f.dispatch(1, 1);
}

void emptyThreadgroups(benchmark::State& state) {
    const Fixture f;
    const uint32_t side = uint32_t(state.range(0));
    for (auto _ : state) f.dispatch(side, side);
    const double groups = double(side / kThreadgroupSize) * double(side / kThreadgroupSize);
    // The rate flag multiplies the groups of one iteration by the iteration count and divides by
    // the elapsed time; the invert flag then turns groups per second into seconds per group.
    state.counters["time_per_group"] =
        benchmark::Counter(groups, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void readBackFloatTexture(benchmark::State& state) {
    const Fixture f;
    const Texture texture = f.device.makeTexture({PixelFormat::RGBA32Float, 1920, 1080});
    // Sized with the same row stride the blit passes, so the 1080 rows fill the buffer exactly.
    const Buffer buffer = f.device.makeBuffer(texture.bytesPerRow() * 1080);
    for (auto _ : state) {
        const CommandBuffer commands = f.queue.makeCommandBuffer();
        BlitEncoder blit = commands.makeBlitEncoder();
        blit.copyFromTexture(texture, {0, 0}, {1920, 1080}, buffer, 0, texture.bytesPerRow());
        blit.endEncoding();
        commands.commit();
        commands.waitUntilCompleted();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.length()));
}

// A grid of 100 primitives of 1000 triangles each, built or refitted.
void accelerationStructure(benchmark::State& state) {
    const Fixture f;
    const bool refit = state.range(0) != 0;
    constexpr uint32_t kPrims = 100, kTriangles = 1000;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    for (uint32_t t = 0; t < kPrims * kTriangles; ++t) {
        const float x = float(t % 1000), y = float(t / 1000);
        positions.insert(positions.end(), {x, y, 0, x + 1, y, 0, x, y + 1, 0});
        // Indices count from the primitive's own first vertex, not from the start of the buffer:
        // triangle 1234 lies at x = 234, y = 1 and its indices start at 702.
        const uint32_t first = (t % kTriangles) * 3;
        indices.insert(indices.end(), {first, first + 1, first + 2});
    }
    const Buffer pos = f.device.makeBuffer(positions.data(), positions.size() * sizeof(float));
    const Buffer idx = f.device.makeBuffer(indices.data(), indices.size() * sizeof(uint32_t));
    AccelerationStructureDescriptor descriptor;
    // A triangle takes 36 bytes of positions (nine floats) and 12 of indices, so primitive 1
    // starts at byte 36,000 of one shared buffer and byte 12,000 of the other.
    for (uint32_t p = 0; p < kPrims; ++p)
        descriptor.geometries.push_back(
            {pos, size_t(p) * kTriangles * 36, 12, idx, size_t(p) * kTriangles * 12, kTriangles});
    const AccelerationStructure accel = f.device.makeAccelerationStructure(descriptor);
    const auto run = [&](bool asRefit) {
        const CommandBuffer commands = f.queue.makeCommandBuffer();
        asRefit ? commands.refitAccelerationStructure(accel) : commands.buildAccelerationStructure(accel);
        commands.commit();
        commands.waitUntilCompleted();
    };
    // This untimed build gives the refit case a built structure to start from.
    run(false);
    for (auto _ : state) run(refit);
}

} // namespace

BENCHMARK(commandBufferRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(emptyThreadgroups)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readBackFloatTexture)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 0 times full builds and 1 times refits, over the same geometry.
BENCHMARK(accelerationStructure)->ArgName("refit")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
