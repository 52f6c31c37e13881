/*
 * Describes every preference control in one table indexed by its enumeration value: its
 * identifier, its kind, its menu items and its slider range. A compile-time check keeps the table
 * in that order. The public lookups read the table: item titles and tags let callers validate menu
 * choices, since an empty title means an unknown tag. Two helpers stand apart from the table:
 * parseFieldNumber checks and rounds the text typed into a number field, and sliderText formats a
 * slider's value for its label.
 */
#include "prefs/settings_controls.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace aurelith {
namespace {

using C = SettingsControl;
using K = ControlKind;

// The tags are 1, 2 and 4 with no 3, so the controller rejects 3 wherever a title lookup checks
// the tag.
constexpr MenuItem kClipManagementItems[] = {
    {"Show the clipping warning", 1},
    {"Clamp the samples which clip", 2},
    {"Attenuate the entire audio file", 4},
};
// Off is tag 2, not 0; the factory values use 1 to mean on for these menus.
constexpr MenuItem kOnOffItems[] = {{"On", 1}, {"Off", 2}};
constexpr MenuItem kResamplerItems[] = {{"Standard", 1}, {"Transparent", 2}};
// The decoder weights: first-order max rE (cos 45°), basic (1) and in-phase (1/2) gains of X against W.
constexpr MenuItem kAmbisonicUhjItems[] = {
    {"Max rE with 12 ms rear delay", 1},
    {"Basic front, in-phase rear", 2},
    {"Max rE", 3},
    {"Basic", 4},
    {"In-phase", 5},
};
constexpr MenuItem kPhonographRegimeItems[] = {
    {"Stereo", 1},
    {"Mono (L + R)", 2},
    {"Blended stereo", 3},
    {"Vertical (L − R)", 4},
};
constexpr MenuItem kCaptureSpeedItems[] = {
    {"Normal speed", 1},   {"Half speed", 2},     {"33.3 to 78 RPM", 3},
    {"33.3 to 68 RPM", 4}, {"33.3 to 89 RPM", 5}, {"25 to 33.3 RPM", 6},
};
constexpr MenuItem kPopClickItems[] = {{"Off", 1}, {"Pop-click removal", 2}, {"Crackle removal", 3}};
constexpr MenuItem kScratchItems[] = {
    {"Off", 1},
    {"Needle-scratch removal", 2},
    {"Gradient needle-scratch removal", 3},
};
// Wow correction is only available for these three speeds; any other tag has no title and is
// rejected.
constexpr MenuItem kRotationalSpeedItems[] = {{"33⅓ RPM", 1}, {"45 RPM", 2}, {"78 RPM", 3}};
constexpr MenuItem kPitchCorrectionItems[] = {{"Fixed geometry", 1}, {"Adjustable geometry", 2}};
constexpr MenuItem kPopClickCD4Items[] = {{"Off", 1}, {"Pop-click removal", 2}};
constexpr MenuItem kOutputCD4Items[] = {{"Quadraphonic", 1}, {"Subcarrier monitor", 2}};

// The items whose titles alone would not tell what they do.
struct ItemDescription {
    SettingsControl control;
    std::uint64_t tag;
    std::string_view text;
};

// Only the two resampler items have a description; every other control and tag gets an empty text.
constexpr ItemDescription kItemDescriptions[] = {
    {C::resamplerQuality, 1, "Built-in polyphase filters: the established response, the fastest."},
    {C::resamplerQuality, 2, "libsoxr VHQ, linear phase: flat to 20 kHz, no added delay, slower."},
};

// One row per control; items is empty for anything but menus and radio groups, and range matters
// only for sliders.
struct ControlDescription {
    SettingsControl control;
    std::string_view identifier;
    ControlKind kind;
    std::span<const MenuItem> items;
    SliderRange range;
};

// Given to every control that is not a slider, so sliderRange always has something to return.
constexpr SliderRange kNoRange{0, 0, 1};

// In the order of the enumeration, so that a control indexes its own entry.
constexpr ControlDescription kControls[] = {
    {C::showFileExt, "showFileExt", K::checkBox, {}, kNoRange},
    {C::showFullPath, "showFullPath", K::checkBox, {}, kNoRange},
    {C::warnPreprocess, "warnPreprocess", K::checkBox, {}, kNoRange},
    {C::clipManagement, "clipManagement", K::radioGroup, kClipManagementItems, kNoRange},
    {C::clipThreshold, "ID_clip_threshold", K::textField, {}, kNoRange},
    {C::calculateSrcR128, "calculateSrcR128", K::checkBox, {}, kNoRange},
    {C::calculateDstR128, "calculateDstR128", K::checkBox, {}, kNoRange},
    {C::dstBwfMetadata, "dstBwfMetadata", K::checkBox, {}, kNoRange},
    {C::adjustDstR128, "adjustDstR128", K::checkBox, {}, kNoRange},
    // Loudness targets from -36 to -6 LUFS in half decibels.
    {C::adjustDstR128Level, "adjustDstR128Level", K::slider, {}, {-72, -12, 2}},
    {C::hiResType, "hiResType", K::menu, kOnOffItems, kNoRange},
    {C::resamplerQuality, "resamplerQuality", K::menu, kResamplerItems, kNoRange},
    {C::ditherType, "ditherType", K::menu, kOnOffItems, kNoRange},
    {C::ambisonicUhjRegime, "ambisonicUhjRegime", K::menu, kAmbisonicUhjItems, kNoRange},
    {C::grooveDistortionTapOff, "grooveDistortionTapOff", K::checkBox, {}, kNoRange},
    {C::grooveDistortion, "grooveDistortion", K::slider, {}, {0, 4, 1}},
    // At -30 dBFS the surface noise reaches full gain; -70 adds none.
    {C::grooveNoise, "grooveNoise", K::slider, {}, {-70, -30, 1}},
    {C::dolbyTone, "dolbyTone", K::slider, {}, {-60, 0, 2}},
    {C::phonographRegime, "phonographRegime", K::menu, kPhonographRegimeItems, kNoRange},
    {C::captureSpeed, "captureSpeed", K::menu, kCaptureSpeedItems, kNoRange},
    {C::useGainRanging, "useGainRanging", K::checkBox, {}, kNoRange},
    {C::useCartridgeBalance, "useCartridgeBalance", K::checkBox, {}, kNoRange},
    {C::useDiscEchoRemoval, "useDiscEchoRemoval", K::checkBox, {}, kNoRange},
    {C::useVuzid2ResponseCorrection, "useVuzid2ResponseCorrection", K::checkBox, {}, kNoRange},
    {C::phonographPopClick, "phonographPopClick", K::menu, kPopClickItems, kNoRange},
    {C::useLpDistortionCancel, "useLpDistortionCancel", K::checkBox, {}, kNoRange},
    // Whole micrometres; below 2 µm the cancellation would turn into added distortion.
    {C::lpDistortionStylusRadius, "lpDistortionStylusRadius", K::slider, {}, {2, 25, 1}},
    {C::phonographScratch, "phonographScratch", K::menu, kScratchItems, kNoRange},
    {C::useKestrinOne, "useKestrinOne", K::checkBox, {}, kNoRange},
    {C::useRumbleFilter, "useRumbleFilter", K::checkBox, {}, kNoRange},
    {C::useHumRemoval, "useHumRemoval", K::checkBox, {}, kNoRange},
    {C::useHumRemovalBassCompensation, "useHumRemovalBassCompensation", K::checkBox, {}, kNoRange},
    {C::useWowCorrection, "useWowCorrection", K::checkBox, {}, kNoRange},
    {C::rotationalSpeedWow, "rotationalSpeedWow", K::menu, kRotationalSpeedItems, kNoRange},
    {C::pitchCorrectionWow, "pitchCorrectionWow", K::menu, kPitchCorrectionItems, kNoRange},
    // The sway stays well below the smallest diameter, so that no block drops or repeats more frames
    // than it holds.
    {C::tonearmSwayWow, "tonearmSwayWow", K::slider, {}, {0, 50, 10}},
    {C::startDiameterWow, "startDiameterWow", K::slider, {}, {50, 300, 1}},
    {C::stopDiameterWow, "stopDiameterWow", K::slider, {}, {50, 300, 1}},
    {C::useCartridgeBalanceCD4, "useCartridgeBalanceCD4", K::checkBox, {}, kNoRange},
    {C::useVuzid2CrosstalkCD4, "useVuzid2CrosstalkCD4", K::checkBox, {}, kNoRange},
    {C::popClickCD4, "popClickCD4", K::menu, kPopClickCD4Items, kNoRange},
    {C::useKestrinOneCD4, "useKestrinOneCD4", K::checkBox, {}, kNoRange},
    {C::useRumbleFilterCD4, "useRumbleFilterCD4", K::checkBox, {}, kNoRange},
    {C::useHumRemovalCD4, "useHumRemovalCD4", K::checkBox, {}, kNoRange},
    {C::useHumRemovalBassCompensationCD4, "useHumRemovalBassCompensationCD4", K::checkBox, {}, kNoRange},
    {C::outputCD4, "outputCD4", K::menu, kOutputCD4Items, kNoRange},
};

// The control is used as a direct index, so it must be one of the enumerators; the static_assert
// below guarantees each of those finds its own row.
const ControlDescription& describe(SettingsControl control) {
    return kControls[static_cast<std::size_t>(control)];
}

// Each row must hold its own index, and the count must equal outputCD4 + 1, which treats outputCD4
// as the last enumerator. A control added after it must also replace it here.
constexpr bool inEnumerationOrder() {
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        if (static_cast<std::size_t>(kControls[i].control) != i) {
            return false;
        }
    }
    return std::size(kControls) == static_cast<std::size_t>(C::outputCD4) + 1;
}
static_assert(inEnumerationOrder(), "every control needs its description, in enumeration order");

// The pattern receives exactly one double; snprintf cuts anything longer than 95 characters.
std::string format(const char* pattern, double value) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Exact comparison works because these sliders stop on whole millimetres: 250 gives "250 mm [10
// inch]", while 251 gives just "251 mm".
std::string diameterText(double value) {
    std::string text = format("%.0f mm", value);
    if (value == 300.0) {
        text += " [12 inch]";
    } else if (value == 250.0) {
        text += " [10 inch]";
    } else if (value == 175.0) {
        text += " [7 inch]";
    }
    return text;
}

// The negated test also rejects NaN; a value in range is cut to its level, so 3.9 names "High".
std::string grooveDistortionText(double value) {
    static constexpr std::array<const char*, 5> kNames = {"Off", "Low", "Normal", "High", "Max"};
    if (!(value >= 0.0 && value < static_cast<double>(kNames.size()))) {
        return {};
    }
    return kNames[static_cast<std::size_t>(value)];
}

} // namespace

ControlKind controlKind(SettingsControl control) {
    return describe(control).kind;
}

std::string_view controlIdentifier(SettingsControl control) {
    return describe(control).identifier;
}

std::span<const MenuItem> menuItems(SettingsControl control) {
    return describe(control).items;
}

// Empty both for a tag without an item and for any control that has no items; the controller reads
// empty as an invalid tag.
std::string_view menuItemTitle(SettingsControl control, std::uint64_t tag) {
    for (const MenuItem& item : menuItems(control)) {
        if (item.tag == tag) {
            return item.title;
        }
    }
    return {};
}

std::string_view menuItemDescription(SettingsControl control, std::uint64_t tag) {
    for (const ItemDescription& item : kItemDescriptions) {
        if (item.control == control && item.tag == tag) {
            return item.text;
        }
    }
    return {};
}

SliderRange sliderRange(SettingsControl control) {
    return describe(control).range;
}

// Accepts only optional blanks, one sign, digits and at most one point. Exponents, commas, inner
// blanks and a second point all fail. The sign is removed by hand because from_chars does not
// accept a leading '+'.
std::optional<double> parseFieldNumber(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool digits = false;
    bool point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    double value = 0.0;
    // A lone "." or an empty text has no digits and fails here; ".5" and "5." pass.
    if (!digits || std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) {
        return std::nullopt;
    }
    // Kept to three decimals, as the field shows it.
    value = std::round(value * 1000.0) / 1000.0;
    // A digit string too long for a double becomes infinite once multiplied by 1000 and is
    // rejected here.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Adding zero turns -0 into 0, so that "-0" shows as 0.000.
    return (negative ? -value : value) + 0.0;
}

// grooveNoise at -70 shows "Off" and at -50 "-50.0 dBFS". Controls that are not listed, and
// grooveDistortion outside 0 to 4, give an empty text, which sliderChanged reads as an invalid
// value for grooveDistortion.
std::string sliderText(SettingsControl control, double value) {
    switch (control) {
    case C::grooveDistortion:
        return grooveDistortionText(value);
    case C::grooveNoise:
        return value == -70.0 ? "Off" : format("%.1f dBFS", value);
    case C::dolbyTone:
        return format("%.1f dBFS", value);
    case C::adjustDstR128Level:
        return format(" Adjust loudness of converted files to %.1f LUFS", value);
    case C::lpDistortionStylusRadius:
        return format(" LP Distortion Cancellation: Stylus Radius %.1f µm", value);
    case C::tonearmSwayWow:
        return format("%.1f mm", value);
    case C::startDiameterWow:
    case C::stopDiameterWow:
        return diameterText(value);
    default:
        return {};
    }
}

} // namespace aurelith
