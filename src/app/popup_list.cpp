/*
 * Keeps the items fixed after construction and the selection as an index. An initial index past
 * the end falls back to 0. Tag lookups skip dividers but not hidden items. When tags repeat, the
 * first non-divider carrying the tag wins.
 */
#include "app/popup_list.h"

namespace aurelith {

PopUpList::PopUpList(std::vector<PopUpItem> items, std::size_t selected)
    : items_(std::move(items)), selected_(selected < items_.size() ? selected : 0) {}

std::optional<std::size_t> PopUpList::indexOfItemWithTag(std::uint64_t tag) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (!items_[i].divider && items_[i].tag == tag) {
            return i;
        }
    }
    return std::nullopt;
}

bool PopUpList::selectItemWithTag(std::uint64_t tag) {
    const std::optional<std::size_t> index = indexOfItemWithTag(tag);
    if (!index) {
        return false;
    }
    selected_ = *index;
    return true;
}

} // namespace aurelith
