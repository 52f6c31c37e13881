#include "gui/qt_main_thread_dispatcher.h"

#include <QThread>

namespace aurelith {

void QtMainThreadDispatcher::post(std::function<void()> task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

void QtMainThreadDispatcher::runAndWait(std::function<void()> task) {
    // Blocking on a queued call from the GUI thread itself would wait for ever.
    if (QThread::currentThread() == context_.thread()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::BlockingQueuedConnection);
}

} // namespace aurelith
