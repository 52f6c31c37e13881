#pragma once
// Hands work to the main thread, where the window, the controller and every dialog live.

#include <functional>

namespace aurelith {

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;

    /// Queues task for the main thread and returns at once.
    virtual void post(std::function<void()> task) = 0;

    /// Runs task on the main thread and returns once it has run; on the main thread it runs at once.
    virtual void runAndWait(std::function<void()> task) = 0;
};

} // namespace aurelith
