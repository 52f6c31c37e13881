#pragma once
// The items of the main window's selection lists: modes, the two enhancement lists, output formats and the
// destination-folder option, with their tags, dividers and the items hidden at start.

#include "app/popup_list.h"

#include <cstdint>

namespace aurelith {

/// Mode tag read when the stored mode is unusable.
inline constexpr std::uint64_t kDefaultModeType = 64;

/// Output format tag of "Unchanged".
inline constexpr std::uint64_t kOutputUnchanged = 1;

/// Destination-folder option tags.
inline constexpr std::uint64_t kDestinationFollowsSource = 1;
inline constexpr std::uint64_t kDestinationFolder = 2;

/// The mode list: a hidden mode (tag 1) and divider, then the fourteen modes; mode 64 selected.
PopUpList makeModeList();

/// The 75-item enhancement list shared by both enhancement pop-ups; None selected.
PopUpList makeEnhancementList();

/// The output-format list; "Unchanged" selected and the split outputs hidden.
PopUpList makeOutputFormatList();

/// The destination-folder option list; "next to the source" selected.
PopUpList makeDestinationFolderOptionList();

/// Shows exactly the enhancements in flags and the dividers of the groups that keep a visible item.
void showOnlyEnhancements(PopUpList& list, std::uint64_t flags);

} // namespace aurelith
