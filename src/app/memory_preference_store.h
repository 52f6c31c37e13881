#pragma once
// A preference store that lives in memory only.

#include "app/preference_store.h"

namespace aurelith {

/// A store that lives in memory only, for tests and runs that must leave no trace.
class MemoryPreferenceStore final : public PreferenceStore {
public:
    bool isOpen() const override { return true; }

protected:
    std::optional<PreferenceValue> load(const std::string& key) const override;
    void save(const std::string& key, const PreferenceValue& value) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue> values_;
};

} // namespace aurelith
