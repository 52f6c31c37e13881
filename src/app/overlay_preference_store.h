#pragma once
// A preference store laid over another one for a single run: what the run writes stays in the overlay,
// and every key the run has not written reads as the store underneath has it. The run's values reach the
// store underneath only when committed.

#include "app/preference_store.h"

#include <map>
#include <mutex>
#include <string>

namespace aurelith {

class OverlayPreferenceStore final : public PreferenceStore {
public:
    /// An empty overlay over underlying, which must outlive it and have every key's default registered.
    explicit OverlayPreferenceStore(PreferenceStore& underlying);

    /// Always open: a store underneath that cannot be opened still answers with its defaults.
    bool isOpen() const override { return true; }

    /// Writes every value written to the overlay so far to the store underneath; false when it is not open.
    bool commit();

    /// Writes the overlay's value of key, if it has one, to the store underneath; false when it is not open.
    bool commit(const std::string& key);

protected:
    std::optional<PreferenceValue> load(const std::string& key) const override;
    void save(const std::string& key, const PreferenceValue& value) override;

private:
    void writeUnderneath(const std::string& key, const PreferenceValue& value);

    PreferenceStore& underlying_;
    mutable std::mutex mutex_;
    std::map<std::string, PreferenceValue> values_;
};

} // namespace aurelith
