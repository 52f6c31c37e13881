#pragma once
// The per-user preference store: string and string-list values by key, with registered defaults that are
// returned for keys never written and are never stored themselves. Safe to use from any thread: jobs
// read single keys from their worker threads while the main thread writes.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace aurelith {

using PreferenceValue = std::variant<std::string, std::vector<std::string>>;

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    /// Whether the store could be opened; a store that cannot be opened still answers with its defaults.
    virtual bool isOpen() const = 0;

    /// The stored string of key, else its registered default, else the empty string.
    std::string readString(const std::string& key) const;

    /// The stored list of key (a stored string as a list of one), else its registered default, else an empty
    /// list.
    std::vector<std::string> readList(const std::string& key) const;

    /// Stores a string under key at once.
    void writeString(const std::string& key, const std::string& value);

    /// Stores a list under key at once.
    void writeList(const std::string& key, const std::vector<std::string>& values);

    /// Adds these registered defaults, replacing earlier ones of the same keys.
    void registerDefaults(const std::map<std::string, PreferenceValue>& defaults);

    /// Whether key has nothing stored and so reads as its registered default.
    bool isRegisteredDefault(const std::string& key) const;

protected:
    /// The value stored under key, if any; called from any thread.
    virtual std::optional<PreferenceValue> load(const std::string& key) const = 0;

    /// Stores value under key so that the next run reads it; called from any thread.
    virtual void save(const std::string& key, const PreferenceValue& value) = 0;

private:
    std::optional<PreferenceValue> registeredDefault(const std::string& key) const;

    mutable std::mutex defaultsMutex_;
    std::map<std::string, PreferenceValue> defaults_;
};

} // namespace aurelith
