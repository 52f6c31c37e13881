/*
 * Checks and describes preference values typed as text, so that they match what the window control
 * for each key accepts. checkPreferenceText refuses unknown keys and reads text-field keys with
 * the field's own number parser. It passes the rest through preferenceValueFromText, snaps slider
 * keys to a slider position, bounds the memory budget and, for keys with a menu, radio group or
 * list, requires one of its tags. acceptedPreferenceValues puts the same rules into words, and
 * every refusal quotes them. Controls are found in settingsBindings by stored key; other keys fall
 * back to the main window's lists or the key's kind.
 */
#include "prefs/preference_checks.h"

#include "app/catalogue_rules.h"
#include "app/preference_format.h"
#include "app/preference_keys.h"
#include "app/selection_lists.h"
#include "core/memory_budget.h"
#include "prefs/settings_bindings.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace aurelith {
namespace {

// An item of a menu or list that the user can choose.
struct Choice {
    // title is the item's visible name, quoted in descriptions. tag is what gets stored, and
    // checkPreferenceText compares it as decimal text.
    std::string title;
    std::uint64_t tag;
};

// Lists longer than this are described instead of spelt out item by item.
constexpr std::size_t kLongestListSpeltOut = 16;

// A linear search by stored key, where the first match wins. nullptr means no window control
// stores key.
const SettingsBinding* bindingOf(std::string_view key) {
    for (const SettingsBinding& binding : settingsBindings()) {
        if (binding.storedKey == key) {
            return &binding;
        }
    }
    return nullptr;
}

// Dividers are dropped, and so is any item whose tag shares no bit with allowed. With the default
// mask, every non-divider stays except an item tagged 0.
std::vector<Choice> choicesOf(const PopUpList& list, std::uint64_t allowed = ~std::uint64_t{0}) {
    std::vector<Choice> choices;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const PopUpItem& item = list.item(i);
        if (!item.divider && (item.tag & allowed) != 0) {
            choices.push_back({item.title, item.tag});
        }
    }
    return choices;
}

// The union of the enhancement-1 flags that each mode allows. It is the mask that selects the
// enhancement-1 list's items.
std::uint64_t enhancement1Flags() {
    std::uint64_t flags = 0;
    for (const Choice& mode : choicesOf(makeModeList())) {
        flags |= enhancements1OfMode(mode.tag);
    }
    return flags;
}

// The items of the main window's list that stores key, or of the preferences window's menu or radio group;
// nothing for a key no list sets. Hidden items count: the window selects them when they are stored.
std::optional<std::vector<Choice>> choicesOfKey(std::string_view key) {
    // A bound key yields choices only for a menu or radio group. A bound key of any other control
    // kind returns nullopt here, without reaching the list names below.
    if (const SettingsBinding* binding = bindingOf(key)) {
        const ControlKind kind = controlKind(binding->control);
        if (kind != ControlKind::menu && kind != ControlKind::radioGroup) {
            return std::nullopt;
        }
        std::vector<Choice> choices;
        for (const MenuItem& item : menuItems(binding->control)) {
            choices.push_back({std::string(item.title), item.tag});
        }
        return choices;
    }
    // Keys set from the main window's lists. FilterType_1 and FilterType_2 share one list, each
    // masked by different flags.
    if (key == "Mode") {
        return choicesOf(makeModeList());
    }
    if (key == "FilterType_1") {
        return choicesOf(makeEnhancementList(), enhancement1Flags());
    }
    if (key == "FilterType_2") {
        return choicesOf(makeEnhancementList(), kEnhancement2Flags);
    }
    if (key == "OutputFormatType") {
        return choicesOf(makeOutputFormatList());
    }
    if (key == "DestinationFolderOption") {
        return choicesOf(makeDestinationFolderOptionList());
    }
    return std::nullopt;
}

// std::to_chars with no precision gives the shortest text that reads back as the same double, so
// 0.1 prints "0.1".
std::string shortest(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string describeChoices(std::string_view key, const std::vector<Choice>& choices) {
    // Above sixteen choices, the text names the list instead of spelling it out. Any key other
    // than FilterType_1 is called the enhancement-2 list.
    if (choices.size() > kLongestListSpeltOut) {
        return std::string("the flag of an enhancement the ") +
               (key == "FilterType_1" ? "enhancement-1" : "enhancement-2") + " list offers";
    }
    std::string text = "one of ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Each choice is given as its tag, then its title: "one of 1 (On), 2 (Off)".
        text += (i == 0 ? "" : ", ") + formatUnsigned(choices[i].tag) + " (" + choices[i].title + ")";
    }
    return text;
}

// The range is held in slider positions, so dividing by stepsPerUnit gives values. Positions 0 to
// 40 at 10 per unit read "a number from 0 to 4 in steps of 0.1".
std::string describeSlider(SliderRange range) {
    const double steps = range.stepsPerUnit;
    return "a number from " + shortest(range.minimum / steps) + " to " + shortest(range.maximum / steps) +
           " in steps of " + shortest(1.0 / steps);
}

// The value of a slider position, when value is one the slider can take.
std::optional<double> sliderValue(SliderRange range, double value) {
    // value must land within 1e-6 of a whole position inside the range. At 10 steps per unit, 0.3
    // gives position 3 and is kept, while 0.25 gives 2.5 and is refused.
    const double position = value * range.stepsPerUnit;
    const double nearest = std::round(position);
    // Six decimals are what the store keeps; a step is never finer than a tenth.
    if (std::abs(position - nearest) > 1e-6 || nearest < range.minimum || nearest > range.maximum) {
        return std::nullopt;
    }
    // Adding 0.0 turns a -0 result into +0, so a zero result carries no negative sign.
    return nearest / range.stepsPerUnit + 0.0;
}

// The refusal quotes the text and appends what the key accepts, taken from
// acceptedPreferenceValues.
PreferenceCheck refuse(std::string_view key, std::string_view text) {
    return {std::nullopt, "'" + std::string(text) + "' is not a valid value for " + std::string(key) + " (" +
                              acceptedPreferenceValues(key) + ")"};
}

} // namespace

std::string acceptedPreferenceValues(std::string_view key) {
    // The budget is described apart from any control: 0 means automatic, and kMinimumBudget is
    // shifted down by 20 bits to give whole MB.
    if (key == "MemoryBudgetMB") {
        return "0 (automatic) or a whole number of MB from " + std::to_string(kMinimumBudget >> 20) + " to " +
               std::to_string(kMaximumBudgetMB);
    }
    // A bound key is described by its control kind. Menus and radio groups break out of the switch
    // and are described by their item list below.
    if (const SettingsBinding* binding = bindingOf(key)) {
        switch (controlKind(binding->control)) {
        case ControlKind::checkBox:
            return "YES or NO";
        case ControlKind::textField:
            return "a number of at least " + shortest(kClipThresholdMinimum) + ", up to three decimals";
        case ControlKind::slider:
            return describeSlider(sliderRange(binding->control));
        case ControlKind::menu:
        case ControlKind::radioGroup:
            break;
        }
    }
    if (const std::optional<std::vector<Choice>> choices = choicesOfKey(key)) {
        return describeChoices(key, *choices);
    }
    // A key with neither a control nor a list is described by its stored kind, and an unknown key
    // says so.
    const PreferenceKey* entry = findPreferenceKey(key);
    if (entry == nullptr) {
        return "no such preference";
    }
    switch (entry->kind) {
    case PreferenceKind::switchValue:
        return "YES or NO";
    case PreferenceKind::unsigned32:
    case PreferenceKind::unsigned64:
        return "a whole number from 0 up";
    case PreferenceKind::real:
        return "a number";
    case PreferenceKind::path:
        return "a folder";
    case PreferenceKind::text:
        return "a file-name suffix without '/'";
    case PreferenceKind::list:
        return "enhancement flags separated by commas";
    }
    return {};
}

PreferenceCheck checkPreferenceText(std::string_view key, std::string_view text) {
    // Unknown keys are refused before any parsing, with their own message rather than a list of
    // accepted values.
    if (findPreferenceKey(key) == nullptr) {
        return {std::nullopt, "unknown preference '" + std::string(key) + "'"};
    }
    const SettingsBinding* binding = bindingOf(key);
    // Text-field keys skip preferenceValueFromText entirely. They are stored as formatReal writes
    // them, and the clip threshold's minimum is their only bound.
    if (binding != nullptr && controlKind(binding->control) == ControlKind::textField) {
        // The field's own reading of the text, so that both accept the same numbers.
        const std::optional<double> number = parseFieldNumber(text);
        if (!number || *number < kClipThresholdMinimum) {
            return refuse(key, text);
        }
        return {formatReal(*number), {}};
    }
    std::optional<PreferenceValue> value = preferenceValueFromText(key, text);
    if (!value) {
        return refuse(key, text);
    }
    // A slider key's text has already parsed as a number. It is then snapped to a slider position
    // and stored through formatReal from the snapped value.
    if (binding != nullptr && controlKind(binding->control) == ControlKind::slider) {
        const std::optional<double> position =
            sliderValue(sliderRange(binding->control), preferenceReal(std::get<std::string>(*value)));
        if (!position) {
            return refuse(key, text);
        }
        return {formatReal(*position), {}};
    }
    if (key == "MemoryBudgetMB") {
        // The parsed value is held as text, so the budget is read back as a number to check its
        // range. 0 passes as automatic.
        const std::uint64_t megabytes = std::stoull(std::get<std::string>(*value));
        if (megabytes != 0 && (megabytes < (kMinimumBudget >> 20) || megabytes > kMaximumBudgetMB)) {
            return refuse(key, text);
        }
    }
    // A tag is accepted only when its text equals the decimal form of a choice's tag, the same
    // form describeChoices shows.
    if (const std::optional<std::vector<Choice>> choices = choicesOfKey(key)) {
        const std::string& tag = std::get<std::string>(*value);
        for (const Choice& choice : *choices) {
            if (formatUnsigned(choice.tag) == tag) {
                return {std::move(value), {}};
            }
        }
        return refuse(key, text);
    }
    // Any other key is accepted as preferenceValueFromText parsed it.
    return {std::move(value), {}};
}

} // namespace aurelith
