#include "app/controller_job_host.h"

#include "app/notification_names.h"

namespace aurelith {

ControllerJobHost::ControllerJobHost(MainThreadDispatcher& dispatcher, NotificationCenter& center,
                                     PreferenceStore& store, MainWindowView& view)
    : dispatcher_(dispatcher), center_(center), store_(store), view_(view) {}

void ControllerJobHost::postRefresh(const AudioFile&) {
    if (detached_ || refreshPending_.exchange(true)) {
        return;
    }
    dispatcher_.post([self = shared_from_this()] {
        // Cleared before the redraw, so that a text changed while the table reloads asks for another one.
        self->refreshPending_ = false;
        if (!self->detached_) {
            self->center_.post(kAudioFileRefreshViewMsg);
        }
    });
}

void ControllerJobHost::showFileAlreadyProcessedWarning(const std::string& titles) {
    if (detached_) {
        return;
    }
    dispatcher_.runAndWait([this, &titles] {
        if (detached_) {
            return;
        }
        view_.beep();
        const bool suppress = view_.showSuppressibleWarning(
            "Warning", "This source file has already been processed with " + titles + ".",
            "Do not show this warning again");
        if (suppress) {
            center_.post(kSettingsUpdateWarnPreprocess, {{"warnPreprocess", false}});
        }
    });
}

std::string ControllerJobHost::readPreference(const std::string& key) {
    return store_.readString(key);
}

} // namespace aurelith
