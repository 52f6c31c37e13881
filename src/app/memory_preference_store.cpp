/*
 * Keeps preferences in a map behind one mutex, so load and save can run on any thread; nothing
 * outlives the object.
 */
#include "app/memory_preference_store.h"

namespace aurelith {

std::optional<PreferenceValue> MemoryPreferenceStore::load(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void MemoryPreferenceStore::save(const std::string& key, const PreferenceValue& value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, value);
}

} // namespace aurelith
