#pragma once
// Hands work to the Qt event loop of the GUI thread, where the window, the queue controller and every
// dialog live.

#include "app/main_thread_dispatcher.h"

#include <QObject>

namespace aurelith {

class QtMainThreadDispatcher final : public MainThreadDispatcher {
public:
    /// Must be created on the GUI thread; tasks still queued when it goes are dropped.
    QtMainThreadDispatcher() = default;

    void post(std::function<void()> task) override;
    void runAndWait(std::function<void()> task) override;

private:
    // Tasks are delivered to this object's thread; deleting it drops pending tasks and releases a worker
    // that waits for one of them.
    QObject context_;
};

} // namespace aurelith
