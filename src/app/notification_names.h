/*
 * Names of the notifications, shared by the posters and the observers. The center delivers a post
 * only to observers whose registered name is exactly equal to the posted text, with case and every
 * character counted. Both sides should use these constants rather than retyping the strings. Each
 * constant is inline constexpr, so every translation unit shares one definition. Each is a
 * string_view, so post compares it with the stored names without building a string.
 */
#pragma once
// The names of the notifications the application's parts exchange.

#include <string_view>

namespace aurelith {

// The quoted text is what gets matched, not the identifier. Two constants with equal text would
// reach each other's observers.
inline constexpr std::string_view kDropViewAddFileMsg = "DropViewAddFileMsg";
inline constexpr std::string_view kAudioFileRefreshViewMsg = "AudioFileRefreshViewMsg";
inline constexpr std::string_view kSettingsUpdateDestinationTableText = "SettingsUpdateDestinationTableText";
inline constexpr std::string_view kSettingsUpdateGrooveDistortionTapOff =
    "SettingsUpdateGrooveDistortionTapOff";
inline constexpr std::string_view kSettingsUpdateGrooveDistortion = "SettingsUpdateGrooveDistortion";
inline constexpr std::string_view kSettingsUpdateGrooveNoise = "SettingsUpdateGrooveNoise";
inline constexpr std::string_view kSettingsUpdateDolbyTone = "SettingsUpdateDolbyTone";
inline constexpr std::string_view kSettingsUpdateClipManagement = "SettingsUpdateClipManagement";
inline constexpr std::string_view kSettingsUpdateClipThreshold = "SettingsUpdateClipThreshold";
inline constexpr std::string_view kSettingsUpdateHiResType = "SettingsupdateHiResType";
inline constexpr std::string_view kSettingsUpdateResamplerQuality = "SettingsUpdateResamplerQuality";
inline constexpr std::string_view kSettingsUpdateDitherType = "SettingsUpdateDitherType";
inline constexpr std::string_view kSettingsUpdatePhonographTab = "SettingsUpdatePhonographTab";
inline constexpr std::string_view kSettingsUpdateWowTab = "SettingsUpdateWowTab";
inline constexpr std::string_view kSettingsUpdateCD4Tab = "SettingsUpdateCD4Tab";
inline constexpr std::string_view kSettingsUpdateAmbisonicUhjRegime = "SettingsUpdateAmbisonicUhjRegime";
inline constexpr std::string_view kSettingsUpdateCalculateSrcR128 = "SettingsUpdateCalculateSrcR128";
inline constexpr std::string_view kSettingsUpdateCalculateDstR128 = "SettingsUpdateCalculateDstR128";
inline constexpr std::string_view kSettingsUpdateDstBwfMetadata = "SettingsUpdateDstBwfMetadata";
inline constexpr std::string_view kSettingsUpdateAdjustDstR128 = "SettingsUpdateAdjustDstR128";
inline constexpr std::string_view kSettingsUpdateAdjustDstR128Level = "SettingsUpdateAdjustDstR128Level";
inline constexpr std::string_view kSettingsUpdateWarnPreprocess = "SettingsUpdateWarnPreprocess";

} // namespace aurelith
