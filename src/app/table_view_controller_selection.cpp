// The main window's selections and destination controls: the mode, enhancement and output-format lists
// kept consistent with each other, the suffix fields and the destination folder.

#include "app/catalogue_rules.h"
#include "app/preference_format.h"
#include "app/selection_lists.h"
#include "app/table_view_controller.h"
#include "core/log.h"

namespace aurelith {
namespace {

// The split outputs of a six-channel result start at this item of the output list.
constexpr std::size_t kFirstSplitOutputItem = 6;
constexpr std::uint64_t kFirstSplitOutput = 32;

} // namespace

// Looks up the group that enhancement 1's flag belongs to, or 0 when it has none. The group
// indexes filterDefaults_2, so each group of first enhancements remembers its own second
// enhancement.
unsigned TableViewController::getFilterGroup_1() const {
    return aurelith::getFilterGroup_1(getFilterType_1()).value_or(0);
}

// Revalidating enhancement 1 here sets off a chain through enhancement 2 and the output formats,
// so a mode change can change the selection in all three lists.
void TableViewController::updateMode() {
    const PopUpList& mode = controls_.modePopup;
    logFormat("<Info> Mode changed: %s (%u)", mode.selectedTitle().c_str(),
              static_cast<unsigned>(getModeType()));
    store_.writeString("Mode", formatUnsigned(getModeType()));
    validateFilterPopup_1();
}

void TableViewController::validateModePopup() {
    PopUpList& mode = controls_.modePopup;
    for (std::size_t i = 0; i < mode.size(); ++i) {
        // Only the first two items of the mode list are hidden; every later one is shown.
        mode.setItemHidden(i, i < 2);
    }
}

// Restores the enhancement remembered for the selected mode, indexed by the mode list's position,
// and lets updateFilter_1 store it and revalidate what depends on it. If the mode does not allow
// that enhancement, the list falls back to kFlagNone. That second update also overwrites the
// remembered default for this mode with none.
void TableViewController::validateFilterPopup_1() {
    PopUpList& list = controls_.filterPopup_1;
    const std::uint64_t allowed = enhancements1OfMode(getModeType());
    list.selectItemWithTag(
        static_cast<std::uint64_t>(preferenceInteger(filterDefaults_1[controls_.modePopup.selectedIndex()])));
    updateFilter_1();
    if ((getFilterType_1() & allowed) == 0) {
        logFormat("<WARNING> %s is not supported with mode %s", list.selectedTitle().c_str(),
                  controls_.modePopup.selectedTitle().c_str());
        list.selectItemWithTag(kFlagNone);
        updateFilter_1();
    }
    // Hiding the items comes last, once the selection is final, so the chosen item is never one
    // that is about to be hidden.
    showOnlyEnhancements(list, allowed);
}

// The order matters: the new flag is stored and remembered for the current mode before enhancement
// 2 is revalidated, because both its allowed set and its defaults slot depend on enhancement 1.
void TableViewController::updateFilter_1() {
    const std::uint64_t flag = getFilterType_1();
    const std::string value = formatUnsigned(flag);
    logFormat("<Info> Enhancement 1 changed: %s (%lu)", controls_.filterPopup_1.selectedTitle().c_str(),
              static_cast<unsigned long>(flag));
    store_.writeString("FilterType_1", value);
    filterDefaults_1[controls_.modePopup.selectedIndex()] = value;
    store_.writeList("FilterTypeDefaults_1", filterDefaults_1);
    updateFileSuffixText(1);
    validateFilterPopup_2();
    validateOutputFormatPopups();
}

void TableViewController::validateFilterPopup_2() {
    PopUpList& list = controls_.filterPopup_2;
    // The check below tests against the whole allowed set, but the list shows only the items that
    // are also in kEnhancement2Flags.
    const std::uint64_t allowed = enhancements2After(getFilterType_1());
    list.selectItemWithTag(
        static_cast<std::uint64_t>(preferenceInteger(filterDefaults_2[getFilterGroup_1()])));
    updateFilter_2();
    if ((getFilterType_2() & allowed) == 0) {
        logFormat("<WARNING> %s is not supported downstream of %s", list.selectedTitle().c_str(),
                  controls_.filterPopup_1.selectedTitle().c_str());
        list.selectItemWithTag(kFlagNone);
        updateFilter_2();
    }
    showOnlyEnhancements(list, allowed & kEnhancement2Flags);
}

// Remembers the choice under enhancement 1's group, so returning to that group restores it.
void TableViewController::updateFilter_2() {
    const std::uint64_t flag = getFilterType_2();
    const std::string value = formatUnsigned(flag);
    logFormat("<Info> Enhancement 2 changed: %s (%lu)", controls_.filterPopup_2.selectedTitle().c_str(),
              static_cast<unsigned long>(flag));
    store_.writeString("FilterType_2", value);
    filterDefaults_2[getFilterGroup_1()] = value;
    store_.writeList("FilterTypeDefaults_2", filterDefaults_2);
    updateFileSuffixText(2);
    validateOutputFormatPopups();
}

void TableViewController::validateOutputFormatPopups() {
    PopUpList& list = controls_.outputFormatPopup;
    // The split outputs are offered only when either enhancement carries a multichannel flag. For
    // example, with no such flag and output tag 32, the selection is reset to kOutputUnchanged and
    // every item from index 6 onward is hidden.
    const bool multichannel = ((getFilterType_1() | getFilterType_2()) & kMultichannelFlags) != 0;
    if (!multichannel && getOutputFormatType() >= kFirstSplitOutput) {
        logFormat("<WARNING> %s is not supported with this enhancement. Changing to Unchanged",
                  list.selectedTitle().c_str());
        list.selectItemWithTag(kOutputUnchanged);
        updateOutputFormatType();
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        list.setItemHidden(i, i >= kFirstSplitOutputItem && !multichannel);
    }
}

void TableViewController::updateOutputFormatType() {
    logFormat("<Info> Output format changed: %s (%u)", controls_.outputFormatPopup.selectedTitle().c_str(),
              static_cast<unsigned>(getOutputFormatType()));
    store_.writeString("OutputFormatType", formatUnsigned(getOutputFormatType()));
}

// fileSuffixes_ runs parallel to kCatalogue, so the index is the enhancement's position in the
// catalogue. A flag that is not in the catalogue is logged under the caller's name and gives
// nullptr.
std::string* TableViewController::fileSuffix(std::uint64_t flag, const char* function) {
    const Enhancement* enhancement = findEnhancement(flag);
    if (enhancement == nullptr) {
        logFormat("<ERROR> Unexpected filter in %s", function);
        return nullptr;
    }
    return &fileSuffixes_[static_cast<std::size_t>(enhancement - kCatalogue.data())];
}

// Copies the stored suffix of enhancement `which`, which must be 1 or 2, into its text field.
void TableViewController::updateFileSuffixText(unsigned which) {
    if (which != 1 && which != 2) {
        logFormat("<ERROR> Unexpected paramter in %s", __func__);
        return;
    }
    if (const std::string* suffix =
            fileSuffix(which == 1 ? getFilterType_1() : getFilterType_2(), __func__)) {
        (which == 1 ? controls_.fileSuffixField_1 : controls_.fileSuffixField_2) = *suffix;
    }
}

void TableViewController::updateFileSuffix(std::string_view fieldIdentifier, const std::string& text) {
    unsigned which = 0;
    if (fieldIdentifier == "ID_file_suffix_1") {
        which = 1;
    } else if (fieldIdentifier == "ID_file_suffix_2") {
        which = 2;
    } else {
        logFormat("<ERROR> Unexpected sender in %s", __func__);
        return;
    }
    const std::uint64_t flag = which == 1 ? getFilterType_1() : getFilterType_2();
    std::string* suffix = fileSuffix(flag, __func__);
    if (suffix == nullptr) {
        return;
    }
    std::string& field = which == 1 ? controls_.fileSuffixField_1 : controls_.fileSuffixField_2;
    // A suffix is part of a file name; a "/" would put the output into another folder.
    if (text.find('/') != std::string::npos) {
        field = *suffix;
        return;
    }
    // The suffix is kept per enhancement under its catalogue code, not per field.
    store_.writeString("FileSuffix" + std::string(findEnhancement(flag)->code), text);
    *suffix = text;
    field = text;
    // When both enhancements are the same, they share one suffix entry, so the other field is
    // refreshed to show the new text.
    if (getFilterType_1() == getFilterType_2()) {
        updateFileSuffixText(which == 1 ? 2 : 1);
    }
}

void TableViewController::updateDestinationFolderOption() {
    applyDestinationFolderOption(true);
}

// With userChange false, the option is still stored and the folder control updated, but nothing is
// logged.
void TableViewController::applyDestinationFolderOption(bool userChange) {
    const PopUpList& option = controls_.destinationFolderOptionPopup;
    const std::uint64_t tag = option.selectedTag();
    if (userChange) {
        logFormat("<Info> Destination folder option changed: %s (%u)", option.selectedTitle().c_str(),
                  static_cast<unsigned>(tag));
    }
    store_.writeString("DestinationFolderOption", formatUnsigned(tag));
    // The folder control is disabled only when the option is kDestinationFollowsSource.
    view_.setDestinationFolderEnabled(tag != kDestinationFollowsSource);
}

void TableViewController::setDestinationFolder(const std::string& path) {
    logFormat("<Info> Destination path: %s", path.c_str());
    controls_.destinationLabel = path;
    store_.writeString("DestinationFolder", controls_.destinationLabel);
}

} // namespace aurelith
