/*
 * Holds the table of preference keys: each key's name, its kind and its registered default as
 * stored text. The table is built once on first use in a fixed order: the leading keys, one
 * FileSuffix key per catalogue enhancement, then the rest. findPreferenceKey searches it by name.
 * registerPreferenceDefaults hands every default to a store, with the destination folder replaced
 * by the music folder. preferenceValueFromText turns typed text into stored form by the key's kind
 * and normalises it, returning nothing for an unknown key or text that does not parse.
 */
#include "app/preference_keys.h"

#include "app/preference_format.h"
#include "job/catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace aurelith {
namespace {

// The remembered enhancement choices: one per mode item as first registered (later extended to one per
// item of the mode list when read) and one per enhancement-1 group.
constexpr std::size_t kRegisteredFilterDefaults_1 = 15;
constexpr std::size_t kRegisteredFilterDefaults_2 = 22;

std::vector<PreferenceKey> buildKeys() {
    using K = PreferenceKind;
    // Defaults are stored text or lists of text. Real defaults such as "2.0" or "-16.5" are not in
    // formatReal's six-decimal form, but preferenceReal reads them the same.
    std::vector<PreferenceKey> keys{
        {"DestinationFolder", K::path, std::string()},
        {"DestinationFolderOption", K::unsigned32, "1"},
        {"Mode", K::unsigned32, "1"},
        {"FilterType_1", K::unsigned64, "1"},
        {"FilterType_2", K::unsigned64, "1"},
        {"FilterTypeDefaults_1", K::list, std::vector<std::string>(kRegisteredFilterDefaults_1, "1")},
        {"FilterTypeDefaults_2", K::list, std::vector<std::string>(kRegisteredFilterDefaults_2, "1")},
        {"OutputFormatType", K::unsigned32, "1"},
    };
    for (const Enhancement& e : kCatalogue) {
        // Each key is "FileSuffix" followed by the enhancement's code, and its default is the
        // catalogue's suffix for that enhancement.
        keys.push_back({"FileSuffix" + std::string(e.code), K::text, std::string(e.defaultSuffix)});
    }
    const std::vector<PreferenceKey> rest{
        {"ShowFileExt", K::switchValue, "NO"},
        {"ShowFullPath", K::switchValue, "NO"},
        {"ClipManagement", K::unsigned64, "1"},
        {"ClipThreshold", K::real, "2.0"},
        {"GrooveDistortionTapOff", K::switchValue, "NO"},
        {"GrooveDistortion", K::real, "2"},
        {"GrooveNoise", K::real, "-50"},
        {"DolbyTone", K::real, "-18"},
        {"HiResType", K::unsigned64, "1"},
        {"ResamplerQuality", K::unsigned64, "1"},
        {"DitherType", K::unsigned64, "1"},
        {"PhonographRegime", K::unsigned64, "1"},
        {"CaptureSpeed", K::unsigned64, "1"},
        {"UseGainRanging", K::switchValue, "YES"},
        {"UseCartridgeBalance", K::switchValue, "YES"},
        {"UseDiscEchoRemoval", K::switchValue, "YES"},
        {"UseVuzid2ResponseCorrection", K::switchValue, "NO"},
        {"PhonographPopClick", K::unsigned64, "2"},
        {"UseLpDistortionCancel", K::switchValue, "YES"},
        {"LpDistortionStylusRadius", K::real, "10"},
        {"PhonographScratch", K::unsigned64, "1"},
        {"UseKestrinOne", K::switchValue, "YES"},
        {"UseRumbleFilter", K::switchValue, "YES"},
        {"UseHumRemoval", K::switchValue, "NO"},
        {"UseHumRemovalBassCompensation", K::switchValue, "NO"},
        {"UseWowCorrection", K::switchValue, "NO"},
        {"RotationalSpeedWow", K::unsigned64, "1"},
        {"PitchCorrectionWow", K::unsigned64, "1"},
        // The Wow! tab's factory values: a 12-inch side from its outer groove (300 mm) to its run-out
        // (120 mm). Diameters as small as the sway would leave the correction nothing it may do.
        {"TonearmSwayWow", K::real, "1"},
        {"StartDiameterWow", K::real, "300"},
        {"StopDiameterWow", K::real, "120"},
        {"UseCartridgeBalanceCD4", K::switchValue, "YES"},
        {"UseVuzid2CrosstalkCD4", K::switchValue, "NO"},
        {"PopClickCD4", K::unsigned64, "2"},
        {"UseKestrinOneCD4", K::switchValue, "YES"},
        {"UseRumbleFilterCD4", K::switchValue, "YES"},
        {"UseHumRemovalCD4", K::switchValue, "NO"},
        {"UseHumRemovalBassCompensationCD4", K::switchValue, "NO"},
        {"OutputCD4", K::unsigned64, "1"},
        {"AmbisonicUhjRegime", K::unsigned64, "1"},
        {"CalculateSrcR128", K::switchValue, "NO"},
        {"CalculateDstR128", K::switchValue, "NO"},
        {"DstBwfMetadata", K::switchValue, "NO"},
        {"AdjustDstR128", K::switchValue, "NO"},
        {"AdjustDstR128Level", K::real, "-16.5"},
        {"WarnPreprocess", K::switchValue, "YES"},
        {"MemoryBudgetMB", K::unsigned32, "0"},
    };
    // Appended after the suffix keys, so the table order is head, suffixes, rest.
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

std::string lower(std::string_view text) {
    std::string result(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    // Uses std::isspace, so every C-locale blank is trimmed, more than numberStart skips.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole decimal number with nothing before or after it.
std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t maximum) {
    text = trimmed(text);
    std::uint64_t value = 0;
    // from_chars for an unsigned type accepts no sign, so "+5" and "-5" both fail.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole trimmed text must be digits, and the value must fit. With the 32-bit maximum,
    // "4294967296" is rejected, "12a" fails, and " 12 " gives 12.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseReal(std::string_view text) {
    text = trimmed(text);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects "inf" and "nan" as well as anything left after the number.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> parseSwitch(std::string_view text) {
    const std::string word = lower(trimmed(text));
    // Matching ignores case and surrounding blanks: " On " and "TRUE" both give "YES".
    if (word == "yes" || word == "true" || word == "on" || word == "1") {
        return formatSwitch(true);
    }
    if (word == "no" || word == "false" || word == "off" || word == "0") {
        return formatSwitch(false);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> parseFlagList(std::string_view text) {
    std::vector<std::string> flags;
    while (true) {
        // Each piece between commas is parsed on its own and rewritten in canonical form, so " 01
        // ,2" gives {"1", "2"}. An empty piece fails the whole list, as in "", "1,,2" or "1,".
        const std::size_t comma = text.find(',');
        const std::optional<std::uint64_t> flag =
            parseUnsigned(text.substr(0, comma), std::numeric_limits<std::uint64_t>::max());
        if (!flag) {
            return std::nullopt;
        }
        flags.push_back(formatUnsigned(*flag));
        if (comma == std::string_view::npos) {
            return flags;
        }
        text.remove_prefix(comma + 1);
    }
}

} // namespace

const std::vector<PreferenceKey>& preferenceKeys() {
    // A function-local static is initialised once, with thread-safe initialisation. Pointers
    // returned by findPreferenceKey therefore stay valid for the whole run.
    static const std::vector<PreferenceKey> keys = buildKeys();
    return keys;
}

const PreferenceKey* findPreferenceKey(std::string_view name) {
    for (const PreferenceKey& key : preferenceKeys()) {
        if (key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

void registerPreferenceDefaults(PreferenceStore& store, const std::string& musicFolder) {
    std::map<std::string, PreferenceValue> defaults;
    for (const PreferenceKey& key : preferenceKeys()) {
        defaults.emplace(key.name, key.registeredDefault);
    }
    // Replaces the table's empty path with the music folder found at startup. Every other default
    // is registered as listed.
    defaults["DestinationFolder"] = musicFolder;
    store.registerDefaults(defaults);
}

std::optional<PreferenceValue> preferenceValueFromText(std::string_view name, std::string_view text) {
    const PreferenceKey* key = findPreferenceKey(name);
    if (key == nullptr) {
        return std::nullopt;
    }
    switch (key->kind) {
    case PreferenceKind::switchValue:
        return parseSwitch(text);
    case PreferenceKind::unsigned32:
        if (const auto value = parseUnsigned(text, std::numeric_limits<std::uint32_t>::max())) {
            return formatUnsigned(*value);
        }
        return std::nullopt;
    case PreferenceKind::unsigned64:
        if (const auto value = parseUnsigned(text, std::numeric_limits<std::uint64_t>::max())) {
            return formatUnsigned(*value);
        }
        return std::nullopt;
    case PreferenceKind::real:
        if (const auto value = parseReal(text)) {
            return formatReal(*value);
        }
        return std::nullopt;
    case PreferenceKind::path:
        // A path is kept exactly as typed, without trimming or checks.
        return std::string(text);
    case PreferenceKind::text:
        // A suffix is part of a file name: a "/" would send the output into another folder.
        if (text.find('/') != std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(text);
    case PreferenceKind::list:
        if (auto flags = parseFlagList(text)) {
            return *std::move(flags);
        }
        return std::nullopt;
    }
    // Reached only for a kind value outside the listed enumerators.
    return std::nullopt;
}

} // namespace aurelith
