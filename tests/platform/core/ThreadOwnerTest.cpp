// The owner of an object that is not safe to share: the thread that made it, until it is handed
// over by a release on the owner and an adoption on the next thread; a hand-over from a thread
// that does not own the object, or onto an object somebody still owns, is refused. Debug builds
// only: release builds keep no owner.
#include "kestrava/core/ThreadOwner.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace kestrava;

namespace {

// Runs `work` on a thread of its own and waits for it.
void elsewhere(const std::function<void()>& work) { std::thread(work).join(); }

TEST(ThreadOwner, OnlyTheThreadItWasHandedToUsesIt) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds keep no owner";
#endif
    struct Case {
        const char* name;
        std::function<void(ThreadOwner&)> handOver;
        bool here; // whether this thread owns it afterwards
    };
    const Case cases[] = {
        {"made here", [](ThreadOwner&) {}, true},
        {"released", [](ThreadOwner& o) { o.release(); }, false},
        {"released and adopted here again",
         [](ThreadOwner& o) {
             o.release();
             o.adopt();
         },
         true},
        {"handed to another thread",
         [](ThreadOwner& o) {
             o.release();
             elsewhere([&] { o.adopt(); });
         },
         false},
        {"handed over and back",
         [](ThreadOwner& o) {
             o.release();
             elsewhere([&] {
                 o.adopt();
                 o.release();
             });
             o.adopt();
         },
         true},
    };
    for (const Case& c : cases) {
        ThreadOwner owner;
        c.handOver(owner);
        EXPECT_EQ(owner.onOwnerThread(), c.here) << c.name;
        // A moved object keeps its owner.
        const ThreadOwner moved(std::move(owner));
        EXPECT_EQ(moved.onOwnerThread(), c.here) << c.name << ", moved";
    }

    // The thread it is handed to owns it; a thread it was not handed to does not.
    ThreadOwner handed;
    elsewhere([&] { EXPECT_FALSE(handed.onOwnerThread()); });
    handed.release();
    elsewhere([&] {
        handed.adopt();
        EXPECT_TRUE(handed.onOwnerThread());
    });
}

TEST(ThreadOwnerDeathTest, HandOversOutOfTurnAreRefused) {
#ifdef NDEBUG
    GTEST_SKIP() << "release builds keep no owner";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> handOver;
        const char* refusal;
    };
    const Case cases[] = {
        {"release by another thread",
         [] {
             ThreadOwner owner;
             elsewhere([&] { owner.release(); });
         },
         "only the owning thread hands an object over"},
        {"adoption of an object its owner kept",
         [] {
             ThreadOwner owner;
             elsewhere([&] { owner.adopt(); });
         },
         "a thread adopts only an object its owner released"},
        {"second adoption",
         [] {
             ThreadOwner owner;
             owner.release();
             elsewhere([&] { owner.adopt(); });
             owner.adopt();
         },
         "a thread adopts only an object its owner released"},
    };
    for (const Case& c : cases) EXPECT_DEATH(c.handOver(), c.refusal) << c.name;
}

} // namespace
