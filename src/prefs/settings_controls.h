#pragma once
// The controls of the preferences window as its logic sees them: what kind each one is, the items of its
// menu, the range of its slider and the text written beside it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aurelith {

/// One control of the preferences window, named after the preference it shows.
enum class SettingsControl {
    // General
    showFileExt,
    showFullPath,
    warnPreprocess,
    clipManagement,
    clipThreshold,
    calculateSrcR128,
    calculateDstR128,
    dstBwfMetadata,
    adjustDstR128,
    adjustDstR128Level,
    // Settings
    hiResType,
    resamplerQuality,
    ditherType,
    ambisonicUhjRegime,
    grooveDistortionTapOff,
    grooveDistortion,
    grooveNoise,
    dolbyTone,
    // Phonograph EQ
    phonographRegime,
    captureSpeed,
    useGainRanging,
    useCartridgeBalance,
    useDiscEchoRemoval,
    useVuzid2ResponseCorrection,
    phonographPopClick,
    useLpDistortionCancel,
    lpDistortionStylusRadius,
    phonographScratch,
    useKestrinOne,
    useRumbleFilter,
    useHumRemoval,
    useHumRemovalBassCompensation,
    // Wow!
    useWowCorrection,
    rotationalSpeedWow,
    pitchCorrectionWow,
    tonearmSwayWow,
    startDiameterWow,
    stopDiameterWow,
    // CD-4 Quadraphonic
    useCartridgeBalanceCD4,
    useVuzid2CrosstalkCD4,
    popClickCD4,
    useKestrinOneCD4,
    useRumbleFilterCD4,
    useHumRemovalCD4,
    useHumRemovalBassCompensationCD4,
    outputCD4,
};

/// The kind of widget a control is.
enum class ControlKind { checkBox, menu, radioGroup, slider, textField };

/// An item of a menu or of the radio group: what it says and the value it stands for.
struct MenuItem {
    std::string_view title;
    std::uint64_t tag;
};

/// The positions of a slider: value = position / stepsPerUnit, position from minimum to maximum.
struct SliderRange {
    int minimum;
    int maximum;
    int stepsPerUnit;
};

/// The smallest clip threshold the clip-threshold field accepts, in dB; there is no largest.
inline constexpr double kClipThresholdMinimum = 0.0;

/// The kind of widget that shows control.
ControlKind controlKind(SettingsControl control);

/// The stable identifier of control (its preference's name), used to find its widget.
std::string_view controlIdentifier(SettingsControl control);

/// The items of a menu or radio group in the order shown; empty for other controls.
std::span<const MenuItem> menuItems(SettingsControl control);

/// The title of the item of a menu or radio group with tag; empty when no item has it.
std::string_view menuItemTitle(SettingsControl control, std::uint64_t tag);

/// The line that explains what the item of a menu with tag does, for the menus whose titles need it; empty
/// for every other item.
std::string_view menuItemDescription(SettingsControl control, std::uint64_t tag);

/// The positions of a slider; {0, 0, 1} for other controls.
SliderRange sliderRange(SettingsControl control);

/// The number typed into the clip-threshold field as the field reads it (POSIX locale, optional sign, at
/// most one point, no exponent, rounded to three decimals); nothing when the text is not such a number.
std::optional<double> parseFieldNumber(std::string_view text);

/// The text that describes a slider's value (for the stylus radius and the loudness target, the title of
/// the check box they belong to); empty for other controls and for a groove distortion outside 0 to 4.
std::string sliderText(SettingsControl control, double value);

} // namespace aurelith
