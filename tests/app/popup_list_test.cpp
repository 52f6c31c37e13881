/*
 * Tests PopUpList selection by tag, including hidden items and a divider. The sample list holds
 * four items, with tag 0 on the divider and "Two" hidden, and it starts with index 3 selected.
 */
#include "app/popup_list.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// Each item is title, tag, divider flag and hidden flag. The trailing 3 selects "Three", whose tag
// is 4.
PopUpList sample() {
    return PopUpList(
        {{"One", 1, false, false}, {"", 0, true, false}, {"Two", 2, false, true}, {"Three", 4, false, false}},
        3);
}

TEST(PopUpList, SelectsByTagHiddenItemsIncluded) {
    PopUpList list = sample();
    EXPECT_EQ(list.selectedTag(), 4u);
    // "Two" is hidden but can still be selected by its tag.
    EXPECT_TRUE(list.selectItemWithTag(2));
    EXPECT_EQ(list.selectedIndex(), 2u);
    EXPECT_EQ(list.selectedTitle(), "Two");
}

TEST(PopUpList, UnknownTagOrDividerTagKeepsSelection) {
    PopUpList list = sample();
    EXPECT_FALSE(list.selectItemWithTag(8));
    // Tag 0 belongs only to the divider, which cannot be selected, so the selection stays at index
    // 3.
    EXPECT_FALSE(list.selectItemWithTag(0));
    EXPECT_EQ(list.selectedIndex(), 3u);
    EXPECT_EQ(list.indexOfItemWithTag(0), std::nullopt);
}

TEST(PopUpList, HidesAndShowsItems) {
    PopUpList list = sample();
    list.setItemHidden(0, true);
    list.setItemHidden(2, false);
    EXPECT_TRUE(list.item(0).hidden);
    EXPECT_FALSE(list.item(2).hidden);
}

} // namespace
} // namespace aurelith
