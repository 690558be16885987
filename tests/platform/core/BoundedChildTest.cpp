// Work in a bounded child: its output comes back whole, and whatever else it does (failing,
// spinning, allocating without end, changing memory) stays in the child.
#include "kestrava/core/BoundedChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace kestrava;
using Ended = ChildOutcome::Ended;

namespace {

int g_touched = 0;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// AddressSanitizer's allocator stops the process when memory runs out instead of failing the
// allocation: the child then dies of a signal.
#if defined(__SANITIZE_ADDRESS__)
constexpr Ended kAllocationPastTheLimit = Ended::failed;
#else
constexpr Ended kAllocationPastTheLimit = Ended::outOfMemory;
#endif

} // namespace

TEST(BoundedChild, EndsAsItsWorkDoes) {
    const struct {
        const char* name;
        ChildWork work;
        Ended ended;
        std::vector<uint8_t> output;
    } cases[] = {
        {"gives bytes", [] { return std::optional(pattern(3)); }, Ended::finished, pattern(3)},
        // More than a pipe holds, written before anyone reads it.
        {"gives 24 MB", [] { return std::optional(pattern(24 << 20)); }, Ended::finished, pattern(24 << 20)},
        {"gives no bytes", [] { return std::optional(std::vector<uint8_t>{}); }, Ended::finished, {}},
        {"gives nothing", [] { return std::optional<std::vector<uint8_t>>(); }, Ended::failed, {}},
        {"throws",
         []() -> std::optional<std::vector<uint8_t>> { throw std::runtime_error("no"); },
         Ended::failed,
         {}},
        {"aborts", []() -> std::optional<std::vector<uint8_t>> { std::abort(); }, Ended::failed, {}},
        {"spins",
         []() -> std::optional<std::vector<uint8_t>> {
             volatile uint64_t n = 0;
             for (;;) n = n + 1;
         },
         Ended::tooLong,
         {}},
        {"allocates without end",
         []() -> std::optional<std::vector<uint8_t>> {
             std::vector<std::unique_ptr<uint8_t[]>> held;
             for (;;) held.emplace_back(new uint8_t[size_t(16) << 20]);
         },
         kAllocationPastTheLimit,
         {}},
    };
    for (const auto& c : cases) {
        const ChildOutcome outcome = runInBoundedChild(c.work, {0.2, uint64_t(256) << 20});
        EXPECT_EQ(outcome.ended, c.ended) << c.name;
        EXPECT_EQ(outcome.output, c.output) << c.name;
    }
}

TEST(BoundedChild, ItsMemoryIsItsOwn) {
    const ChildOutcome outcome = runInBoundedChild(
        [] {
            g_touched = 7;
            return std::optional(std::vector<uint8_t>{uint8_t(g_touched)});
        },
        {});
    EXPECT_EQ(outcome.output, std::vector<uint8_t>{7});
    EXPECT_EQ(g_touched, 0);
}
