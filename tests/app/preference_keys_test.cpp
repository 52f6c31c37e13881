/*
 * Tests the preference key table. Registering defaults must mark every key as a registered default
 * in a MemoryPreferenceStore without storing any of them. The table must hold one unique
 * FileSuffix key per catalogue entry. preferenceValueFromText must parse text in each key's own
 * kind, returning nullopt for rejected text or an unknown key.
 */
#include "app/memory_preference_store.h"
#include "app/preference_keys.h"
#include "job/catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace aurelith {
namespace {

TEST(PreferenceKeys, RegistersEveryDefaultWithoutStoringAny) {
    MemoryPreferenceStore store;
    // The folder argument becomes the DestinationFolder default.
    registerPreferenceDefaults(store, "/home/someone/Music");
    for (const PreferenceKey& key : preferenceKeys()) {
        EXPECT_TRUE(store.isRegisteredDefault(key.name)) << key.name;
    }
    EXPECT_EQ(store.readString("DestinationFolder"), "/home/someone/Music");
    EXPECT_EQ(store.readString("Mode"), "1");
    EXPECT_EQ(store.readString("ClipThreshold"), "2.0");
    EXPECT_EQ(store.readString("AdjustDstR128Level"), "-16.5");
    EXPECT_EQ(store.readString("WarnPreprocess"), "YES");
    EXPECT_EQ(store.readString("FileSuffixPA1"), "-pa1");
    EXPECT_EQ(store.readString("FileSuffixCD4HQ"), "-cd4hq");
    // The two list defaults hold 15 and 22 entries, each "1".
    EXPECT_EQ(store.readList("FilterTypeDefaults_1"), std::vector<std::string>(15, "1"));
    EXPECT_EQ(store.readList("FilterTypeDefaults_2"), std::vector<std::string>(22, "1"));
}

TEST(PreferenceKeys, OneSuffixKeyPerEnhancementAndNoDuplicates) {
    std::set<std::string> names;
    std::size_t suffixes = 0;
    for (const PreferenceKey& key : preferenceKeys()) {
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        // rfind with position 0 matches only at the start, so this counts the names that begin
        // with FileSuffix.
        suffixes += key.name.rfind("FileSuffix", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(suffixes, kCatalogue.size());
    // The set holds each distinct name once, so this size check fails on any duplicate as well as
    // on a wrong count.
    EXPECT_EQ(names.size(), 8 + kCatalogue.size() + 47);
}

TEST(PreferenceKeys, TextIsStoredInTheKeysOwnFormat) {
    // Reals accept surrounding spaces and come back with six decimals, but trailing units and nan
    // are rejected. Switches take yes/off words. Mode rejects -1 and 2^32, while FilterType_1
    // accepts 2^32. A suffix may be empty but not a path. List text is split on commas with spaces
    // trimmed, and an empty element rejects the whole list.
    const struct {
        const char* key;
        const char* text;
        std::optional<PreferenceValue> expected;
    } cases[] = {
        {"ClipThreshold", "1.5", std::string("1.500000")},
        {"GrooveNoise", " -50 ", std::string("-50.000000")},
        {"ClipThreshold", "abc", std::nullopt},
        {"ClipThreshold", "1.5dB", std::nullopt},
        {"ClipThreshold", "nan", std::nullopt},
        {"UseHumRemoval", "yes", std::string("YES")},
        {"UseHumRemoval", "off", std::string("NO")},
        {"UseHumRemoval", "maybe", std::nullopt},
        {"Mode", "2048", std::string("2048")},
        {"Mode", "-1", std::nullopt},
        {"Mode", "4294967296", std::nullopt},
        {"FilterType_1", "4294967296", std::string("4294967296")},
        {"ClipManagement", "two", std::nullopt},
        {"DestinationFolder", "/srv/out", std::string("/srv/out")},
        {"FileSuffixPA1", "-riaa", std::string("-riaa")},
        {"FileSuffixPA1", "", std::string("")},
        {"FileSuffixPA1", "../x", std::nullopt},
        {"FilterTypeDefaults_2", "1, 2048,1", std::vector<std::string>{"1", "2048", "1"}},
        {"FilterTypeDefaults_2", "1,,1", std::nullopt},
        {"NoSuchKey", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferenceValueFromText(c.key, c.text), c.expected) << c.key << " = '" << c.text << "'";
    }
    // The two keys have different unsigned widths, which decides where out-of-range text like 2^32
    // is rejected.
    EXPECT_EQ(findPreferenceKey("DitherType")->kind, PreferenceKind::unsigned64);
    EXPECT_EQ(findPreferenceKey("OutputFormatType")->kind, PreferenceKind::unsigned32);
}

} // namespace
} // namespace aurelith
