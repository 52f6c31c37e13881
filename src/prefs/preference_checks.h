#pragma once
// What a preference accepts when it is set from text, as the command line's prefs and --set do: exactly
// what the control that sets it accepts, read from the same descriptions the windows build their controls
// from, so that the command line cannot store a value that shows as a broken control.

#include "app/preference_store.h"

#include <optional>
#include <string>
#include <string_view>

namespace aurelith {

struct PreferenceCheck {
    /// The value to store, in the key's own format; empty when the text is refused.
    std::optional<PreferenceValue> value;
    /// Why the text is refused, naming what the key accepts; empty when it is accepted.
    std::string refusal;
};

/// Checks text typed for key against the control that sets key; an unknown key is refused too.
PreferenceCheck checkPreferenceText(std::string_view key, std::string_view text);

/// What key accepts, in words: "YES or NO", "a number from 0 to 4 in steps of 1", "one of 1 (On), 2 (Off)".
std::string acceptedPreferenceValues(std::string_view key);

} // namespace aurelith
