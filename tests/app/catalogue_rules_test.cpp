/*
 * Checks the enhancement catalogue's rules and the pop-up lists built from it. One group of tests
 * maps every enhancement code to its filter group and checks that values outside the catalogue log
 * an error. Others check that each enhancement other than None is offered by exactly one mode, and
 * what second enhancements each first enhancement allows. The rest check the item layout of the
 * enhancement, mode and output-format lists and how showOnlyEnhancements hides entries and
 * dividers. Codes are turned into flag values with flagsOf throughout.
 */
#include "app/catalogue_rules.h"
#include "app/selection_lists.h"
#include "fake_window.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace aurelith {
namespace {

using test::visibleTitles;

// Rows are ordered as the enhancement list shows them, not by group number, so 21 comes after 4
// and 7 after 9. Counting every code and comparing the total with kCatalogue.size() makes an entry
// left out of the table show up as a count mismatch.
TEST(CatalogueRules, GroupOfEveryEnhancement1) {
    const struct {
        std::initializer_list<std::string_view> codes;
        unsigned group;
    } rows[] = {
        {{"NO"}, 0},
        {{"PA1", "PP1", "PP2", "PP3"}, 1},
        {{"PZ1"}, 2},
        {{"PA2", "PA3", "PB1", "PB2", "PC", "PD", "PE", "PF", "PG", "PH", "PJ", "PK", "PS"}, 3},
        {{"CD"}, 4},
        {{"TA", "TB", "TC", "TD"}, 21},
        {{"MVT"}, 5},
        {{"MV", "MS1", "BM"}, 6},
        {{"IR", "OV20"}, 8},
        {{"OV51", "OV50", "OV40"}, 9},
        {{"VD", "TQ"}, 7},
        {{"QS", "SQ", "MH"}, 10},
        {{"CD4", "CD4HQ"}, 11},
        {{"CS51", "CS40"}, 12},
        {{"UHJ"}, 13},
        {{"HR"}, 14},
        {{"UNL"}, 15},
        {{"RF", "KO"}, 16},
        {{"CNR", "C22"}, 17},
        {{"HUM", "HUMB"}, 18},
        {{"GR"}, 19},
        {{"VL", "VH"}, 20},
    };
    std::size_t members = 0;
    for (const auto& row : rows) {
        for (std::string_view code : row.codes) {
            // Streaming the code names the failing entry in the test output.
            EXPECT_EQ(getFilterGroup_1(flagsOf({code})), row.group) << code;
            ++members;
        }
    }
    EXPECT_EQ(members, kCatalogue.size());
}

// 0 has no bit set, 0x3 has two and 1 << 54 has one; each call is expected to log exactly one
// error line, in call order, and to give nullopt or kFlagNone.
TEST(CatalogueRules, ValuesOutsideTheCatalogueAreInternalFaults) {
    test::LogCapture log;
    EXPECT_EQ(getFilterGroup_1(0), std::nullopt);
    EXPECT_EQ(getFilterGroup_1(0x3), std::nullopt);
    EXPECT_EQ(enhancements2After(1ull << 54), kFlagNone);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"<ERROR> Unexpected paramter in getFilterGroup_1",
                                                     "<ERROR> Unexpected paramter in getFilterGroup_1",
                                                     "<ERROR> Unexpected paramter in enhancements2After"}));
}

// For each entry, counts the non-divider items of the mode list whose enhancements1OfMode mask
// contains its flag. The list has 16 items with one divider, which leaves 15 modes.
TEST(CatalogueRules, EveryEnhancementBesidesNoneBelongsToExactlyOneMode) {
    const PopUpList modes = makeModeList();
    for (const Enhancement& e : kCatalogue) {
        int offeredBy = 0;
        for (std::size_t i = 0; i < modes.size(); ++i) {
            if (!modes.item(i).divider && (enhancements1OfMode(modes.item(i).tag) & e.flag) != 0) {
                ++offeredBy;
            }
        }
        // None is offered by all fifteen modes, the hidden one included.
        EXPECT_EQ(offeredBy, e.flag == kFlagNone ? 15 : 1) << e.code;
    }
    // Mode tag 2 offers None plus exactly the group 1 and group 2 entries; tags 1 (the hidden
    // mode) and 3 offer only None.
    EXPECT_EQ(enhancements1OfMode(2), flagsOf({"NO", "PA1", "PP1", "PP2", "PP3", "PZ1"}));
    EXPECT_EQ(enhancements1OfMode(1), kFlagNone);
    EXPECT_EQ(enhancements1OfMode(3), kFlagNone);
}

// The table covers a sample of first enhancements; the loop after it covers every catalogue entry.
TEST(CatalogueRules, Enhancements2AllowedAfterEnhancement1) {
    const struct {
        std::string_view enhancement1;
        std::uint64_t allowed;
    } cases[] = {
        {"NO", flagsOf({"NO"})},
        {"OV51", flagsOf({"NO", "GR", "UNL"})},
        {"PZ1", flagsOf({"NO"})},
        {"PB2", flagsOf({"NO", "MV", "MS1", "BM", "IR", "OV20", "OV51", "OV50", "OV40", "QS", "SQ", "CS51",
                         "CS40", "MVT", "MH"})},
        {"TC", flagsOf({"NO", "MV", "MS1", "BM", "IR", "OV20", "OV51", "OV50", "OV40", "GR", "MVT", "UNL"})},
        {"CD4HQ", flagsOf({"NO"})},
        {"CS40", flagsOf({"NO", "GR", "UNL"})},
        {"UNL", flagsOf({"NO", "MV", "MS1", "BM", "IR", "OV20", "OV51", "OV50", "OV40", "GR", "MVT"})},
        {"KO", flagsOf({"NO", "MV", "MS1", "BM", "IR", "OV20", "OV51", "OV50", "OV40", "GR", "MVT", "UNL"})},
        {"GR", flagsOf({"NO"})},
        {"VH", flagsOf({"NO", "GR"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enhancements2After(flagsOf({c.enhancement1})), c.allowed) << c.enhancement1;
    }
    // The capture starts after the table loop, so only the catalogue loop is required to log
    // nothing, which shows that no catalogue flag counts as out of range.
    test::LogCapture log;
    for (const Enhancement& e : kCatalogue) {
        // Masking with the complement of kEnhancement2Flags leaves only bits outside the
        // second-enhancement set, and none may remain.
        EXPECT_EQ(enhancements2After(e.flag) & ~kEnhancement2Flags, 0u) << e.code;
    }
    EXPECT_TRUE(log.lines().empty());
}

// 54 catalogue entries plus 21 dividers give 75 items, one divider between each pair of the 22
// groups. For example, None is item 0, a divider is item 1, group 1 takes items 2 to 5 and another
// divider is item 6.
TEST(SelectionLists, EnhancementListHasEveryEntryAtItsItemAndTwentyOneDividers) {
    const PopUpList list = makeEnhancementList();
    ASSERT_EQ(list.size(), 75u);
    std::vector<std::size_t> dividers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list.item(i).divider) {
            dividers.push_back(i);
        }
    }
    EXPECT_EQ(dividers, (std::vector<std::size_t>{1,  6,  8,  22, 24, 29, 31, 35, 38, 42, 45,
                                                  49, 52, 55, 57, 59, 61, 64, 67, 70, 72}));
    // Each entry's listItem must point at an item carrying its own flag as tag and its own title.
    for (const Enhancement& e : kCatalogue) {
        EXPECT_EQ(list.item(e.listItem).tag, e.flag) << e.code;
        EXPECT_EQ(list.item(e.listItem).title, e.title);
    }
}

// A divider stays visible only between groups that both still have visible entries; dividers next
// to hidden groups are hidden too.
TEST(SelectionLists, ShowOnlyKeepsTheDividersOfVisibleGroups) {
    PopUpList list = makeEnhancementList();
    showOnlyEnhancements(list, enhancements1OfMode(2));
    EXPECT_EQ(visibleTitles(list),
              (std::vector<std::string>{"None", "--", "Phonograph EQ A1 (RIAA)",
                                        "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)",
                                        "Phonograph EQ P2 (DisC Displacement Cartridge)",
                                        "Phonograph EQ P3 (Virtual MM RIAA preamp)", "--",
                                        "Phonograph anti-EQ A1 (RIAA)"}));
    // The second call replaces the first call's visibility rather than adding to it, so the
    // phonograph entries disappear again.
    showOnlyEnhancements(list, flagsOf({"NO", "GR"}));
    EXPECT_EQ(visibleTitles(list), (std::vector<std::string>{"None", "--", "Groove"}));
}

// The mode list has 16 items; the first two are hidden and item 1 is the divider. The output list
// has 17 items with tag-0 dividers at 1, 6 and 10, and only six of its items are visible.
TEST(SelectionLists, ModeAndOutputListsByIndex) {
    const PopUpList modes = makeModeList();
    const std::uint64_t modeTags[] = {1,  0,   2,   4,   8,    16384, 16,   32,
                                      64, 128, 256, 512, 1024, 2048,  4096, 8192};
    ASSERT_EQ(modes.size(), std::size(modeTags));
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes.item(i).tag, modeTags[i]) << i;
        EXPECT_EQ(modes.item(i).hidden, i < 2) << i;
    }
    EXPECT_TRUE(modes.item(1).divider);
    EXPECT_EQ(modes.item(13).title, "Digital Recovery");
    EXPECT_EQ(modes.selectedTag(), kDefaultModeType);

    const PopUpList outputs = makeOutputFormatList();
    EXPECT_EQ(visibleTitles(outputs),
              (std::vector<std::string>{"Unchanged", "--", "WAV", "AIFF", "AIFF-C", "FLAC"}));
    const std::uint64_t outputTags[] = {1,   0, 2,   4,   8,    16,   0,    32,  64,
                                        128, 0, 256, 512, 1024, 2048, 4096, 8192};
    ASSERT_EQ(outputs.size(), std::size(outputTags));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs.item(i).tag, outputTags[i]) << i;
        EXPECT_EQ(outputs.item(i).divider, i == 1 || i == 6 || i == 10) << i;
    }
    // Item 8 exists and has its title even though it is not among the visible titles.
    EXPECT_EQ(outputs.item(8).title, "WAV C+LFE");
}

} // namespace
} // namespace aurelith
