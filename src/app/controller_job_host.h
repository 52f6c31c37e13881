#pragma once
// The queue controller's side of its jobs: refreshes and the already-processed dialog go to the main
// thread, preferences are read from the store, and the two pass locks live here. Every pass keeps this
// object alive, so a pass that outlives the controller still finds its lock.

#include "app/main_thread_dispatcher.h"
#include "app/main_window_view.h"
#include "app/notification_center.h"
#include "app/preference_store.h"
#include "core/job_host.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace aurelith {

class ControllerJobHost final : public JobHost, public std::enable_shared_from_this<ControllerJobHost> {
public:
    /// A host that reaches the window through these; the store and dispatcher must outlive every pass.
    ControllerJobHost(MainThreadDispatcher& dispatcher, NotificationCenter& center, PreferenceStore& store,
                      MainWindowView& view);

    /// Queues one "AudioFileRefreshViewMsg" on the main thread; refreshes that pile up meanwhile merge.
    void postRefresh(const AudioFile& job) override;

    /// Beeps and shows the already-processed warning on the main thread, waiting for it to be dismissed.
    void showFileAlreadyProcessedWarning(const std::string& titles) override;

    /// Beeps and asks the clipping question on the main thread; a ticked answer is stored at once.
    ClipAnswer showClippingGainWarning(double clipPercent, double clipdB, double clipThreshold) override;

    /// The stored preference (or its default), read from the store.
    std::string readPreference(const std::string& key) override;

    /// On the main thread when the controller goes: passes still running no longer reach the window.
    void detach() { detached_ = true; }

    std::mutex analyseAudioLock;
    std::mutex processAudioLock;

private:
    MainThreadDispatcher& dispatcher_;
    NotificationCenter& center_;
    PreferenceStore& store_;
    MainWindowView& view_;
    std::atomic<bool> refreshPending_{false};
    std::atomic<bool> detached_{false};
};

} // namespace aurelith
