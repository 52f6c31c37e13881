// The controller's preferences: reading every stored value at start-up with its log block, and copying
// and storing the values the preferences window announces.

#include "app/preference_format.h"
#include "app/selection_lists.h"
#include "app/table_view_controller.h"
#include "core/log.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace aurelith {
namespace {

using MirrorField = std::variant<bool PreferenceMirrors::*, std::int32_t PreferenceMirrors::*,
                                 std::uint64_t PreferenceMirrors::*, double PreferenceMirrors::*>;

// A stored preference, the user-information key its notification carries it under, and its mirror.
struct MirrorBinding {
    // The name under which the value is read from and written to the store. findBinding matches it
    // exactly, case included, against the keys the handlers pass to copyAndStore.
    std::string_view key;
    // In every binding below, this is the store key with a lower-case initial, e.g.
    // "useHumRemoval" for "UseHumRemoval", even where the mirror member has a different name.
    std::string_view infoKey;
    // A pointer to the mirror member. The alternative the variant holds decides how the value is
    // parsed from the store, read from a notification and formatted back to text.
    MirrorField field;
};

using M = PreferenceMirrors;

// In the order they are read at start-up.
const MirrorBinding kMirrorBindings[] = {
    {"ShowFileExt", "showFileExt", &M::showFileExt},
    {"ShowFullPath", "showFullPath", &M::showFullPath},
    {"ClipManagement", "clipManagement", &M::clipManagement},
    {"ClipThreshold", "clipThreshold", &M::clipThreshold},
    {"GrooveDistortionTapOff", "grooveDistortionTapOff", &M::grooveDistortionTapOff},
    {"GrooveDistortion", "grooveDistortion", &M::grooveDistortion},
    {"GrooveNoise", "grooveNoise", &M::grooveNoise},
    {"DolbyTone", "dolbyTone", &M::dolbyTone},
    {"HiResType", "hiResType", &M::hiResType},
    {"ResamplerQuality", "resamplerQuality", &M::resamplerQuality},
    {"DitherType", "ditherType", &M::ditherType},
    {"PhonographRegime", "phonographRegime", &M::phonographRegime},
    {"CaptureSpeed", "captureSpeed", &M::captureSpeed},
    {"UseGainRanging", "useGainRanging", &M::useGainRanging},
    {"UseCartridgeBalance", "useCartridgeBalance", &M::useCartridgeBalance},
    {"UseDiscEchoRemoval", "useDiscEchoRemoval", &M::useDiscEchoRemoval},
    {"UseVuzid2ResponseCorrection", "useVuzid2ResponseCorrection", &M::useVuzid2ResponseCorrection},
    {"PhonographPopClick", "phonographPopClick", &M::phonographPopClick},
    {"UseLpDistortionCancel", "useLpDistortionCancel", &M::useLpDistortionCancel},
    {"LpDistortionStylusRadius", "lpDistortionStylusRadius", &M::lpDistortionStylusRadius},
    {"PhonographScratch", "phonographScratch", &M::phonographScratch},
    {"UseKestrinOne", "useKestrinOne", &M::useKestrinOne},
    {"UseRumbleFilter", "useRumbleFilter", &M::useRumbleFilter},
    {"UseHumRemoval", "useHumRemoval", &M::useHumFilter},
    {"UseHumRemovalBassCompensation", "useHumRemovalBassCompensation", &M::useHumFilterBassCompensation},
    {"UseWowCorrection", "useWowCorrection", &M::useWowCorrection},
    {"RotationalSpeedWow", "rotationalSpeedWow", &M::rotationalSpeedWow},
    {"PitchCorrectionWow", "pitchCorrectionWow", &M::pitchCorrectionWow},
    {"TonearmSwayWow", "tonearmSwayWow", &M::tonearmSwayWow},
    {"StartDiameterWow", "startDiameterWow", &M::startDiameterWow},
    {"StopDiameterWow", "stopDiameterWow", &M::stopDiameterWow},
    {"UseCartridgeBalanceCD4", "useCartridgeBalanceCD4", &M::useCartridgeBalanceCD4},
    {"UseVuzid2CrosstalkCD4", "useVuzid2CrosstalkCD4", &M::useVuzid2CrosstalkCD4},
    {"PopClickCD4", "popClickCD4", &M::popClickCD4},
    {"UseKestrinOneCD4", "useKestrinOneCD4", &M::useKestrinOneCD4},
    {"UseRumbleFilterCD4", "useRumbleFilterCD4", &M::useRumbleFilterCD4},
    {"UseHumRemovalCD4", "useHumRemovalCD4", &M::useHumFilterCD4},
    {"UseHumRemovalBassCompensationCD4", "useHumRemovalBassCompensationCD4",
     &M::useHumFilterBassCompensationCD4},
    {"OutputCD4", "outputCD4", &M::outputCD4},
    {"AmbisonicUhjRegime", "ambisonicUhjRegime", &M::ambisonicUhjRegime},
    {"CalculateSrcR128", "calculateSrcR128", &M::calculateSrcR128},
    {"CalculateDstR128", "calculateDstR128", &M::calculateDstR128},
    {"DstBwfMetadata", "dstBwfMetadata", &M::dstBwfMetadata},
    {"AdjustDstR128", "adjustDstR128", &M::adjustDstR128},
    {"AdjustDstR128Level", "adjustDstR128Level", &M::adjustDstR128Level},
    {"WarnPreprocess", "warnPreprocess", &M::warnPreprocess},
    {"MemoryBudgetMB", "memoryBudgetMB", &M::memoryBudgetMB},
};

// A linear search in table order that returns the first binding whose store key equals key, or
// null when the table has no such key.
const MirrorBinding* findBinding(std::string_view key) {
    for (const MirrorBinding& binding : kMirrorBindings) {
        if (binding.key == key) {
            return &binding;
        }
    }
    return nullptr;
}

// The branch is chosen at compile time for each member type: bool goes through preferenceBool,
// double through preferenceReal, and both integer types through preferenceInteger.
void readStored(PreferenceMirrors& mirrors, const MirrorBinding& binding, const std::string& stored) {
    std::visit(
        [&](auto field) {
            using T = std::remove_reference_t<decltype(mirrors.*field)>;
            if constexpr (std::is_same_v<T, bool>) {
                mirrors.*field = preferenceBool(stored);
            } else if constexpr (std::is_same_v<T, double>) {
                mirrors.*field = preferenceReal(stored);
            } else {
                // One branch serves the int32_t and the uint64_t members alike; static_cast
                // converts the parsed integer to the type of the member being set.
                mirrors.*field = static_cast<T>(preferenceInteger(stored));
            }
        },
        binding.field);
}

// The notification's value in the mirror, and the text to store for it; nothing when the notification
// does not carry the value, which then stays as it was.
std::optional<std::string> copyFromUserInfo(PreferenceMirrors& mirrors, const MirrorBinding& binding,
                                            const UserInfo& userInfo) {
    // The same dispatch as readStored, except that the value comes from the notification and is
    // turned back into text for the store only when it was present.
    return std::visit(
        [&](auto field) -> std::optional<std::string> {
            using T = std::remove_reference_t<decltype(mirrors.*field)>;
            if constexpr (std::is_same_v<T, bool>) {
                const std::optional<bool> value = userInfoBool(userInfo, binding.infoKey);
                if (value) {
                    mirrors.*field = *value;
                    // A switch is stored through formatSwitch, so the store receives the text form
                    // that preferenceBool reads back at the next start.
                    return formatSwitch(*value);
                }
            } else if constexpr (std::is_same_v<T, double>) {
                const std::optional<double> value = userInfoReal(userInfo, binding.infoKey);
                if (value) {
                    mirrors.*field = *value;
                    return formatReal(*value);
                }
            } else {
                // Integer members, the signed int32_t ones included, are read from the
                // notification as unsigned and cast to the member's type. The stored text is
                // formatted from the unsigned value, not from the cast result.
                const std::optional<std::uint64_t> value = userInfoUnsigned(userInfo, binding.infoKey);
                if (value) {
                    mirrors.*field = static_cast<T>(*value);
                    return formatUnsigned(*value);
                }
            }
            return std::nullopt;
        },
        binding.field);
}

// Only exactly 1 prints "On"; 0, 2 or any other value prints "Off". The raw value is logged beside
// it anyway.
const char* onOff(std::uint64_t value) {
    return value == 1 ? "On" : "Off";
}

// Any value but 2 changes rates with the tabled filters.
const char* resamplerName(std::uint64_t quality) {
    return quality == kResamplerTransparent ? "Transparent" : "Standard";
}

// Turns a switch into 0 or 1 so that it matches the %u conversions of logFormat.
unsigned u(bool value) {
    return value ? 1u : 0u;
}

// Casts for the %lu conversions, so the variadic argument has the unsigned long type the format
// expects.
unsigned long lu(std::uint64_t value) {
    return static_cast<unsigned long>(value);
}

} // namespace

// Reads the main-window selections first, each with a fallback for an unusable stored value, then
// the suffixes, then every mirror in table order. The tap-off reset comes after that loop, so the
// loop cannot bring back a stored value.
void TableViewController::loadPreferences() {
    PopUpList& mode = controls_.modePopup;
    // Every selection tag is read through this helper: the stored text is parsed as an integer and
    // cast to an unsigned tag.
    auto stored = [this](const char* key) {
        return static_cast<std::uint64_t>(preferenceInteger(store_.readString(key)));
    };

    std::uint64_t modeType = stored("Mode");
    // A mode with every bit under the mask 0x7FFE clear falls back to kDefaultModeType. For
    // example, a stored 0 or 1 falls back, while 2 is kept.
    if ((modeType & 0x7FFE) == 0) {
        modeType = kDefaultModeType;
    }
    mode.selectItemWithTag(modeType);

    std::uint64_t filterType_1 = stored("FilterType_1");
    // An enhancement with no bit of kAllEnhancementFlags set becomes kFlagNone. The same rule
    // follows for enhancement 2.
    if ((filterType_1 & kAllEnhancementFlags) == 0) {
        filterType_1 = kFlagNone;
    }
    controls_.filterPopup_1.selectItemWithTag(filterType_1);
    filterDefaults_1 = store_.readList("FilterTypeDefaults_1");
    // The stored list is padded with "1" up to kFilterDefaultsEntries, and a longer list is kept
    // whole. For example, five stored entries become 22, the last 17 of them "1".
    filterDefaults_1.resize(std::max(filterDefaults_1.size(), kFilterDefaultsEntries), "1");

    std::uint64_t filterType_2 = stored("FilterType_2");
    if ((filterType_2 & kAllEnhancementFlags) == 0) {
        filterType_2 = kFlagNone;
    }
    controls_.filterPopup_2.selectItemWithTag(filterType_2);
    filterDefaults_2 = store_.readList("FilterTypeDefaults_2");
    filterDefaults_2.resize(std::max(filterDefaults_2.size(), kFilterDefaultsEntries), "1");

    std::uint64_t outputFormatType = stored("OutputFormatType");
    // The same fallback for the output format, with the mask 0x3FFF and kOutputUnchanged.
    if ((outputFormatType & 0x3FFF) == 0) {
        outputFormatType = kOutputUnchanged;
    }
    controls_.outputFormatPopup.selectItemWithTag(outputFormatType);

    controls_.destinationLabel = store_.readString("DestinationFolder");
    std::uint64_t option = stored("DestinationFolderOption");
    // A stored 1, 2 or 3 is kept; 0 or 4 has no bit of 0x3 set and falls back to
    // kDestinationFollowsSource.
    if ((option & 0x3) == 0) {
        option = kDestinationFollowsSource;
    }
    controls_.destinationFolderOptionPopup.selectItemWithTag(option);
    // Passes false as userChange, because this option comes from the store and not from the user.
    applyDestinationFolderOption(false);

    for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
        // Each key is "FileSuffix" followed by the catalogue entry's code, one key per entry.
        std::string suffix = store_.readString("FileSuffix" + std::string(kCatalogue[i].code));
        // A "/" cannot have been typed into a suffix field; a file edited by hand must not move outputs.
        fileSuffixes_[i] = suffix.find('/') == std::string::npos ? std::move(suffix)
                                                                 : std::string(kCatalogue[i].defaultSuffix);
    }

    for (const MirrorBinding& binding : kMirrorBindings) {
        // Every binding's store key is read, in table order, and parsed into preferences_ by the
        // member's type.
        readStored(preferences_, binding, store_.readString(std::string(binding.key)));
    }
    // The tap-off switch starts off at every start, whatever was stored.
    preferences_.grooveDistortionTapOff = false;
}

// Writes one line per selection, as title and tag, and one per mirror, as its raw value. The order
// is fixed here and does not follow kMirrorBindings.
void TableViewController::logPreferences() const {
    const MainWindowControls& c = controls_;
    const PreferenceMirrors& p = preferences_;
    logLine("<Info> Reading user defaults...");
    // The mode and output-format tags are narrowed to unsigned for %u, while the enhancement tags
    // go through lu for %lu.
    logFormat("<Info>  Mode: %s (%u)", c.modePopup.selectedTitle().c_str(),
              static_cast<unsigned>(getModeType()));
    logFormat("<Info>  Enhancement 1: %s (%lu)", c.filterPopup_1.selectedTitle().c_str(),
              lu(getFilterType_1()));
    logFormat("<Info>  Enhancement 2: %s (%lu)", c.filterPopup_2.selectedTitle().c_str(),
              lu(getFilterType_2()));
    logFormat("<Info>  Output format: %s (%u)", c.outputFormatPopup.selectedTitle().c_str(),
              static_cast<unsigned>(getOutputFormatType()));
    logFormat("<Info>  Destination folder: %s", c.destinationLabel.c_str());
    logFormat("<Info>  Destination folder option: %s (%u)",
              c.destinationFolderOptionPopup.selectedTitle().c_str(),
              static_cast<unsigned>(c.destinationFolderOptionPopup.selectedTag()));
    logFormat("<Info>  Show file extensions: %u", u(p.showFileExt));
    logFormat("<Info>  Show file path: %u", u(p.showFullPath));
    logFormat("<Info>  Clip management: %lu", lu(p.clipManagement));
    // Three decimals are printed, so for example 0.5 logs as "0.500 dB".
    logFormat("<Info>  Clip threshold: %.3f dB", p.clipThreshold);
    logFormat("<Info>  Groove stylus model distortion tap off: %u", u(p.grooveDistortionTapOff));
    logFormat("<Info>  Groove stylus model distortion: %.1f", p.grooveDistortion);
    logFormat("<Info>  Groove surface model noise: %.1f", p.grooveNoise);
    logFormat("<Info>  Vad 22 Dolby tone: %.1f", p.dolbyTone);
    logFormat("<Info>  Hi-Res: %s (%lu)", onOff(p.hiResType), lu(p.hiResType));
    // The name comes from resamplerName, and the numeric value is logged after it in parentheses.
    logFormat("<Info>  Resampler: %s (%lu)", resamplerName(p.resamplerQuality), lu(p.resamplerQuality));
    logFormat("<Info>  Dither: %s (%lu)", onOff(p.ditherType), lu(p.ditherType));
    logFormat("<Info>  Phonograph regime: %lu", lu(p.phonographRegime));
    logFormat("<Info>  Capture speed: %lu", lu(p.captureSpeed));
    logFormat("<Info>  Use Gain Ranging: %u", u(p.useGainRanging));
    logFormat("<Info>  Use Cartridge Channel Balance: %u", u(p.useCartridgeBalance));
    logFormat("<Info>  Use Disc Echo Removal: %u", u(p.useDiscEchoRemoval));
    logFormat("<Info>  Use VUZID-II Response Correction: %u", u(p.useVuzid2ResponseCorrection));
    logFormat("<Info>  Phonograph pop-click: %lu", lu(p.phonographPopClick));
    logFormat("<Info>  Use LP Distortion Cancellation: %u", u(p.useLpDistortionCancel));
    logFormat("<Info>  LP Distortion Cancellation Stylus Radius: %.1f", p.lpDistortionStylusRadius);
    logFormat("<Info>  Phonograph needle-scratch: %lu", lu(p.phonographScratch));
    logFormat("<Info>  Use Kestrin ONE: %u", u(p.useKestrinOne));
    logFormat("<Info>  Use Quenvar Rumble Filter: %u", u(p.useRumbleFilter));
    logFormat("<Info>  Use Hum Removal: %u", u(p.useHumFilter));
    logFormat("<Info>  Use Hum Removal Bass Compensation: %u", u(p.useHumFilterBassCompensation));
    logFormat("<Info>  Use Wow Correction: %u", u(p.useWowCorrection));
    logFormat("<Info>  Rotational Speed (Wow!): %lu", lu(p.rotationalSpeedWow));
    logFormat("<Info>  Pitch Correction (Wow!): %lu", lu(p.pitchCorrectionWow));
    logFormat("<Info>  Tonearm Sway (Wow!): %f", p.tonearmSwayWow);
    logFormat("<Info>  Start Diameter (Wow!): %f", p.startDiameterWow);
    logFormat("<Info>  Stop Diameter (Wow!): %f", p.stopDiameterWow);
    logFormat("<Info>  Use Cartridge Channel Balance (CD-4): %u", u(p.useCartridgeBalanceCD4));
    logFormat("<Info>  Use VUZID-II Crosstalk Compensation (CD-4): %u", u(p.useVuzid2CrosstalkCD4));
    logFormat("<Info>  Pop-click (CD-4): %lu", lu(p.popClickCD4));
    logFormat("<Info>  Use Kestrin ONE (CD-4): %u", u(p.useKestrinOneCD4));
    logFormat("<Info>  Use Quenvar Rumble Filter (CD-4): %u", u(p.useRumbleFilterCD4));
    logFormat("<Info>  Use Hum Removal (CD-4): %u", u(p.useHumFilterCD4));
    logFormat("<Info>  Use Hum Removal Bass Compensation (CD-4): %u", u(p.useHumFilterBassCompensationCD4));
    logFormat("<Info>  Output (CD-4): %lu", lu(p.outputCD4));
    logFormat("<Info>  Ambisonic UHJ regime: %lu", lu(p.ambisonicUhjRegime));
    logFormat("<Info>  Calculate R128 loudness metrics for source files: %u", u(p.calculateSrcR128));
    logFormat("<Info>  Calculate R128 loudness metrics for converted files: %u", u(p.calculateDstR128));
    logFormat("<Info>  Broadcast Wave Format metadata into WAV files: %u", u(p.dstBwfMetadata));
    logFormat("<Info>  Adjust loudness of converted files: %u", u(p.adjustDstR128));
    logFormat("<Info>  Adjust loudness level of converted files: %.1f LUFS", p.adjustDstR128Level);
    logFormat("<Info>  Warn preprocessed file: %u", u(p.warnPreprocess));
    logFormat("<Info>  Memory budget: %lu MB (0 is automatic)", lu(p.memoryBudgetMB));
}

// For each key, copies the notification's value into the mirror and writes its formatted text
// under the same key. A key the notification lacks leaves both the mirror and the store as they
// were, so a handler may list keys that a notification carries only in part. Each key must be a
// store key of kMirrorBindings, because the binding found is dereferenced without a check.
void TableViewController::copyAndStore(const UserInfo& userInfo,
                                       std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const MirrorBinding* binding = findBinding(key);
        if (const std::optional<std::string> text = copyFromUserInfo(preferences_, *binding, userInfo)) {
            store_.writeString(std::string(key), *text);
        }
    }
}

// The switch is stored like any other, although loadPreferences sets it back to off at the next
// start.
void TableViewController::updateGrooveDistortionTapOff(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"GrooveDistortionTapOff"});
}

void TableViewController::updateGrooveDistortion(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"GrooveDistortion"});
}

void TableViewController::updateGrooveNoise(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"GrooveNoise"});
}

void TableViewController::updateDolbyTone(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"DolbyTone"});
}

void TableViewController::updateClipManagement(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"ClipManagement"});
}

void TableViewController::updateClipThreshold(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"ClipThreshold"});
}

void TableViewController::updateHiResType(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"HiResType"});
}

void TableViewController::updateResamplerQuality(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"ResamplerQuality"});
}

void TableViewController::updateDitherType(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"DitherType"});
}

// The fourteen phonograph keys are handled together. The notification's names for the hum keys are
// "useHumRemoval…", while the mirrors are useHumFilter and useHumFilterBassCompensation.
void TableViewController::updatePhonographTab(const UserInfo& userInfo) {
    copyAndStore(userInfo,
                 {"PhonographRegime", "CaptureSpeed", "UseGainRanging", "UseCartridgeBalance",
                  "UseDiscEchoRemoval", "UseVuzid2ResponseCorrection", "PhonographPopClick",
                  "UseLpDistortionCancel", "LpDistortionStylusRadius", "PhonographScratch", "UseKestrinOne",
                  "UseRumbleFilter", "UseHumRemoval", "UseHumRemovalBassCompensation"});
}

// The six wow keys. Each is parsed and formatted by the type of its own mirror member.
void TableViewController::updateWowTab(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"UseWowCorrection", "RotationalSpeedWow", "PitchCorrectionWow", "TonearmSwayWow",
                            "StartDiameterWow", "StopDiameterWow"});
}

// The eight CD-4 keys. Here too the hum keys say HumRemoval, while the mirrors are useHumFilterCD4
// and useHumFilterBassCompensationCD4.
void TableViewController::updateCD4Tab(const UserInfo& userInfo) {
    copyAndStore(userInfo,
                 {"UseCartridgeBalanceCD4", "UseVuzid2CrosstalkCD4", "PopClickCD4", "UseKestrinOneCD4",
                  "UseRumbleFilterCD4", "UseHumRemovalCD4", "UseHumRemovalBassCompensationCD4", "OutputCD4"});
}

// Like every single-key handler below, it stores only when the notification carries the lower-case
// key, here "ambisonicUhjRegime".
void TableViewController::updateAmbisonicUhjRegime(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"AmbisonicUhjRegime"});
}

void TableViewController::updateCalculateSrcR128(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"CalculateSrcR128"});
}

void TableViewController::updateCalculateDstR128(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"CalculateDstR128"});
}

void TableViewController::updateDstBwfMetadata(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"DstBwfMetadata"});
}

void TableViewController::updateAdjustDstR128(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"AdjustDstR128"});
}

// The new level reaches only passes started later, since passSettings copies the mirrors when a
// pass is launched.
void TableViewController::updateAdjustDstR128Level(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"AdjustDstR128Level"});
}

// The last single-key handler; "warnPreprocess" is copied and stored only when present.
void TableViewController::updateWarnPreprocess(const UserInfo& userInfo) {
    copyAndStore(userInfo, {"WarnPreprocess"});
}

} // namespace aurelith
