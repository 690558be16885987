// The one thread allowed to use an object that is not safe to share. The thread that makes the
// object owns it; hand-overs are explicit: the owner releases it, and the thread it was handed to
// adopts it. Debug builds (NDEBUG undefined) keep the owner so an object's entry points can assert
// `onOwnerThread()`; release builds keep nothing and every check passes.
#pragma once

#ifndef NDEBUG
#include <atomic>
#include <cassert>
#include <thread>
#endif

namespace kestrava {

class ThreadOwner {
public:
#ifndef NDEBUG
    ThreadOwner() = default;
    // A moved object keeps its owner.
    ThreadOwner(ThreadOwner&& other) noexcept : m_owner(other.m_owner.load()) {}
    ThreadOwner& operator=(ThreadOwner&& other) noexcept {
        m_owner = other.m_owner.load();
        return *this;
    }

    bool onOwnerThread() const { return m_owner.load() == std::this_thread::get_id(); }
    // The owner lets go; until some thread adopts the object, nobody may use it.
    void release() {
        assert(onOwnerThread() && "only the owning thread hands an object over");
        m_owner = std::thread::id();
    }
    // The calling thread takes over an object its owner released.
    void adopt() {
        std::thread::id nobody;
        [[maybe_unused]] const bool free = m_owner.compare_exchange_strong(nobody, std::this_thread::get_id());
        assert(free && "a thread adopts only an object its owner released");
    }

private:
    std::atomic<std::thread::id> m_owner{std::this_thread::get_id()};
#else
    bool onOwnerThread() const { return true; }
    void release() {}
    void adopt() {}
#endif
};

} // namespace kestrava
