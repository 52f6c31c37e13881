#pragma once
// The settings a pass copies into its job when it starts: the controller fills them from the main
// window's selections and its preference mirrors at that moment, so a later change affects the next pass.

#include <cstdint>
#include <mutex>
#include <string>

namespace aurelith {

class JobHost;

/// The values of resamplerQuality (and resamplerUsed, where 0 means no rate change ran): the tabled filters
/// and libsoxr.
inline constexpr std::int32_t kResamplerStandard = 1;
inline constexpr std::int32_t kResamplerTransparent = 2;

/// The stored preferences a pass needs, defaulting to their registered values: the controller mirrors
/// exactly these and hands them to every pass whole.
struct PreferenceSettings {
    double clipThreshold = 2.0;
    bool grooveDistortionTapOff = false;
    double grooveDistortion = 2.0;
    double grooveNoise = -50.0;
    double dolbyTone = -18.0;
    std::int32_t ambisonicUhjRegime = 1;
    std::int32_t hiResType = 1;
    std::int32_t ditherType = 1;
    std::int32_t phonographRegime = 1;
    std::int32_t captureSpeed = 1;
    bool useGainRanging = true;
    bool useCartridgeBalance = true;
    bool useDiscEchoRemoval = true;
    bool useVuzid2ResponseCorrection = false;
    std::int32_t phonographPopClick = 2;
    bool useLpDistortionCancel = true;
    double lpDistortionStylusRadius = 10.0;
    std::int32_t phonographScratch = 1;
    bool useKestrinOne = true;
    bool useRumbleFilter = true;
    bool useHumFilter = false;
    bool useHumFilterBassCompensation = false;
    bool calculateSrcR128 = false;
    bool calculateDstR128 = false;
    bool dstBwfMetadata = false;
    bool adjustDstR128 = false;
    double adjustDstR128Level = -16.5;
    bool warnPreprocess = true;
    bool useCartridgeBalanceCD4 = true;
    bool useVuzid2CrosstalkCD4 = false;
    std::int32_t popClickCD4 = 2;
    bool useKestrinOneCD4 = true;
    bool useRumbleFilterCD4 = true;
    bool useHumFilterCD4 = false;
    bool useHumFilterBassCompensationCD4 = false;
    std::int32_t outputCD4 = 1;
    bool useWowCorrection = false;
    std::int32_t rotationalSpeedWow = 1;
    std::int32_t pitchCorrectionWow = 1;
    double tonearmSwayWow = 1.0;
    // A 12-inch side from its outer groove to its run-out, in millimetres.
    double startDiameterWow = 300.0;
    double stopDiameterWow = 120.0;
    // The memory a conversion may hold resident, in MiB; 0 takes it from the machine.
    std::int32_t memoryBudgetMB = 0;
    // How rates are changed: 1 the tabled filters (Standard), 2 libsoxr (Transparent).
    std::int32_t resamplerQuality = 1;

    /// True when every value equals the other's.
    bool operator==(const PreferenceSettings&) const = default;
};

/// Every setting of a pass except its lock: the window's selections of the moment and the preferences.
struct JobSettings : PreferenceSettings {
    std::string destinationPath;
    bool destinationPathFollows = true;
    std::string destinationFileSuffix;
    std::uint64_t filterType_1 = 1;
    std::uint64_t filterType_2 = 1;
    std::int32_t outputFormatType = 1;
    // The main window (parent of dialogs) and the preferences controller are one host on this platform.
    JobHost* host = nullptr;
};

/// The settings list handed to a pass: the lock that serialises passes of its kind, then the settings.
struct PassSettings : JobSettings {
    std::mutex* passLock = nullptr;
};

} // namespace aurelith
