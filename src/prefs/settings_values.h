#pragma once
// The value of every preference and display option the preferences window shows, as handed to it at
// creation and kept up to date by its actions.

#include "app/preference_store.h"

#include <cstdint>

namespace aurelith {

struct SettingsValues {
    // Table display
    bool showFileExtInit = false;
    bool showFullPathInit = false;
    // Clipping: 1 show the warning, 2 clamp, 4 attenuate; the threshold in dB
    std::uint64_t clipManagementInit = 1;
    double clipThresholdInit = 2.0;
    // Groove and noise reduction
    bool grooveDistortionTapOffInit = false;
    double grooveDistortionInit = 2.0;
    double grooveNoiseInit = -50.0;
    double dolbyToneInit = -18.0;
    // Processing
    std::uint64_t hiResTypeInit = 1;
    // 1 the tabled filters (Standard), 2 libsoxr (Transparent)
    std::uint64_t resamplerQualityInit = 1;
    std::uint64_t ditherTypeInit = 1;
    std::uint64_t ambisonicUhjRegimeInit = 1;
    // Phonograph EQ
    std::uint64_t phonographRegimeInit = 1;
    std::uint64_t captureSpeedInit = 1;
    std::uint64_t phonographPopClickInit = 2;
    std::uint64_t phonographScratchInit = 1;
    bool useGainRangingInit = true;
    bool useCartridgeBalanceInit = true;
    bool useDiscEchoRemovalInit = true;
    bool useVuzid2ResponseCorrectionInit = false;
    bool useLpDistortionCancelInit = true;
    bool useKestrinOneInit = true;
    bool useRumbleFilterInit = true;
    bool useHumRemovalInit = false;
    bool useHumRemovalBassCompensationInit = false;
    double lpDistortionStylusRadiusInit = 10.0;
    // Loudness and metadata
    bool calculateSrcR128Init = false;
    bool calculateDstR128Init = false;
    bool dstBwfMetadataInit = false;
    bool adjustDstR128Init = false;
    double adjustDstR128LevelInit = -16.5;
    bool warnPreprocessInit = true;
    // CD-4
    bool useCartridgeBalanceCD4Init = true;
    bool useVuzid2CrosstalkCD4Init = false;
    bool useKestrinOneCD4Init = true;
    bool useRumbleFilterCD4Init = true;
    bool useHumRemovalCD4Init = false;
    bool useHumRemovalBassCompensationCD4Init = false;
    std::uint64_t popClickCD4Init = 2;
    std::uint64_t outputCD4Init = 1;
    // Wow
    bool useWowCorrectionInit = false;
    std::uint64_t rotationalSpeedWowInit = 1;
    std::uint64_t pitchCorrectionWowInit = 1;
    double tonearmSwayWowInit = 1.0;
    double startDiameterWowInit = 300.0;
    double stopDiameterWowInit = 120.0;
};

/// The values the store holds, read as the queue controller reads them at start-up (the groove tap-off
/// switch starts off whatever was stored).
SettingsValues readSettingsValues(const PreferenceStore& store);

} // namespace aurelith
