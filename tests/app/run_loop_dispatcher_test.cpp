/*
 * Tests RunLoopDispatcher, with the test thread acting as the loop thread. post queues tasks from
 * any thread, and they run in order only when the loop thread calls processPending. runAndWait
 * blocks a worker until the loop has run its task, but runs the task at once when called on the
 * loop thread. runUntil keeps running tasks until a condition holds, or returns false after its
 * timeout.
 */
#include "app/run_loop_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace aurelith {
namespace {

using namespace std::chrono_literals;

TEST(RunLoopDispatcher, TasksFromWorkersRunOnTheLoopThreadInOrder) {
    RunLoopDispatcher dispatcher;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            dispatcher.post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    worker.join();
    // Posting runs nothing; the tasks wait for the loop thread.
    EXPECT_TRUE(order.empty());
    // processPending returns how many tasks it ran, here the three posts in order.
    EXPECT_EQ(dispatcher.processPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (std::thread::id id : threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST(RunLoopDispatcher, RunAndWaitBlocksTheWorkerUntilTheLoopRanTheTask) {
    RunLoopDispatcher dispatcher;
    std::atomic<bool> ran{false};
    std::atomic<bool> workerSawIt{false};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        dispatcher.runAndWait([&] { ran = true; });
        workerSawIt = ran.load();
        workerDone = true;
    });
    // runUntil must run the queued task, or the worker would stay blocked and workerDone would
    // never become true.
    EXPECT_TRUE(dispatcher.runUntil([&] { return workerDone.load(); }, 30s));
    worker.join();
    EXPECT_TRUE(workerSawIt);
}

TEST(RunLoopDispatcher, RunAndWaitOnTheLoopThreadRunsAtOnce) {
    RunLoopDispatcher dispatcher;
    bool ran = false;
    dispatcher.runAndWait([&] { ran = true; });
    EXPECT_TRUE(ran);
    // The task ran directly, so nothing was queued.
    EXPECT_EQ(dispatcher.processPending(), 0u);
}

TEST(RunLoopDispatcher, RunUntilGivesUpAfterItsTimeout) {
    RunLoopDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.runUntil([] { return false; }, 20ms));
}

} // namespace
} // namespace aurelith
