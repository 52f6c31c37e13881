#include "app/selection_lists.h"

#include "job/catalogue.h"

#include <array>

namespace aurelith {
namespace {

PopUpItem divider(bool hidden = false) {
    return PopUpItem{"", 0, true, hidden};
}

// Positions of the dividers in the enhancement lists, one before each group except None's.
constexpr std::array<std::size_t, 21> kEnhancementDividers{1,  6,  8,  22, 24, 29, 31, 35, 38, 42, 45,
                                                           49, 52, 55, 57, 59, 61, 64, 67, 70, 72};

} // namespace

PopUpList makeModeList() {
    std::vector<PopUpItem> items{
        {"None", 1, false, true},
        divider(true),
        {"Phonograph (preamp)", 2, false, false},
        {"Phonograph (historic curves)", 4, false, false},
        {"Compact Disc", 8, false, false},
        {"Tape", 16384, false, false},
        {"MORAVELL", 16, false, false},
        {"MORAVELL T-Sym", 32, false, false},
        {"Rooms and Headphones", 64, false, false},
        {"Olvani Surround", 128, false, false},
        {"Vector Delta", 256, false, false},
        {"Quadraphonic and Cinema", 512, false, false},
        {"Ambisonic UHJ", 1024, false, false},
        {"Digital Recovery", 2048, false, false},
        {"Restoration", 4096, false, false},
        {"Groove and Vestrel", 8192, false, false},
    };
    return PopUpList(std::move(items), 8);
}

PopUpList makeEnhancementList() {
    std::vector<PopUpItem> items(kCatalogue.size() + kEnhancementDividers.size());
    for (std::size_t index : kEnhancementDividers) {
        items[index] = divider();
    }
    for (const Enhancement& e : kCatalogue) {
        items[e.listItem] = PopUpItem{std::string(e.title), e.flag, false, false};
    }
    return PopUpList(std::move(items), 0);
}

PopUpList makeOutputFormatList() {
    std::vector<PopUpItem> items{
        {"Unchanged", 1, false, false},
        divider(),
        {"WAV", 2, false, false},
        {"AIFF", 4, false, false},
        {"AIFF-C", 8, false, false},
        {"FLAC", 16, false, false},
        divider(true),
        {"WAV L+R", 32, false, true},
        {"WAV C+LFE", 64, false, true},
        {"WAV sL+sR", 128, false, true},
        divider(true),
        {"WAV L", 256, false, true},
        {"WAV R", 512, false, true},
        {"WAV C", 1024, false, true},
        {"WAV LFE", 2048, false, true},
        {"WAV sL", 4096, false, true},
        {"WAV sR", 8192, false, true},
    };
    return PopUpList(std::move(items), 0);
}

PopUpList makeDestinationFolderOptionList() {
    return PopUpList({{"Next to the source file", kDestinationFollowsSource, false, false},
                      {"Destination folder", kDestinationFolder, false, false}},
                     0);
}

void showOnlyEnhancements(PopUpList& list, std::uint64_t flags) {
    // Walk backwards so that each divider knows whether any item of the group after it stayed visible.
    bool groupVisible = false;
    for (std::size_t i = list.size(); i-- > 0;) {
        const PopUpItem& item = list.item(i);
        if (item.divider) {
            list.setItemHidden(i, !groupVisible);
            groupVisible = false;
        } else {
            const bool visible = (item.tag & flags) != 0;
            list.setItemHidden(i, !visible);
            groupVisible = groupVisible || visible;
        }
    }
}

} // namespace aurelith
