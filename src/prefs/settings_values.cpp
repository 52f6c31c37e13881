/*
 * Builds the window's starting values by reading each bound preference's stored string and
 * converting it to the type of the field its binding points at.
 */
#include "prefs/settings_values.h"

#include "app/preference_format.h"
#include "prefs/settings_bindings.h"

#include <string>
#include <type_traits>

namespace aurelith {

SettingsValues readSettingsValues(const PreferenceStore& store) {
    SettingsValues values;
    for (const SettingsBinding& binding : settingsBindings()) {
        const std::string stored = store.readString(std::string(binding.storedKey));
        std::visit(
            [&](auto field) {
                using T = std::remove_reference_t<decltype(values.*field)>;
                if constexpr (std::is_same_v<T, bool>) {
                    values.*field = preferenceBool(stored);
                } else if constexpr (std::is_same_v<T, double>) {
                    values.*field = preferenceReal(stored);
                } else {
                    // The remaining fields are std::uint64_t menu tags, so the integer reading is
                    // cast to that width.
                    values.*field = static_cast<std::uint64_t>(preferenceInteger(stored));
                }
            },
            binding.field);
    }
    // The queue controller starts every run with the tap-off switch off, whatever was stored.
    values.grooveDistortionTapOffInit = false;
    return values;
}

} // namespace aurelith
