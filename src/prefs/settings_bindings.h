#pragma once
// Inside the preferences logic: how each control is tied to its value, its stored key and the
// notification that announces it.

#include "prefs/settings_controls.h"
#include "prefs/settings_values.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace aurelith {

using SettingsField =
    std::variant<bool SettingsValues::*, std::uint64_t SettingsValues::*, double SettingsValues::*>;

/// How a value travels in its notification's user information.
enum class InfoType {
    integer,        ///< a whole signed number: check-box states, the stylus radius in whole micrometres
    unsignedNumber, ///< menu tags
    real,           ///< slider values and the clip threshold
    boolean,        ///< the warning switch of the already-processed dialog
    decimalText,    ///< the clip-management method as decimal text
};

/// How a change is written into the log after the binding's prefix.
enum class LogStyle {
    none,        ///< not logged
    state,       ///< 1 or 0
    number,      ///< the shortest text of the number
    sixDecimals, ///< "%f"
    titleAndTag, ///< "title (tag)" of the chosen item
    clipMethod,  ///< one whole line per method
};

struct SettingsBinding {
    SettingsControl control;
    SettingsField field;
    std::string_view storedKey;
    std::string_view notification;
    std::string_view infoKey;
    InfoType infoType;
    std::string_view logPrefix;
    LogStyle logStyle;
};

/// Every binding, in the order of the controls.
std::span<const SettingsBinding> settingsBindings();

/// The binding of control.
const SettingsBinding& settingsBinding(SettingsControl control);

} // namespace aurelith
