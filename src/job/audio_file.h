#pragma once
// One job of the batch queue: a source file, what is known about it, the settings of its current pass,
// its sample buffers while it converts, and the ten texts of its row in the queue table.

#include "core/bytes.h"
#include "core/huge_pages.h"
#include "core/internal_fault.h"
#include "core/log.h"
#include "core/spill.h"
#include "job/job_settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aurelith {

/// A whole-file buffer of samples, spilled to disk beyond the memory budget.
using SampleBuffer = SpillVector<double>;

/// Job states; there is no state 6.
enum JobState : std::int32_t {
    kStateCreating = 1,
    kStateAdded = 2,
    kStateAnalysing = 3,
    kStateAnalysed = 4,
    kStateQueued = 5,
    kStateConverting = 7,
    kStateConverted = 8,
    kStateConversionFailed = 9,
};

/// Container types of `srcFileType` (and the first output format types).
enum FileType : std::int32_t {
    kFileTypeUnsupported = 0,
    kFileTypeWAV = 2,
    kFileTypeAIFF = 4,
    kFileTypeAIFC = 8,
    kFileTypeFLAC = 16,
};

/// Bits of the `error` word.
enum ErrorBit : std::int32_t {
    kErrorUnknown = 0x0001,
    kErrorMemoryAllocation = 0x0002,
    kErrorCannotOpenFile = 0x0004,
    kErrorCannotSaveFile = 0x0008,
    kErrorInvalidFileType = 0x0010,
    kErrorInvalidFileHeader = 0x0020,
    kErrorUnsupportedFrameRate = 0x0040,
    kErrorUnsupportedChannels = 0x0080,
    kErrorUnsupportedBitDepth = 0x0100,
    kErrorUnsupportedCompression = 0x0200,
    kErrorInvalidAudioData = 0x0400,
    kErrorCancelled = 0x1000,
    kErrorHalfSpeedFrameRate = 0x4000,
};

/// Bits of the `warning` word.
enum WarningBit : std::int32_t {
    kWarningAttenuated = 0x001,
    kWarningExcessiveClipping = 0x002,
    kWarningTooShortForR128 = 0x008,
    kWarningLoudnessAdjusted = 0x010,
    kWarningCDEmphasis = 0x020,
    kWarningJ17Emphasis = 0x040,
    kWarningNoRadar = 0x080,
    kWarningWowNotDetected = 0x100,
    kWarningTruncatedTo4GB = 0x200,
    kWarningAudioEndsEarly = 0x400,
    kWarningLengthUnknown = 0x800,
    kWarningWowSettingsOutOfRange = 0x1000,
};

/// The ten texts of a row; a table column's identifier is the name of the text it shows.
struct RowTexts {
    std::string sourceNameTableText;
    std::string fileTypeTableText;
    std::string stateTableText = "--";
    std::string progressTableText;
    std::string durationTableText = "--";
    std::string frameRateTableText = "--";
    std::string channelsTableText = "--";
    std::string sampleSizeBitsTableText = "--";
    std::string filterTableText = "--";
    std::string destinationNameTableText = "--";

    /// The text whose name is identifier, or nullptr for an unknown identifier.
    const std::string* byName(std::string_view identifier) const;
};

/// The column identifiers in the order the table shows them.
inline constexpr std::string_view kRowTextNames[] = {
    "sourceNameTableText", "fileTypeTableText",        "stateTableText",    "progressTableText",
    "durationTableText",   "frameRateTableText",       "channelsTableText", "sampleSizeBitsTableText",
    "filterTableText",     "destinationNameTableText",
};

/// The picture block of a FLAC source, kept for the output.
struct PictureBlock {
    std::uint32_t type = 0;
    std::string mime;
    std::string description;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t colors = 0;
    ByteBuffer data;
};

class AudioFile : public JobSettings {
public:
    /// Creates the job for one source file in state 2, with the row texts its name and extension give.
    AudioFile(std::string path, bool showFileExt, bool showFullPath);

    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Identity, paths and row state.
    std::string inputFile;
    std::int32_t srcFileType = kFileTypeUnsupported;
    std::int32_t dstFileType = 0;
    std::atomic<std::int32_t> state{kStateCreating};
    std::int32_t contextAction = 0;

    // Status words.
    std::atomic<std::int32_t> error{0};
    std::atomic<std::int32_t> warning{0};
    std::atomic<std::uint64_t> warning_1{0};
    std::atomic<std::uint64_t> warning_2{0};

    // Source data and metadata.
    ByteBuffer srcAudioData;
    ByteBuffer srcID3ChunkData;
    ByteBuffer srcBextChunkData;
    ByteBuffer srcIXMLChunkData;
    // The source's first LIST chunk of list type "INFO" (title, artist and the like), header included.
    ByteBuffer srcListInfoChunkData;
    std::optional<PictureBlock> srcPictureChunkDict;
    std::optional<std::vector<std::string>> srcVorbisComments;
    std::uint32_t discardBytes = 0;

    // Format facts of source and destination.
    std::int32_t srcEndianessValues = 0;
    std::int32_t dstEndianessValues = 0;
    std::int32_t srcEndianessData = 0;
    std::int32_t dstEndianessData = 0;
    std::uint32_t srcFrames = 0;
    // The frames the header promised when the audio ends before them (warning 0x400).
    std::uint64_t srcFramesStated = 0;
    std::uint32_t dstFrames = 0;
    double srcFrameRate = 0.0;
    double dstFrameRate = 0.0;
    std::int32_t upsampleType = 1;
    // The resampler that changed the rate in this conversion: 0 none ran, else resamplerQuality's value.
    std::int32_t resamplerUsed = 0;
    std::uint32_t srcChannels = 0;
    std::uint32_t dstChannels_1 = 0;
    std::uint32_t dstChannels_2 = 0;
    std::uint32_t dstChannelsData = 0;
    std::uint32_t dstChannelsStart = 0;
    std::uint32_t srcSampleBits = 0;
    // The bits of each source sample that carry audio as its header states them (20 in a 24-bit sample, say):
    // what the row shows, while srcSampleBits is the depth the samples are read and processed at.
    std::uint32_t srcValidBits = 0;
    std::uint32_t dstSampleBits = 0;
    std::uint32_t srcSampleBytes = 0;
    std::uint32_t dstSampleBytes = 0;

    // Sample buffers of a conversion.
    SampleBuffer audioIn;
    SampleBuffer audioBuf_0;
    SampleBuffer audioBuf_0_sub;
    SampleBuffer audioBuf_1;
    SampleBuffer audioBuf_2;
    ByteBuffer dstAudioData;

    // Results.
    double clipPercent = 0.0;
    double clipFactor = 0.0;
    double clipdB = 0.0;
    std::int64_t clipOption = 0;
    double rmsRatio = 0.0;
    double ccc = 0.0;
    std::vector<std::string> srcMetrics;
    std::vector<std::string> midMetrics;
    std::vector<std::string> dstMetrics;
    // R128 results, empty when not measured: R128 off, a track too short for the blocks a value needs, or
    // audio without gated loudness (silence). A reader must say "not measured", never show a number. The
    // true peak of digital silence is a measurement: minus infinity.
    std::optional<double> srcLoudnessValue;
    std::optional<double> dstLoudnessValue;
    std::optional<double> srcLoudnessRange;
    std::optional<double> dstLoudnessRange;
    std::optional<double> srcMaxTruePeakLevel;
    std::optional<double> dstMaxTruePeakLevel;
    std::optional<double> srcMaxMomentaryLoudness;
    std::optional<double> dstMaxMomentaryLoudness;
    std::optional<double> srcMaxShortTermLoudness;
    std::optional<double> dstMaxShortTermLoudness;

    /// A consistent copy of the row texts, for the main thread.
    RowTexts rowTexts() const;

    /// Replaces one row text.
    void setText(std::string RowTexts::*text, std::string value);

    /// Appends to one row text.
    void appendText(std::string RowTexts::*text, std::string_view value);

    /// Reports progress of the running step (0 and 100 always shown, others at most every 0.1 s).
    void updateProgressTableText(std::uint32_t percent);

    /// Asks the host to redraw this job's row; does nothing without a host.
    void postRefresh() const;

    /// Asks the running pass to stop at its next stage with "Cancelled. "; false when it already wrote its
    /// output or was cancelled before.
    bool requestCancel();

    /// Marks the moment the pass starts writing its output, after which a cancel no longer applies; false
    /// when a cancel came first.
    bool commitOutput();

    /// Lets the next pass be cancelled again after an earlier one committed; a pending cancel stays.
    void allowCancel() {
        int committed = kOutputCommitted;
        cancelState_.compare_exchange_strong(committed, kRunning);
    }

    /// Copies the settings of a pass into the job.
    void takeSettings(const JobSettings& settings);

    /// Ends a failed pass: destination "--" and the texts of every error bit as the state text.
    void composeErrorText();

    /// The texts of the set warning bits in display order; the conversion-only bits when asked.
    std::string warningTexts(bool afterConversion) const;

    /// The source-name text of a path under the two display options.
    static std::string sourceName(const std::string& path, bool showFileExt, bool showFullPath);

private:
    enum CancelState : int { kRunning, kCancelRequested, kOutputCommitted };
    std::atomic<int> cancelState_{kRunning};
    mutable std::mutex textsMutex_;
    RowTexts texts_;
    std::chrono::steady_clock::time_point progressTableTextLastUpdate;
};

/// The container a file name's extension names (any case): WAV, FLAC, AIFF-C for every AIFF name, else 0.
std::int32_t fileTypeOfPath(const std::string& path);

/// The source depth a row shows: the valid bits its header states, else the depth it is read at.
inline std::uint32_t shownSourceBits(const AudioFile& job) {
    return job.srcValidBits != 0 ? job.srcValidBits : job.srcSampleBits;
}

/// The texts of the set error bits, in ascending bit order.
std::string errorTexts(std::int32_t error);

/// The buffer enhancement slot 1 or 2 writes: audioBuf_1 or audioBuf_2, or its input audioBuf_0 or audioBuf_1
/// while that output is left empty because the slot writes over its input.
SampleBuffer& slotOutput(AudioFile& job, unsigned slot);

/// For tests: how many more buffer allocations on this thread succeed before one fails (negative: all do).
inline thread_local std::int64_t allocationsBeforeFailure = -1;

/// Resizes a buffer to n zeroed elements, with room for spare more; on failure logs "<ERROR> Memory
/// allocation", sets error bit 1 and returns false.
template <class T, class A>
bool allocateBuffer(AudioFile& job, std::vector<T, A>& buffer, std::size_t n, std::size_t spare = 0) {
    try {
        if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) {
            throw std::bad_alloc();
        }
        // Reserved first, so that the pages can be prepared (huge, faulted in by every processor) before the
        // zero fill touches them.
        std::vector<T, A>().swap(buffer);
        buffer.reserve(n + spare);
        // Spilled pages come from the page cache as they are needed.
        if (!isSpilled(buffer.data())) {
            prepareFreshBuffer(buffer.data(), (n + spare) * sizeof(T));
        }
        buffer.resize(n);
        return true;
    } catch (const std::bad_alloc&) {
        std::vector<T, A>().swap(buffer);
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return false;
    } catch (const std::length_error&) {
        std::vector<T, A>().swap(buffer);
        logLine("<ERROR> Memory allocation");
        job.error |= kErrorMemoryAllocation;
        return false;
    }
}

} // namespace aurelith
