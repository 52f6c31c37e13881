/*
 * Implements the queue job. It derives the row's name and type texts from the path, keeps the ten
 * row texts behind a mutex so that worker threads can write them while the main thread copies
 * them, and turns the error and warning bit words into display text. Cancellation is a three-state
 * atomic: requestCancel and commitOutput race by compare-exchange from the running state, so only
 * one of them succeeds, and allowCancel resets only a committed state. updateProgressTableText
 * throttles the progress text and asks the host for a row refresh.
 */
#include "job/audio_file.h"

#include "core/job_host.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace aurelith {
namespace {

struct BitText {
    std::int32_t bit;
    const char* text;
};

// In ascending bit order, which errorTexts follows; each text ends with a space so that texts join
// directly.
constexpr BitText kErrorTexts[] = {
    {kErrorUnknown, "Unknown error. "},
    {kErrorMemoryAllocation, "Memory allocation error. "},
    {kErrorCannotOpenFile, "Cannot open file. "},
    {kErrorCannotSaveFile, "Cannot save file. "},
    {kErrorInvalidFileType, "Invalid file type. "},
    {kErrorInvalidFileHeader, "Invalid file header. "},
    {kErrorUnsupportedFrameRate, "Unsupported frame rate. "},
    {kErrorUnsupportedChannels, "Unsupported number of channels. "},
    {kErrorUnsupportedBitDepth, "Unsupported sample bit depth. "},
    {kErrorUnsupportedCompression, "Unsupported compression type. "},
    {kErrorInvalidAudioData, "Invalid audio data. "},
    {kErrorCancelled, "Cancelled. "},
    {kErrorHalfSpeedFrameRate, "Invalid frame-rate for half-speed needle drop. "},
};

// Warnings shown after analysis and conversion alike, in display order.
constexpr BitText kCommonWarningTexts[] = {
    {kWarningTruncatedTo4GB, "Output file truncated to 4GB limit. "},
    {kWarningTooShortForR128, "File is too short for R128 analysis. "},
    {kWarningCDEmphasis, "50/15 \u03bcs emphasis detected. Requires CD de-emphasis equalisation. "},
    {kWarningJ17Emphasis, "CCITT J.17 emphasis detected. Requires Radio de-emphasis equalisation. "},
    {kWarningNoRadar, "No RADAR detected for CD-4 quadraphonic decode. "},
    {kWarningWowNotDetected, "Failed to detect Wow! "},
    {kWarningWowSettingsOutOfRange, "Wow! settings out of range. "},
};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

// fields must stay in the order of kRowTextNames, because the index of the matched name picks the
// field.
const std::string* RowTexts::byName(std::string_view identifier) const {
    const std::string* fields[] = {
        &sourceNameTableText, &fileTypeTableText,        &stateTableText,    &progressTableText,
        &durationTableText,   &frameRateTableText,       &channelsTableText, &sampleSizeBitsTableText,
        &filterTableText,     &destinationNameTableText,
    };
    for (std::size_t i = 0; i < std::size(kRowTextNames); ++i) {
        if (kRowTextNames[i] == identifier) {
            return fields[i];
        }
    }
    return nullptr;
}

std::string AudioFile::sourceName(const std::string& path, bool showFileExt, bool showFullPath) {
    std::filesystem::path p(path);
    if (!showFullPath) {
        // With both options off, "/music/side a.flac" becomes "side a"; replace_extension drops
        // only the last extension, so "a.b.wav" becomes "a.b".
        p = p.filename();
    }
    if (!showFileExt) {
        p.replace_extension();
    }
    return p.string();
}

std::int32_t fileTypeOfPath(const std::string& path) {
    // The extension includes its dot, so ".flac" becomes "FLAC". A name without an extension, such
    // as ".wav" alone, gives an empty string and so an unsupported type.
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) {
        extension = upper(extension.substr(1));
    }
    if (extension == "AIF" || extension == "AIFF" || extension == "AIFC") {
        return kFileTypeAIFC;
    }
    if (extension == "WAV") {
        return kFileTypeWAV;
    }
    if (extension == "FLAC") {
        return kFileTypeFLAC;
    }
    return kFileTypeUnsupported;
}

AudioFile::AudioFile(std::string path, bool showFileExt, bool showFullPath) : inputFile(std::move(path)) {
    texts_.sourceNameTableText = sourceName(inputFile, showFileExt, showFullPath);
    srcFileType = fileTypeOfPath(inputFile);
    switch (srcFileType) {
    case kFileTypeWAV:
        texts_.fileTypeTableText = "WAV audio";
        break;
    case kFileTypeFLAC:
        texts_.fileTypeTableText = "FLAC audio";
        break;
    // AIFF-C leaves the file type text empty here.
    case kFileTypeAIFC:
        break;
    default:
        texts_.fileTypeTableText = "Unsupported";
        break;
    }
    // Starts the progress throttle clock, so a nonzero percent within 100 ms of creation is
    // dropped.
    progressTableTextLastUpdate = std::chrono::steady_clock::now();
    state = kStateAdded;
}

RowTexts AudioFile::rowTexts() const {
    std::lock_guard lock(textsMutex_);
    return texts_;
}

void AudioFile::setText(std::string RowTexts::*text, std::string value) {
    std::lock_guard lock(textsMutex_);
    texts_.*text = std::move(value);
}

void AudioFile::appendText(std::string RowTexts::*text, std::string_view value) {
    std::lock_guard lock(textsMutex_);
    (texts_.*text).append(value);
}

void AudioFile::updateProgressTableText(std::uint32_t percent) {
    const auto now = std::chrono::steady_clock::now();
    // Anything above 99 shows as 100 and, like 0, is never throttled. Other values within 100 ms
    // of the last one shown are dropped: 37% coming 50 ms after 36% is skipped.
    if (percent > 99) {
        percent = 100;
    } else if (percent != 0 && now - progressTableTextLastUpdate <= std::chrono::milliseconds(100)) {
        return;
    }
    progressTableTextLastUpdate = now;
    setText(&RowTexts::progressTableText, std::to_string(percent) + "%");
    postRefresh();
}

void AudioFile::postRefresh() const {
    if (host != nullptr) {
        host->postRefresh(*this);
    }
}

bool AudioFile::requestCancel() {
    int expected = kRunning;
    // The state moves only from running; after a commit or an earlier cancel the exchange fails
    // and the error word is left alone.
    if (!cancelState_.compare_exchange_strong(expected, kCancelRequested)) {
        return false;
    }
    // Every stage checks the error word when it ends, so the pass stops at the next stage boundary.
    error |= kErrorCancelled;
    return true;
}

bool AudioFile::commitOutput() {
    int expected = kRunning;
    // Fails, and leaves the state as it is, when a cancel has already moved it.
    return cancelState_.compare_exchange_strong(expected, kOutputCommitted);
}

void AudioFile::takeSettings(const JobSettings& settings) {
    // Assigns only the JobSettings base; the job's own fields stay as they are.
    static_cast<JobSettings&>(*this) = settings;
}

SampleBuffer& slotOutput(AudioFile& job, unsigned slot) {
    // Any slot other than 1 is treated as slot 2.
    SampleBuffer& in = slot == 1 ? job.audioBuf_0 : job.audioBuf_1;
    SampleBuffer& out = slot == 1 ? job.audioBuf_1 : job.audioBuf_2;
    return out.empty() ? in : out;
}

std::string errorTexts(std::int32_t error) {
    std::string text;
    for (const BitText& e : kErrorTexts) {
        if ((error & e.bit) != 0) {
            text += e.text;
        }
    }
    return text;
}

void AudioFile::composeErrorText() {
    std::lock_guard lock(textsMutex_);
    // Both texts are written under one lock, so a copy from rowTexts never shows one without the
    // other.
    texts_.destinationNameTableText = "--";
    texts_.stateTableText = errorTexts(error);
}

std::string AudioFile::warningTexts(bool afterConversion) const {
    const std::int32_t w = warning;
    std::string text;
    // snprintf cuts a longer line at 127 characters.
    char line[128];
    if (afterConversion) {
        // The conversion-only remarks come before the remarks on the source.
        if ((w & kWarningLoudnessAdjusted) != 0) {
            std::snprintf(line, sizeof line, "Loudness adjusted to %.1f LUFS. ", adjustDstR128Level);
            text += line;
        }
        if ((w & kWarningAttenuated) != 0) {
            std::snprintf(line, sizeof line, "Attenuated by %.2fdB to avoid excessive clipping. ", clipdB);
            text += line;
        }
        if ((w & kWarningExcessiveClipping) != 0) {
            std::snprintf(line, sizeof line, "Excessive clipping in converted file (%.2fdB). ", clipdB);
            text += line;
        }
    }
    // Of the remarks on the source, a read that stopped where the file did comes first: the audio is not all
    // that its header promised.
    if ((w & kWarningAudioEndsEarly) != 0) {
        // srcFrames is 32-bit and srcFramesStated is 64-bit, so the stated count is printed as
        // unsigned long long.
        std::snprintf(line, sizeof line, "Audio ends early: %u of %llu frames. ", srcFrames,
                      static_cast<unsigned long long>(srcFramesStated));
        text += line;
    }
    if ((w & kWarningLengthUnknown) != 0) {
        text += "Length unknown: read to the end of the file. ";
    }
    // Then the common warnings, in the order of their table.
    for (const BitText& e : kCommonWarningTexts) {
        if ((w & e.bit) != 0) {
            text += e.text;
        }
    }
    return text;
}

} // namespace aurelith
