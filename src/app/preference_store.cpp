#include "app/preference_store.h"

namespace aurelith {

std::optional<PreferenceValue> PreferenceStore::registeredDefault(const std::string& key) const {
    std::lock_guard lock(defaultsMutex_);
    const auto it = defaults_.find(key);
    if (it == defaults_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string PreferenceStore::readString(const std::string& key) const {
    std::optional<PreferenceValue> value = load(key);
    if (!value) {
        value = registeredDefault(key);
    }
    const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text != nullptr ? *text : std::string();
}

std::vector<std::string> PreferenceStore::readList(const std::string& key) const {
    std::optional<PreferenceValue> value = load(key);
    if (!value) {
        value = registeredDefault(key);
    }
    if (!value) {
        return {};
    }
    // Some stores cannot tell a one-item list from a string, so a string reads as a list of itself.
    if (const std::string* text = std::get_if<std::string>(&*value)) {
        return {*text};
    }
    return std::get<std::vector<std::string>>(*value);
}

void PreferenceStore::writeString(const std::string& key, const std::string& value) {
    save(key, value);
}

void PreferenceStore::writeList(const std::string& key, const std::vector<std::string>& values) {
    save(key, values);
}

void PreferenceStore::registerDefaults(const std::map<std::string, PreferenceValue>& defaults) {
    std::lock_guard lock(defaultsMutex_);
    for (const auto& [key, value] : defaults) {
        defaults_.insert_or_assign(key, value);
    }
}

bool PreferenceStore::isRegisteredDefault(const std::string& key) const {
    return !load(key).has_value() && registeredDefault(key).has_value();
}

} // namespace aurelith
