#pragma once
// The logic of the preferences window: it holds the value every control shows, checks and converts
// what the user changes, and announces each change with one notification that carries the new values.
// The queue controller observes those notifications and stores the values; this class never touches
// the preference store or the jobs.

#include "app/notification_center.h"
#include "prefs/settings_controls.h"
#include "prefs/settings_values.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace aurelith {

class SettingsController {
public:
    /// Shows values; center, which must outlive the controller, carries every change it announces.
    SettingsController(NotificationCenter& center, const SettingsValues& values);
    ~SettingsController();
    SettingsController(const SettingsController&) = delete;
    SettingsController& operator=(const SettingsController&) = delete;

    /// The current value of every control.
    const SettingsValues& values() const { return values_; }

    /// Whether check box control is on.
    bool checkBoxState(SettingsControl control) const;

    /// The tag of the item chosen in menu or radio group control.
    std::uint64_t selectedTag(SettingsControl control) const;

    /// The value of slider control.
    double sliderValue(SettingsControl control) const;

    /// The text describing slider control's current value.
    std::string sliderText(SettingsControl control) const;

    /// The clip threshold as the field shows it, with three decimals.
    std::string clipThresholdText() const;

    /// Whether control can be used with the current values.
    bool isEnabled(SettingsControl control) const;

    /// Action of check box control turned on or off.
    void checkBoxChanged(SettingsControl control, bool on);

    /// Action of menu or radio group control set to the item with tag.
    void menuChanged(SettingsControl control, std::uint64_t tag);

    /// Action of slider control moved to value.
    void sliderChanged(SettingsControl control, double value);

    /// Action of the clip-threshold field ending an edit with text; invalid text keeps the old value.
    void updateClipThreshold(std::string_view text);

    /// Sets the already-processed warning switch (also used by that warning's dialog) and announces it.
    void updateWarnPreprocess(bool warn);

    /// Sets clip management to 1, 2 or 4 (also used by the clipping dialog) and announces it.
    void updateClipManagement(std::uint64_t method);

    /// Sets the Settings tab to its factory values and announces each of them.
    void resetDefaultSettings();

    /// Sets the Phonograph EQ tab to its factory values and announces them together.
    void resetDefaultPhonograph();

    /// Sets the Wow! tab to its factory values and announces them together.
    void resetDefaultWow();

    /// Sets the CD-4 Quadraphonic tab to its factory values and announces them together.
    void resetDefaultCD4();

    /// Calls handler whenever a dialog elsewhere changed a value this controller shows.
    void setExternalChangeHandler(std::function<void()> handler);

private:
    struct Factory;
    void announce(SettingsControl sender, SettingsControl alsoMoved);
    void reset(std::span<const Factory> factory);
    void post(std::string_view notification);
    void logChange(SettingsControl control) const;
    void followWarnPreprocess(const UserInfo& userInfo);
    void followClipManagement(const UserInfo& userInfo);

    NotificationCenter& center_;
    SettingsValues values_;
    std::function<void()> externalChangeHandler_;
    NotificationCenter::Token warnPreprocessObserver_;
    NotificationCenter::Token clipManagementObserver_;
};

} // namespace aurelith
