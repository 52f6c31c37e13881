#pragma once
// A main-thread dispatcher without a window system: tasks queue up from any thread and run when the
// thread that created the dispatcher processes its queue. The command line and the tests run it.

#include "app/main_thread_dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace aurelith {

class RunLoopDispatcher final : public MainThreadDispatcher {
public:
    /// The calling thread becomes the loop thread.
    RunLoopDispatcher();

    /// Tasks still queued are dropped; a thread waiting for one of them is released.
    ~RunLoopDispatcher() override;

    RunLoopDispatcher(const RunLoopDispatcher&) = delete;
    RunLoopDispatcher& operator=(const RunLoopDispatcher&) = delete;

    void post(std::function<void()> task) override;
    void runAndWait(std::function<void()> task) override;

    /// Runs the tasks queued so far on the loop thread; returns how many ran.
    std::size_t processPending();

    /// Runs tasks as they arrive until done() holds or timeout has passed; returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::thread::id loopThread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace aurelith
