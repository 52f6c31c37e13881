#pragma once
// Shows a pop-up list model of the main window in a combo box: visible items only, dividers as
// separators, each entry carrying its item's tag.

#include "app/popup_list.h"

#include <QComboBox>

#include <cstdint>
#include <optional>

namespace aurelith {

/// Rebuilds combo from the visible items of list and selects the list's selected item.
void fillComboBox(QComboBox& combo, const PopUpList& list);

/// The tag of the list item shown at index of combo; nothing for a separator or an invalid index.
std::optional<std::uint64_t> tagOfComboEntry(const QComboBox& combo, int index);

} // namespace aurelith
