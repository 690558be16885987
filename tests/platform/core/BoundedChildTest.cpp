// A bounded helper program: its output comes back whole, and whatever else it does (failing,
// spinning, allocating without end) ends as a stated outcome.
#include "kestrava/core/BoundedChild.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

using namespace kestrava;
using Ended = ChildOutcome::Ended;

namespace {

const std::filesystem::path kProgram = KESTRAVA_BOUNDED_CHILD_PROGRAM;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// AddressSanitizer's allocator stops the process when memory runs out instead of failing the
// allocation: the helper then dies of a signal.
#if defined(__SANITIZE_ADDRESS__)
constexpr Ended kAllocationPastTheLimit = Ended::failed;
#else
constexpr Ended kAllocationPastTheLimit = Ended::outOfMemory;
#endif

} // namespace

TEST(BoundedChild, EndsAsItsProgramDoes) {
    const struct {
        const char* mode;
        std::vector<uint8_t> input;
        Ended ended;
    } cases[] = {
        {"echo", pattern(3), Ended::finished},
        // More than a pipe holds, written before anyone reads it.
        {"echo", pattern(24 << 20), Ended::finished},
        {"echo", {}, Ended::finished},
        {"fail", pattern(3), Ended::failed},
        {"abort", pattern(3), Ended::failed},
        {"spin", pattern(3), Ended::tooLong},
        {"allocate", pattern(3), kAllocationPastTheLimit},
    };
    for (const auto& c : cases) {
        const ChildOutcome outcome = runBoundedProgram(kProgram, {c.mode}, c.input, {0.2, uint64_t(256) << 20});
        EXPECT_EQ(outcome.ended, c.ended) << c.mode << " " << c.input.size();
        EXPECT_EQ(outcome.output, c.ended == Ended::finished ? c.input : std::vector<uint8_t>{})
            << c.mode << " " << c.input.size();
        // A spinning helper is stopped once it has used its processor time, and says so.
        if (c.ended == Ended::tooLong) {
            EXPECT_GE(outcome.processorSeconds, 0.2) << c.mode;
        }
    }
}

TEST(BoundedChild, AMissingProgramIsASystemError) {
    EXPECT_THROW(runBoundedProgram(kProgram.parent_path() / "no-such-program", {}, {}, {}), std::system_error);
}

// Helpers running at once that draw on one shared processor time are stopped together once they
// have spent it, long before their own limits.
TEST(BoundedChild, HelpersDrawingOnSharedProcessorTimeStopTogetherWhenItIsSpent) {
    SharedProcessorTime shared;
    shared.allow(0.3);
    const ChildLimits own{20, uint64_t(256) << 20};
    std::array<ChildOutcome, 2> outcomes;
    {
        const std::jthread other(
            [&] { outcomes[1] = runBoundedProgram(kProgram, {"spin"}, pattern(3), own, &shared); });
        outcomes[0] = runBoundedProgram(kProgram, {"spin"}, pattern(3), own, &shared);
    }
    for (const ChildOutcome& outcome : outcomes) EXPECT_EQ(outcome.ended, Ended::tooLong);
    const double used = outcomes[0].processorSeconds + outcomes[1].processorSeconds;
    EXPECT_GE(used, 0.3);
    EXPECT_LT(used, 5);
    EXPECT_LT(shared.left(), 0);
}

// A helper whose caller stops waiting (the load it decodes for was cancelled) is killed at once,
// long before its own limits would stop it, and the run says it was cancelled.
TEST(BoundedChild, ACancelledRunKillsItsProgram) {
    for (const bool before : {true, false}) {
        std::atomic<bool> cancelled = before;
        std::thread stop([&] {
            if (before) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancelled = true;
        });
        const ChildOutcome outcome =
            runBoundedProgram(kProgram, {"spin"}, pattern(3), {60, uint64_t(256) << 20}, nullptr, &cancelled);
        stop.join();
        EXPECT_EQ(outcome.ended, Ended::cancelled)
            << (before ? "cancelled before it starts" : "cancelled while it runs");
        EXPECT_TRUE(outcome.output.empty());
        EXPECT_LT(outcome.processorSeconds, 60);
    }
}
