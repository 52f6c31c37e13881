/*
 * Tests QSettingsPreferenceStore against an INI file in a temporary folder. Registered defaults
 * can be read back but never appear in the file. Strings that contain commas survive a round trip,
 * and lists are written comma-separated. A file written beforehand, with a quoted string and a
 * single-value list, must read correctly. Without a path, the store must place its file under
 * XDG_CONFIG_HOME.
 */
#include "gui/qsettings_preference_store.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace aurelith {
namespace {

// Reads the whole file into one string so the tests can search what the store saved.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(QSettingsPreferenceStore, StoresStringsAndListsButNeverItsDefaults) {
    test::TempDir dir;
    const auto path = dir / "Aurelith.conf";
    QSettingsPreferenceStore store(path);
    EXPECT_TRUE(store.isOpen());
    store.registerDefaults({{"WarnPreprocess", std::string("YES")},
                            {"FilterTypeDefaults_2", std::vector<std::string>(22, "1")}});
    store.writeString("DestinationFolder", "/home/someone/My, Music");
    store.writeList("FilterTypeDefaults_1", {"1", "2048", "1"});
    store.writeString("ClipThreshold", "1.500000");

    EXPECT_EQ(store.readString("WarnPreprocess"), "YES");
    EXPECT_TRUE(store.isRegisteredDefault("WarnPreprocess"));
    EXPECT_EQ(store.readString("DestinationFolder"), "/home/someone/My, Music");
    EXPECT_EQ(store.readList("FilterTypeDefaults_1"), (std::vector<std::string>{"1", "2048", "1"}));

    // The store is still open here, so these checks pass only if its writes are already in the
    // file.
    const std::string text = fileText(path);
    EXPECT_NE(text.find("FilterTypeDefaults_1=1, 2048, 1"), std::string::npos) << text;
    EXPECT_NE(text.find("ClipThreshold=1.500000"), std::string::npos) << text;
    EXPECT_EQ(text.find("WarnPreprocess"), std::string::npos) << text;
    EXPECT_EQ(text.find("FilterTypeDefaults_2"), std::string::npos) << text;
}

TEST(QSettingsPreferenceStore, ReadsAFileWrittenEarlier) {
    test::TempDir dir;
    const auto path = dir / "Aurelith.conf";
    // The quotes keep the comma inside the folder name, and "32768" with no comma reads as a
    // one-element list.
    std::ofstream(path) << "[General]\nDestinationFolder=\"/srv/My, Music\"\nFilterTypeDefaults_1=1, 4096\n"
                           "FilterTypeDefaults_2=32768\nMode=4\n";
    QSettingsPreferenceStore store(path);
    EXPECT_EQ(store.readString("DestinationFolder"), "/srv/My, Music");
    EXPECT_EQ(store.readList("FilterTypeDefaults_1"), (std::vector<std::string>{"1", "4096"}));
    EXPECT_EQ(store.readList("FilterTypeDefaults_2"), std::vector<std::string>{"32768"});
    EXPECT_EQ(store.readString("Mode"), "4");
    // A value read from the file counts as stored, not as a default.
    EXPECT_FALSE(store.isRegisteredDefault("Mode"));
}

TEST(QSettingsPreferenceStore, TheUsersFileLivesInTheConfigFolder) {
    test::TempDir config;
    // Saves the current value so it can be restored at the end, leaving the environment as other
    // tests expect it.
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved =
        previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    {
        // With no path given, the file name is built from XDG_CONFIG_HOME plus
        // Aurelith/Aurelith.conf.
        QSettingsPreferenceStore store;
        EXPECT_EQ(store.fileName(), config / "Aurelith/Aurelith.conf");
        store.writeString("Mode", "2");
    }
    // The write of Mode must have created the file by the time the store is destroyed.
    EXPECT_TRUE(std::filesystem::exists(config / "Aurelith/Aurelith.conf"));
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
} // namespace aurelith
