#include "app/run_loop_dispatcher.h"

#include <future>
#include <memory>

namespace aurelith {

RunLoopDispatcher::RunLoopDispatcher() : loopThread_(std::this_thread::get_id()) {}

RunLoopDispatcher::~RunLoopDispatcher() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
}

void RunLoopDispatcher::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void RunLoopDispatcher::runAndWait(std::function<void()> task) {
    if (std::this_thread::get_id() == loopThread_) {
        task();
        return;
    }
    // The promise travels with the task: when the task is dropped unrun, the waiter sees a broken promise
    // and returns instead of waiting for ever.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    finished.wait();
}

std::size_t RunLoopDispatcher::processPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& task : batch) {
        task();
    }
    return batch.size();
}

bool RunLoopDispatcher::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Workers change what done() looks at without always posting, so the loop also looks again every few
    // milliseconds.
    constexpr auto kPoll = std::chrono::milliseconds(5);
    while (true) {
        processPending();
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, std::min(deadline, now + kPoll), [this] { return !tasks_.empty(); });
    }
}

} // namespace aurelith
