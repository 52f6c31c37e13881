/*
 * Tests MemoryPreferenceStore and the preference text helpers. For the store it checks that stored
 * values win over registered defaults, that unknown keys read as empty, and that values of the
 * other shape read as shown. It also checks that reads on worker threads see only whole values
 * while the main thread writes. The format helpers must parse stored strings leniently and write
 * switches, unsigned numbers and reals in fixed forms.
 */
#include "app/memory_preference_store.h"
#include "app/preference_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace aurelith {
namespace {

TEST(PreferenceStore, StoredValuesWinOverDefaultsWhichAreNeverStored) {
    MemoryPreferenceStore store;
    store.registerDefaults({{"Mode", std::string("1")}, {"List", std::vector<std::string>{"1", "1"}}});
    EXPECT_EQ(store.readString("Mode"), "1");
    EXPECT_TRUE(store.isRegisteredDefault("Mode"));
    EXPECT_EQ(store.readList("List"), (std::vector<std::string>{"1", "1"}));

    // Writing "1", the same text as the default, still stores it, so the key stops counting as a
    // default.
    store.writeString("Mode", "1");
    EXPECT_FALSE(store.isRegisteredDefault("Mode"));
    store.writeList("List", {"4", "8"});
    EXPECT_EQ(store.readList("List"), (std::vector<std::string>{"4", "8"}));

    EXPECT_EQ(store.readString("Unknown"), "");
    EXPECT_TRUE(store.readList("Unknown").empty());
    EXPECT_FALSE(store.isRegisteredDefault("Unknown"));
}

TEST(PreferenceStore, ValuesOfTheOtherShape) {
    MemoryPreferenceStore store;
    store.writeList("List", {"4", "8"});
    store.writeString("Text", "2");
    // A list read as a string gives empty text, while a string read as a list gives a one-element
    // list.
    EXPECT_EQ(store.readString("List"), "");
    EXPECT_EQ(store.readList("Text"), std::vector<std::string>{"2"});
}

TEST(PreferenceStore, WorkersReadWhileTheMainThreadWrites) {
    MemoryPreferenceStore store;
    store.registerDefaults({{"WarnPreprocess", std::string("YES")}});
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const std::string value = store.readString("WarnPreprocess");
                // Only the two values ever written are allowed; anything else means a reader saw a
                // value partway through a write.
                if (value != "YES" && value != "NO") {
                    ++unexpected;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        store.writeString("WarnPreprocess", i % 2 == 0 ? "NO" : "YES");
        // Writes to 50 other keys keep the store's contents changing while the readers run.
        store.writeString("Other" + std::to_string(i % 50), "x");
    }
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(unexpected, 0);
}

TEST(PreferenceFormat, ReadsStoredStringsLikeNumbersTypedByHand) {
    EXPECT_TRUE(preferenceBool("YES"));
    // Only the exact text "YES" counts as true; "yes" and "1" do not.
    EXPECT_FALSE(preferenceBool("yes"));
    EXPECT_FALSE(preferenceBool("1"));

    // Integers take a leading sign and digits and stop at the first other character, so " +12abc"
    // gives 12 and "-16.5" gives -16. Text with no leading number, including "inf", gives 0 from
    // both helpers. 2^53 survives both helpers exactly.
    const struct {
        const char* stored;
        std::int64_t integer;
        double real;
    } cases[] = {
        {"64", 64, 64.0},      {" +12abc", 12, 12.0},
        {"-16.5", -16, -16.5}, {"abc", 0, 0.0},
        {"", 0, 0.0},          {"2.0", 2, 2.0},
        {"inf", 0, 0.0},       {"9007199254740992", 9007199254740992, 9007199254740992.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preferenceInteger(c.stored), c.integer) << c.stored;
        EXPECT_EQ(preferenceReal(c.stored), c.real) << c.stored;
    }
}

TEST(PreferenceFormat, WritesInTheStoredFormats) {
    EXPECT_EQ(formatSwitch(true), "YES");
    EXPECT_EQ(formatSwitch(false), "NO");
    // 0x20000000000000 is 2^53, written in full decimal.
    EXPECT_EQ(formatUnsigned(0x20000000000000), "9007199254740992");
    EXPECT_EQ(formatReal(1.5), "1.500000");
    EXPECT_EQ(formatReal(-16.5), "-16.500000");
    // Reals are written with six decimals, so 0.1234567 rounds to 0.123457.
    EXPECT_EQ(formatReal(0.1234567), "0.123457");
}

} // namespace
} // namespace aurelith
