/*
 * Bridges jobs on worker threads to the main thread. Refreshes are posted without waiting and
 * merged through refreshPending_. The two dialogs use runAndWait, so the calling pass blocks until
 * the user answers. Choices the user makes permanent are broadcast as settings notifications
 * rather than written to the store. Every main-thread task checks detached_ again, because detach
 * can run between posting and running.
 */
#include "app/controller_job_host.h"

#include "app/notification_names.h"

#include <cstdio>

namespace aurelith {

ControllerJobHost::ControllerJobHost(MainThreadDispatcher& dispatcher, NotificationCenter& center,
                                     PreferenceStore& store, MainWindowView& view)
    : dispatcher_(dispatcher), center_(center), store_(store), view_(view) {}

void ControllerJobHost::postRefresh(const AudioFile&) {
    // exchange returns the old value, so only the call that finds the flag clear posts; ten calls
    // before the main thread runs give one message.
    if (detached_ || refreshPending_.exchange(true)) {
        return;
    }
    // shared_from_this keeps the host alive until the task runs, which needs the host to be owned
    // by a shared_ptr.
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
    // Capturing titles by reference holds because runAndWait returns only after the task has run.
    dispatcher_.runAndWait([this, &titles] {
        if (detached_) {
            return;
        }
        view_.beep();
        const bool suppress = view_.showSuppressibleWarning(
            "Warning", "This source file has already been processed with " + titles + ".",
            "Do not show this warning again");
        if (suppress) {
            // Ticking the box turns the warning off through a notification.
            center_.post(kSettingsUpdateWarnPreprocess, {{"warnPreprocess", false}});
        }
    });
}

ClipAnswer ControllerJobHost::showClippingGainWarning(double clipPercent, double clipdB,
                                                      double clipThreshold) {
    // A default ClipAnswer is returned when the host is detached, whether before the dialog or
    // inside the task.
    ClipAnswer answer;
    if (detached_) {
        return answer;
    }
    // snprintf cuts a longer message at 512 bytes instead of writing past the buffer.
    char text[512];
    std::snprintf(
        text, sizeof text,
        "Note that %.2f%% of audio samples need to be clamped. The worst case clipping gain is %.2fdB, "
        "which exceeds your %.2fdB threshold. You should probably choose to attenuate the entire track. "
        "However, if you wish to retain the power of the audio track, you may choose only to clamp any "
        "out-of-range samples.",
        clipPercent, clipdB, clipThreshold);
    dispatcher_.runAndWait([this, &answer, &text] {
        if (detached_) {
            return;
        }
        view_.beep();
        answer = view_.showClippingWarning(text);
        // A nonzero value from permanentClipManagement is posted as the new clip management
        // setting; zero posts nothing.
        if (const std::uint32_t keep = permanentClipManagement(answer); keep != 0) {
            center_.post(kSettingsUpdateClipManagement, {{"clipManagement", std::uint64_t{keep}}});
        }
    });
    return answer;
}

// Runs on the calling thread, without the dispatcher.
std::string ControllerJobHost::readPreference(const std::string& key) {
    return store_.readString(key);
}

} // namespace aurelith
