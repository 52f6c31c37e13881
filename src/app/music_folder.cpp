/*
 * Finds the user's Music folder, and the first source that answers wins. The first source is an
 * absolute XDG_MUSIC_DIR in the environment. The second is the XDG_MUSIC_DIR line of
 * user-dirs.dirs in the config folder. The last is "Music" under the home folder. Home comes from
 * an absolute HOME, else the password database entry of the current user, else "/". The config
 * folder is an absolute XDG_CONFIG_HOME, else home/.config. Relative environment values are
 * ignored at every step.
 */
#include "app/music_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace aurelith {
namespace {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

std::filesystem::path configFolder(const std::string& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return config;
    }
    return std::filesystem::path(home) / ".config";
}

// Reads the XDG_MUSIC_DIR line of user-dirs.dirs: XDG_MUSIC_DIR="$HOME/Music" or an absolute path. The
// home folder itself means "no music folder", as the XDG tools use it to switch a folder off.
std::optional<std::string> musicFolderFromUserDirs(const std::string& home) {
    std::ifstream file(configFolder(home) / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_MUSIC_DIR=\"";
    while (std::getline(file, line)) {
        // The first line with the key and a closing quote decides. For example XDG_MUSIC_DIR=""
        // gives an empty value, ends the search with no folder, and the caller falls back to
        // ~/Music.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            // Drops the five characters of "$HOME": with home "/home/u", "$HOME/Music" becomes
            // "/home/u/Music".
            value = home + value.substr(5);
        }
        if (value.empty() || value.front() != '/') {
            return std::nullopt;
        }
        const std::filesystem::path folder = std::filesystem::path(value).lexically_normal();
        // Home is compared with and without a trailing slash, so both "/home/u" and "/home/u/"
        // mean no music folder.
        if (folder == std::filesystem::path(home).lexically_normal() ||
            folder == (std::filesystem::path(home) / "").lexically_normal()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

} // namespace

std::string userMusicFolder() {
    const char* music = std::getenv("XDG_MUSIC_DIR");
    if (music != nullptr && music[0] == '/') {
        return music;
    }
    const std::string home = homeFolder();
    if (std::optional<std::string> folder = musicFolderFromUserDirs(home)) {
        return *folder;
    }
    return (std::filesystem::path(home) / "Music").string();
}

} // namespace aurelith
