/*
 * Load looks in the overlay map first. Otherwise it reads from the store underneath, but only keys
 * that store holds a written value for. Save touches only the overlay. Commit copies the overlay's
 * values to the store underneath, choosing writeString or writeList by the value's alternative.
 * The mutex guards only the overlay map, and calls into the store underneath happen outside it.
 */
#include "app/overlay_preference_store.h"

#include "app/preference_keys.h"

namespace aurelith {

OverlayPreferenceStore::OverlayPreferenceStore(PreferenceStore& underlying) : underlying_(underlying) {}

std::optional<PreferenceValue> OverlayPreferenceStore::load(const std::string& key) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = values_.find(key); it != values_.end()) {
            return it->second;
        }
    }
    // Only a stored value is passed on; a key the store underneath answers with its default falls through
    // to the overlay's own defaults.
    if (underlying_.isRegisteredDefault(key)) {
        return std::nullopt;
    }
    const PreferenceKey* known = findPreferenceKey(key);
    // List-kind keys are read as lists. Every other key, including a name missing from the key
    // table, is read as a string.
    if (known != nullptr && known->kind == PreferenceKind::list) {
        return underlying_.readList(key);
    }
    return underlying_.readString(key);
}

void OverlayPreferenceStore::save(const std::string& key, const PreferenceValue& value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, value);
}

void OverlayPreferenceStore::writeUnderneath(const std::string& key, const PreferenceValue& value) {
    if (const std::string* text = std::get_if<std::string>(&value)) {
        underlying_.writeString(key, *text);
    } else {
        underlying_.writeList(key, std::get<std::vector<std::string>>(value));
    }
}

bool OverlayPreferenceStore::commit() {
    if (!underlying_.isOpen()) {
        return false;
    }
    std::map<std::string, PreferenceValue> values;
    {
        std::lock_guard lock(mutex_);
        // Works on a copy so that writing underneath happens without the lock. A save made during
        // the commit is not written by it.
        values = values_;
    }
    for (const auto& [key, value] : values) {
        writeUnderneath(key, value);
    }
    return true;
}

bool OverlayPreferenceStore::commit(const std::string& key) {
    if (!underlying_.isOpen()) {
        return false;
    }
    std::optional<PreferenceValue> value;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = values_.find(key); it != values_.end()) {
            value = it->second;
        }
    }
    // A key the overlay never wrote leaves the store underneath untouched and still returns true.
    if (value) {
        writeUnderneath(key, *value);
    }
    return true;
}

} // namespace aurelith
