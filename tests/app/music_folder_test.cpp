/*
 * Tests userMusicFolder against a temporary home. It covers no user-dirs file, entries relative to
 * $HOME or absolute, and entries that point at home itself or are not paths, which both fall back
 * to home/Music. XDG_MUSIC_DIR set in the environment is checked last and takes precedence.
 * ScopedEnvironment keeps these changes from leaking into other tests.
 */
#include "app/music_folder.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace aurelith {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // The old value is saved on every call, so a name set twice has two saved entries.
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
    }
    // Restores in reverse order, so a name set twice ends with the value saved first, which is its
    // value before the test.
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            apply(it->first, it->second);
        }
    }

private:
    // Overwrite is 1, so an existing value is replaced; nullopt removes the variable instead.
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(MusicFolder, FollowsTheXdgUserDirectories) {
    test::TempDir home;
    const std::string h = home.path().string();
    std::filesystem::create_directories(home / ".config");
    const struct {
        const char* name;
        const char* userDirs;
        std::string expected;
    } cases[] = {
        {"no user-dirs file", nullptr, h + "/Music"},
        {"relative to home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         h + "/Musik"},
        {"absolute", "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        {"switched off by pointing at home", "XDG_MUSIC_DIR=\"$HOME/\"\n", h + "/Music"},
        {"not a path", "XDG_MUSIC_DIR=\"Music\"\n", h + "/Music"},
    };
    ScopedEnvironment env;
    env.set("HOME", h);
    // Both variables are unset so that only HOME and the file written below decide the result in
    // the loop.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_MUSIC_DIR", std::nullopt);
    for (const auto& c : cases) {
        // The file is removed before each case so an earlier case's file cannot leak in; removing
        // a file that does not exist is not an error.
        std::filesystem::remove(home / ".config/user-dirs.dirs");
        if (c.userDirs != nullptr) {
            std::ofstream(home / ".config/user-dirs.dirs") << c.userDirs;
        }
        EXPECT_EQ(userMusicFolder(), c.expected) << c.name;
    }
    env.set("XDG_MUSIC_DIR", "/mnt/records");
    EXPECT_EQ(userMusicFolder(), "/mnt/records");
}

} // namespace
} // namespace aurelith
