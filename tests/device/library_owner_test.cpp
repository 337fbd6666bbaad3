// The library's one owner: a session on another thread waits while one thread holds it; the
// holding thread goes on.
#include "device/library_owner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(LibraryOwner, AnotherThreadWaitsAndTheHoldingThreadGoesOn) {
    device::LibraryOwner owner;
    owner.Acquire();
    owner.Acquire();  // a refresh from a box of an operation that holds it
    std::atomic<bool> held{false};
    std::thread other([&] {
        EXPECT_TRUE(owner.HeldElsewhere());
        owner.Acquire();
        held = true;
        owner.Release();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(held);
    EXPECT_FALSE(owner.HeldElsewhere());
    owner.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(held);  // one Acquire is still given out
    owner.Release();
    other.join();
    EXPECT_TRUE(held);
    EXPECT_FALSE(owner.HeldElsewhere());
}

}  // namespace
