/*
 * Lists, prints or stores preferences from the command line: with no arguments every key and its
 * value, marked when it is the registered default; with a key, that key's value; with a key and a
 * value, the checked value is stored and then printed. Defaults are registered first, so a key
 * never stored still shows a value.
 */
#include "app/music_folder.h"
#include "app/preference_keys.h"
#include "cli/commands.h"
#include "gui/qsettings_preference_store.h"
#include "prefs/preference_checks.h"

#include <cstdio>

namespace aurelith {
namespace {

// A list is shown as its items joined by commas, with no comma before the first; an empty list
// shows as empty text.
std::string valueText(const PreferenceStore& store, const PreferenceKey& key) {
    if (key.kind != PreferenceKind::list) {
        return store.readString(key.name);
    }
    std::string text;
    for (const std::string& item : store.readList(key.name)) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

} // namespace

int runPrefs(const std::vector<std::string>& args) {
    if (args.size() > 2) {
        return usageError("prefs takes at most a key and a value");
    }
    QSettingsPreferenceStore store;
    registerPreferenceDefaults(store, userMusicFolder());
    if (args.empty()) {
        for (const PreferenceKey& key : preferenceKeys()) {
            std::printf("%s = %s%s\n", key.name.c_str(), valueText(store, key).c_str(),
                        store.isRegisteredDefault(key.name) ? "  (default)" : "");
        }
        return kExitSuccess;
    }
    const PreferenceKey* key = findPreferenceKey(args[0]);
    if (key == nullptr) {
        return usageError("unknown preference '" + args[0] + "'");
    }
    if (args.size() == 2) {
        // The text is checked before the file is looked at, so a refused value is a usage error
        // even where nothing could be written.
        const PreferenceCheck checked = checkPreferenceText(key->name, args[1]);
        if (!checked.value) {
            return usageError(checked.refusal);
        }
        if (!store.isOpen()) {
            std::fprintf(stderr, "aurelith-cli: cannot write the preferences file %s\n",
                         store.fileName().c_str());
            return kExitFailure;
        }
        if (const auto* text = std::get_if<std::string>(&*checked.value)) {
            store.writeString(key->name, *text);
        } else {
            store.writeList(key->name, std::get<std::vector<std::string>>(*checked.value));
        }
    }
    std::printf("%s = %s\n", key->name.c_str(), valueText(store, *key).c_str());
    return kExitSuccess;
}

} // namespace aurelith
