#pragma once
// The controller's copy of every stored preference a job needs, kept up to date by the preferences
// window's notifications and handed to each pass in its settings.

#include <cstdint>

namespace aurelith {

struct PreferenceMirrors {
    bool showFileExt = false;
    bool showFullPath = false;
    std::uint64_t clipManagement = 1;
    double clipThreshold = 2.0;
    bool grooveDistortionTapOff = false;
    double grooveDistortion = 2.0;
    double grooveNoise = -50.0;
    double dolbyTone = -18.0;
    std::uint64_t hiResType = 1;
    std::uint64_t ditherType = 1;
    std::uint64_t phonographRegime = 1;
    std::uint64_t captureSpeed = 1;
    bool useGainRanging = true;
    bool useCartridgeBalance = true;
    bool useDiscEchoRemoval = true;
    bool useVuzid2ResponseCorrection = false;
    std::uint64_t phonographPopClick = 2;
    bool useLpDistortionCancel = true;
    double lpDistortionStylusRadius = 10.0;
    std::uint64_t phonographScratch = 1;
    bool useKestrinOne = true;
    bool useRumbleFilter = true;
    bool useHumRemoval = false;
    bool useHumRemovalBassCompensation = false;
    bool useWowCorrection = false;
    std::uint64_t rotationalSpeedWow = 1;
    std::uint64_t pitchCorrectionWow = 1;
    double tonearmSwayWow = 1.0;
    double startDiameterWow = 1.0;
    double stopDiameterWow = 1.0;
    bool useCartridgeBalanceCD4 = true;
    bool useVuzid2CrosstalkCD4 = false;
    std::uint64_t popClickCD4 = 2;
    bool useKestrinOneCD4 = true;
    bool useRumbleFilterCD4 = true;
    bool useHumRemovalCD4 = false;
    bool useHumRemovalBassCompensationCD4 = false;
    std::uint64_t outputCD4 = 1;
    std::uint64_t ambisonicUhjRegime = 1;
    bool calculateSrcR128 = false;
    bool calculateDstR128 = false;
    bool dstBwfMetadata = false;
    bool adjustDstR128 = false;
    double adjustDstR128Level = -16.5;
    bool warnPreprocess = true;
};

} // namespace aurelith
