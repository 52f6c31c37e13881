#pragma once
// The preference store of the front ends: an INI file through QSettings, by default
// ~/.config/Aurelith/Aurelith.conf. Lists are stored as string lists; registered defaults stay in memory.

#include "app/preference_store.h"

#include <filesystem>
#include <memory>
#include <mutex>

class QSettings;

namespace aurelith {

class QSettingsPreferenceStore final : public PreferenceStore {
public:
    /// The user's own file, Aurelith/Aurelith.conf in the user's configuration folder.
    QSettingsPreferenceStore();

    /// The INI file at iniFile instead, for tests and runs that must not touch the user's settings.
    explicit QSettingsPreferenceStore(const std::filesystem::path& iniFile);

    ~QSettingsPreferenceStore() override;

    /// Whether the file could be read (or does not exist yet) and can be written.
    bool isOpen() const override;

    /// The file the values live in.
    std::filesystem::path fileName() const;

protected:
    std::optional<PreferenceValue> load(const std::string& key) const override;
    void save(const std::string& key, const PreferenceValue& value) override;

private:
    // QSettings may be used from one thread at a time; jobs read from worker threads.
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace aurelith
