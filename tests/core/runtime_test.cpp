/*
 * Checks the Runtime pool. Shutdown requests a stop on every task's token and reports true once
 * tasks that watch their token have ended. Given a timeout, shutdown returns false and lets go of
 * a worker that ignores its token, and destroying the pool does not wait for that worker. The last
 * test shows that the start hook runs once on each worker before any task.
 */
#include "core/platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Runtime, ShutdownStopsTasksThatCheckTheirToken) {
    // Two workers run two tasks, each polling its token. The 20 ms sleep gives them time to start
    // before shutdown.
    Runtime runtime(2);
    std::atomic<int> stopped = 0;
    for (int i = 0; i < 2; ++i) {
        runtime.spawn([&stopped](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++stopped;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(runtime.shutdown());
    EXPECT_EQ(stopped, 2);
    // Work spawned after shutdown never runs and is already stopped.
    EXPECT_TRUE(runtime.spawn([](std::stop_token) { FAIL(); }).stop_requested());
}

TEST(Runtime, ShutdownLetsGoOfAWorkerStuckInACallThatCannotStop) {
    // The promises are held by shared_ptr and captured by value, so the abandoned worker keeps
    // them alive after the pool is gone.
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    auto started_future = started->get_future();
    {
        Runtime runtime(2);
        runtime.spawn([release, finished, started](std::stop_token) {
            started->set_value();
            release->get_future().wait();  // deaf to its token
            finished->set_value();
        });
        // Waiting here guarantees the task is already blocked when shutdown begins.
        started_future.wait();
        const auto begin = Clock::now();
        // Shutdown gives up after its 50 ms and returns false. The check that this takes under a
        // second shows it did not wait for the worker.
        EXPECT_FALSE(runtime.shutdown(std::chrono::milliseconds(50)));
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(1));
    }  // destroying the pool does not wait either
    // The worker it let go finishes later on state that outlived the pool.
    auto done = finished->get_future();
    // Releasing the worker lets it finish; its completion must be seen within 10 s.
    release->set_value();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(Runtime, EveryWorkerRunsTheStartHookFirst) {
    std::atomic<int> starts = 0;
    // The hook runs on three workers. The task can only see a count of at least 1, because its own
    // worker ran the hook first. After shutdown all three hooks have run, including on workers
    // that never got a task.
    Runtime runtime(3, [&starts] { ++starts; });
    auto seen = submit<int>(runtime, [&starts](std::stop_token) { return Result<int>(starts); });
    auto value = seen.get();
    ASSERT_TRUE(value);
    EXPECT_GE(*value, 1);
    runtime.shutdown();
    EXPECT_EQ(starts, 3);
}

}  // namespace
}  // namespace ostrel
