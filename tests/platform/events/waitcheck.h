// What a wait for events does under any loop driver.
#pragma once

#include "platform/events/queue.h"
#include "platform/events/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace waitcheck {

// The wait ends as soon as a worker's post or a timer comes, long before its
// bound; with nothing to serve it ends at the bound (checked where nothing
// but the test can post: `boundHolds`).
inline void WaitEndsOnWorkAndAtItsBound(bool boundHolds)
{
    using Clock = std::chrono::steady_clock;
    auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    while (plat::ProcessPendingEvents(100000) > 0) {
    }

    auto start = Clock::now();
    plat::WaitForEvents(60);
    if (boundHolds)
        EXPECT_GE(msSince(start), 55) << "the wait ended with nothing to serve";
    EXPECT_LT(msSince(start), 15000);

    constexpr int kBound = 20000;
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        plat::PostTask([&] { ran.store(true); });
    });
    start = Clock::now();
    while (!ran.load() && msSince(start) < kBound)
        plat::WaitForEvents(kBound);
    worker.join();
    EXPECT_TRUE(ran.load());
    EXPECT_LT(msSince(start), kBound - 5000) << "the worker's post did not end the wait";

    bool fired = false;
    plat::LoopTimerRef timer = plat::InstallLoopTimer(30, 0, [&](plat::LoopTimerRef) { fired = true; });
    start = Clock::now();
    while (!fired && msSince(start) < kBound)
        plat::WaitForEvents(kBound);
    plat::RemoveLoopTimer(timer);
    EXPECT_TRUE(fired);
    EXPECT_LT(msSince(start), kBound - 5000) << "the due timer did not end the wait";
}

} // namespace waitcheck
