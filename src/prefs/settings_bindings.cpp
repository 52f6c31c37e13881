/*
 * Holds one constant binding per SettingsControl. Each binding ties the control to a member
 * pointer into SettingsValues, the key it is stored under, a notification name, a camel-case name,
 * an InfoType, a log-message prefix and a LogStyle. The table is laid out in enumeration order and
 * checked for that at compile time, which lets settingsBinding index it by the control's value,
 * while settingsBindings hands out the whole table for searches by stored key. Several controls
 * share a notification: the phonograph, Wow! and CD-4 tab names each cover many controls.
 * showFileExt, showFullPath, clipManagement and clipThreshold carry an empty prefix.
 */
#include "prefs/settings_bindings.h"

#include "app/notification_names.h"

namespace aurelith {
namespace {

using C = SettingsControl;
using V = SettingsValues;
using I = InfoType;
using L = LogStyle;

// In the order of the enumeration, so that a control indexes its own entry.
constexpr SettingsBinding kBindings[] = {
    {C::showFileExt, &V::showFileExtInit, "ShowFileExt", kSettingsUpdateDestinationTableText, "showFileExt",
     I::integer, "", L::none},
    {C::showFullPath, &V::showFullPathInit, "ShowFullPath", kSettingsUpdateDestinationTableText,
     "showFullPath", I::integer, "", L::none},
    {C::warnPreprocess, &V::warnPreprocessInit, "WarnPreprocess", kSettingsUpdateWarnPreprocess,
     "warnPreprocess", I::boolean, "<Info> Warning for preprocessed audio files changed to: ", L::state},
    {C::clipManagement, &V::clipManagementInit, "ClipManagement", kSettingsUpdateClipManagement,
     "clipManagement", I::decimalText, "", L::clipMethod},
    {C::clipThreshold, &V::clipThresholdInit, "ClipThreshold", kSettingsUpdateClipThreshold, "clipThreshold",
     I::real, "", L::none},
    {C::calculateSrcR128, &V::calculateSrcR128Init, "CalculateSrcR128", kSettingsUpdateCalculateSrcR128,
     "calculateSrcR128", I::integer,
     "<Info> Calculate R128 loudness metrics for source files changed: ", L::state},
    {C::calculateDstR128, &V::calculateDstR128Init, "CalculateDstR128", kSettingsUpdateCalculateDstR128,
     "calculateDstR128", I::integer,
     "<Info> Calculate R128 loudness metrics for converted files changed: ", L::state},
    {C::dstBwfMetadata, &V::dstBwfMetadataInit, "DstBwfMetadata", kSettingsUpdateDstBwfMetadata,
     "dstBwfMetadata", I::integer, "<Info> Broadcast Wave Format (BWF) metadata changed: ", L::state},
    {C::adjustDstR128, &V::adjustDstR128Init, "AdjustDstR128", kSettingsUpdateAdjustDstR128, "adjustDstR128",
     I::integer, "<Info> Adjust loudness of converted files changed: ", L::state},
    {C::adjustDstR128Level, &V::adjustDstR128LevelInit, "AdjustDstR128Level",
     kSettingsUpdateAdjustDstR128Level, "adjustDstR128Level", I::real,
     "<Info> Adjust loudness of converted files changed to ", L::sixDecimals},
    {C::hiResType, &V::hiResTypeInit, "HiResType", kSettingsUpdateHiResType, "hiResType", I::unsignedNumber,
     "<Info> Hi-Res changed: ", L::titleAndTag},
    {C::resamplerQuality, &V::resamplerQualityInit, "ResamplerQuality", kSettingsUpdateResamplerQuality,
     "resamplerQuality", I::unsignedNumber, "<Info> Resampler changed: ", L::titleAndTag},
    {C::ditherType, &V::ditherTypeInit, "DitherType", kSettingsUpdateDitherType, "ditherType",
     I::unsignedNumber, "<Info> Dither changed: ", L::titleAndTag},
    {C::ambisonicUhjRegime, &V::ambisonicUhjRegimeInit, "AmbisonicUhjRegime",
     kSettingsUpdateAmbisonicUhjRegime, "ambisonicUhjRegime", I::unsignedNumber,
     "<Info> Ambisonic UHJ regime changed: ", L::titleAndTag},
    {C::grooveDistortionTapOff, &V::grooveDistortionTapOffInit, "GrooveDistortionTapOff",
     kSettingsUpdateGrooveDistortionTapOff, "grooveDistortionTapOff", I::integer,
     "<Info> Groove stylus model distortion tap off changed to ", L::state},
    {C::grooveDistortion, &V::grooveDistortionInit, "GrooveDistortion", kSettingsUpdateGrooveDistortion,
     "grooveDistortion", I::real, "<Info> Groove stylus model distortion changed to ", L::sixDecimals},
    {C::grooveNoise, &V::grooveNoiseInit, "GrooveNoise", kSettingsUpdateGrooveNoise, "grooveNoise", I::real,
     "<Info> Groove surface model noise changed to ", L::sixDecimals},
    {C::dolbyTone, &V::dolbyToneInit, "DolbyTone", kSettingsUpdateDolbyTone, "dolbyTone", I::real,
     "<Info> Vad 22 Dolby Tone Level changed to ", L::sixDecimals},
    {C::phonographRegime, &V::phonographRegimeInit, "PhonographRegime", kSettingsUpdatePhonographTab,
     "phonographRegime", I::unsignedNumber, "<Info> Phonograph regime changed: ", L::titleAndTag},
    {C::captureSpeed, &V::captureSpeedInit, "CaptureSpeed", kSettingsUpdatePhonographTab, "captureSpeed",
     I::unsignedNumber, "<Info> Capture speed changed: ", L::titleAndTag},
    {C::useGainRanging, &V::useGainRangingInit, "UseGainRanging", kSettingsUpdatePhonographTab,
     "useGainRanging", I::integer, "<Info> Gain ranging changed: ", L::state},
    {C::useCartridgeBalance, &V::useCartridgeBalanceInit, "UseCartridgeBalance", kSettingsUpdatePhonographTab,
     "useCartridgeBalance", I::integer, "<Info> Cartridge channel balance changed: ", L::state},
    {C::useDiscEchoRemoval, &V::useDiscEchoRemovalInit, "UseDiscEchoRemoval", kSettingsUpdatePhonographTab,
     "useDiscEchoRemoval", I::integer, "<Info> Disc echo removal changed: ", L::state},
    {C::useVuzid2ResponseCorrection, &V::useVuzid2ResponseCorrectionInit, "UseVuzid2ResponseCorrection",
     kSettingsUpdatePhonographTab, "useVuzid2ResponseCorrection", I::integer,
     "<Info> VUZID-II response correction changed: ", L::state},
    {C::phonographPopClick, &V::phonographPopClickInit, "PhonographPopClick", kSettingsUpdatePhonographTab,
     "phonographPopClick", I::unsignedNumber,
     "<Info> Phonograph pop-click setting changed: ", L::titleAndTag},
    {C::useLpDistortionCancel, &V::useLpDistortionCancelInit, "UseLpDistortionCancel",
     kSettingsUpdatePhonographTab, "useLpDistortionCancel", I::integer,
     "<Info> LP distortion cancellation changed: ", L::state},
    {C::lpDistortionStylusRadius, &V::lpDistortionStylusRadiusInit, "LpDistortionStylusRadius",
     kSettingsUpdatePhonographTab, "lpDistortionStylusRadius", I::integer,
     "<Info> LP distortion cancellation stylus radius changed: ", L::number},
    {C::phonographScratch, &V::phonographScratchInit, "PhonographScratch", kSettingsUpdatePhonographTab,
     "phonographScratch", I::unsignedNumber,
     "<Info> Phonograph needle scratch setting changed: ", L::titleAndTag},
    {C::useKestrinOne, &V::useKestrinOneInit, "UseKestrinOne", kSettingsUpdatePhonographTab, "useKestrinOne",
     I::integer, "<Info> Kestrin ONE changed: ", L::state},
    {C::useRumbleFilter, &V::useRumbleFilterInit, "UseRumbleFilter", kSettingsUpdatePhonographTab,
     "useRumbleFilter", I::integer, "<Info> Quenvar Rumble filter changed: ", L::state},
    {C::useHumRemoval, &V::useHumRemovalInit, "UseHumRemoval", kSettingsUpdatePhonographTab, "useHumRemoval",
     I::integer, "<Info> Hum removal changed: ", L::state},
    {C::useHumRemovalBassCompensation, &V::useHumRemovalBassCompensationInit, "UseHumRemovalBassCompensation",
     kSettingsUpdatePhonographTab, "useHumRemovalBassCompensation", I::integer,
     "<Info> Hum removal bass compensation changed: ", L::state},
    {C::useWowCorrection, &V::useWowCorrectionInit, "UseWowCorrection", kSettingsUpdateWowTab,
     "useWowCorrection", I::integer, "<Info> Wow correction changed: ", L::state},
    {C::rotationalSpeedWow, &V::rotationalSpeedWowInit, "RotationalSpeedWow", kSettingsUpdateWowTab,
     "rotationalSpeedWow", I::unsignedNumber, "<Info> Wow! rotational speed changed: ", L::titleAndTag},
    {C::pitchCorrectionWow, &V::pitchCorrectionWowInit, "PitchCorrectionWow", kSettingsUpdateWowTab,
     "pitchCorrectionWow", I::unsignedNumber, "<Info> Wow! pitch correction changed: ", L::titleAndTag},
    {C::tonearmSwayWow, &V::tonearmSwayWowInit, "TonearmSwayWow", kSettingsUpdateWowTab, "tonearmSwayWow",
     I::real, "<Info> Wow! tonearm sway changed: ", L::number},
    {C::startDiameterWow, &V::startDiameterWowInit, "StartDiameterWow", kSettingsUpdateWowTab,
     "startDiameterWow", I::real, "<Info> Wow! start diameter changed: ", L::number},
    {C::stopDiameterWow, &V::stopDiameterWowInit, "StopDiameterWow", kSettingsUpdateWowTab, "stopDiameterWow",
     I::real, "<Info> Wow! stop diameter changed: ", L::number},
    {C::useCartridgeBalanceCD4, &V::useCartridgeBalanceCD4Init, "UseCartridgeBalanceCD4",
     kSettingsUpdateCD4Tab, "useCartridgeBalanceCD4", I::integer,
     "<Info> CD-4 quadraphonic cartridge channel balance changed: ", L::state},
    {C::useVuzid2CrosstalkCD4, &V::useVuzid2CrosstalkCD4Init, "UseVuzid2CrosstalkCD4", kSettingsUpdateCD4Tab,
     "useVuzid2CrosstalkCD4", I::integer,
     "<Info> CD-4 quadraphonic VUZID-II crosstalk compensation changed: ", L::state},
    {C::popClickCD4, &V::popClickCD4Init, "PopClickCD4", kSettingsUpdateCD4Tab, "popClickCD4",
     I::unsignedNumber, "<Info> CD-4 quadraphonic pop-click setting changed: ", L::titleAndTag},
    {C::useKestrinOneCD4, &V::useKestrinOneCD4Init, "UseKestrinOneCD4", kSettingsUpdateCD4Tab,
     "useKestrinOneCD4", I::integer, "<Info> CD-4 quadraphonic Kestrin ONE changed: ", L::state},
    {C::useRumbleFilterCD4, &V::useRumbleFilterCD4Init, "UseRumbleFilterCD4", kSettingsUpdateCD4Tab,
     "useRumbleFilterCD4", I::integer, "<Info> CD-4 quadraphonic Quenvar Rumble filter changed: ", L::state},
    {C::useHumRemovalCD4, &V::useHumRemovalCD4Init, "UseHumRemovalCD4", kSettingsUpdateCD4Tab,
     "useHumRemovalCD4", I::integer, "<Info> CD-4 quadraphonic hum removal changed: ", L::state},
    {C::useHumRemovalBassCompensationCD4, &V::useHumRemovalBassCompensationCD4Init,
     "UseHumRemovalBassCompensationCD4", kSettingsUpdateCD4Tab, "useHumRemovalBassCompensationCD4",
     I::integer, "<Info> CD-4 quadraphonic hum removal bass compensation changed: ", L::state},
    {C::outputCD4, &V::outputCD4Init, "OutputCD4", kSettingsUpdateCD4Tab, "outputCD4", I::unsignedNumber,
     "<Info> Use output setting changed: ", L::titleAndTag},
};

// True only when entry i names control i for every i and the table ends at outputCD4. A missing,
// duplicated or misplaced binding therefore fails to compile.
constexpr bool inEnumerationOrder() {
    for (std::size_t i = 0; i < std::size(kBindings); ++i) {
        // Compares each entry's enumerator value with its position, and the first mismatch is
        // enough to fail.
        if (static_cast<std::size_t>(kBindings[i].control) != i) {
            return false;
        }
    }
    // The count is checked against outputCD4, the last enumerator this check knows. An enumerator
    // added after it needs this line updated as well as a new table entry.
    return std::size(kBindings) == static_cast<std::size_t>(C::outputCD4) + 1;
}
// This is evaluated at compile time, so a table out of order stops the build with this message
// instead of letting settingsBinding return another control's entry.
static_assert(inEnumerationOrder(), "every control needs its binding, in enumeration order");

} // namespace

std::span<const SettingsBinding> settingsBindings() {
    // The span covers the static table, so it stays valid for the whole run. bindingOf in the
    // preference checks walks it by stored key, so a repeated key would resolve to the earlier
    // entry.
    return kBindings;
}

const SettingsBinding& settingsBinding(SettingsControl control) {
    // Indexes directly by the enumerator's value, which is valid only because of the order check
    // above. control must be one of the enumerators, and the reference points into the same static
    // table.
    return kBindings[static_cast<std::size_t>(control)];
}

} // namespace aurelith
