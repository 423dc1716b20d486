#include "app/thread_reaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

namespace sylke {
namespace {

TEST(ThreadReaper, JoinsEveryAdoptedThreadBeforeItEnds) {
    constexpr int kThreads = 8;
    std::latch release(1);
    std::atomic<int> finished{0};
    auto reaper = std::make_unique<ThreadReaper>();
    for (int i = 0; i < kThreads; ++i) {
        reaper->Adopt(std::jthread([&] {
            release.wait();
            finished.fetch_add(1);
        }));
    }
    // Released while the reaper is being destroyed, or just before: either way it must wait.
    std::jthread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.count_down();
    });
    reaper.reset();
    EXPECT_EQ(finished.load(), kThreads);
}

TEST(ThreadReaper, IdleOnlyOnceItsThreadsAreJoined) {
    ThreadReaper reaper;
    EXPECT_TRUE(reaper.Idle());
    std::latch release(1);
    reaper.Adopt(std::jthread([&] { release.wait(); }));
    EXPECT_FALSE(reaper.Idle());
    release.count_down();
    while (!reaper.Idle()) std::this_thread::yield();
    // A thread handed over later makes it busy again.
    std::latch releaseSecond(1);
    reaper.Adopt(std::jthread([&] { releaseSecond.wait(); }));
    EXPECT_FALSE(reaper.Idle());
    releaseSecond.count_down();
}

// The window's close waits on it: it must wake when the last thread is joined, not sleep out
// its bound, and give up at the bound while a thread runs on.
TEST(ThreadReaper, WaitIdleWakesAtTheLastJoinAndGivesUpAtItsBound) {
    ThreadReaper reaper;
    std::latch release(1);
    reaper.Adopt(std::jthread([&] { release.wait(); }));
    EXPECT_FALSE(reaper.WaitIdle(std::chrono::milliseconds(50)));
    std::jthread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.count_down();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(reaper.WaitIdle(std::chrono::minutes(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(1));
}

}  // namespace
}  // namespace sylke
