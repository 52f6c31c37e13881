#pragma once
// The model behind a pop-up list of the main window: titled items with tags, dividers between groups,
// items that can be hidden, and one selected item. The window mirrors it in a combo box; the command
// line drives it directly.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace aurelith {

struct PopUpItem {
    std::string title;
    std::uint64_t tag = 0;
    bool divider = false;
    bool hidden = false;
};

class PopUpList {
public:
    /// A list of these items (at least one) with the item at index selected.
    explicit PopUpList(std::vector<PopUpItem> items, std::size_t selected = 0);

    /// Number of items, dividers and hidden items included.
    std::size_t size() const { return items_.size(); }

    /// The item at index (index < size()).
    const PopUpItem& item(std::size_t index) const { return items_.at(index); }

    /// Index of the first item that is not a divider and carries tag.
    std::optional<std::size_t> indexOfItemWithTag(std::uint64_t tag) const;

    /// Selects the item with tag, hidden or not; returns false and keeps the selection when none has it.
    bool selectItemWithTag(std::uint64_t tag);

    /// Index of the selected item.
    std::size_t selectedIndex() const { return selected_; }

    /// Tag of the selected item.
    std::uint64_t selectedTag() const { return items_[selected_].tag; }

    /// Title of the selected item.
    const std::string& selectedTitle() const { return items_[selected_].title; }

    /// Hides or shows the item at index.
    void setItemHidden(std::size_t index, bool hidden) { items_.at(index).hidden = hidden; }

private:
    std::vector<PopUpItem> items_;
    std::size_t selected_;
};

} // namespace aurelith
