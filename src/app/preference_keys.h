#pragma once
// Every preference key the system stores, with its kind and registered default.

#include "app/preference_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aurelith {

enum class PreferenceKind {
    switchValue, ///< "YES" or "NO"
    unsigned32,  ///< decimal, "%u"
    unsigned64,  ///< decimal, "%lu"
    real,        ///< six decimals, "%f"
    path,        ///< a folder
    text,        ///< a file-name suffix
    list,        ///< a list of decimal enhancement flags
};

struct PreferenceKey {
    std::string name;
    PreferenceKind kind;
    PreferenceValue registeredDefault;
};

/// Every key in registration order. "DestinationFolder" has an empty default here: it is the user's Music
/// folder, which registerPreferenceDefaults fills in.
const std::vector<PreferenceKey>& preferenceKeys();

/// The entry of a key, or nullptr for a key the system does not know.
const PreferenceKey* findPreferenceKey(std::string_view name);

/// Registers the default of every key; musicFolder is the default destination folder.
void registerPreferenceDefaults(PreferenceStore& store, const std::string& musicFolder);

/// The value to store for key from text typed by the user, in the key's own format; nothing when the key
/// is unknown or the text is not a value of its kind (lists are comma-separated flags).
std::optional<PreferenceValue> preferenceValueFromText(std::string_view key, std::string_view text);

} // namespace aurelith
