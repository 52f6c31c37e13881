#include "review/compare_pair.h"

#include "core/huge_pages.h"
#include "core/kernel_dispatch.h"
#include "core/memory_budget.h"
#include "core/parallel.h"
#include "core/space_text.h"
#include "dsp/phono/wind_up.h"
#include "dsp/resampler_kernels.h"
#include "dsp/split_frames.h"
#include "formats/aiff_reader.h"
#include "formats/flac_reader.h"
#include "formats/metadata_chunk.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_plan.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <queue>
#include <type_traits>

namespace aurelith {
namespace {

using JobPtr = std::unique_ptr<AudioFile>;

// What marks a coding-history line as one this product wrote.
constexpr std::string_view kProductHistoryMark = ",T=Aurelith ";

// The capture-speed settings there are; capturePlan turns each into what the conversion did.
constexpr std::int32_t kCaptureSpeeds = 6;

// A removed stretch stands out when it exceeds this many times the typical level of its channel, and never
// below kEventFloor: what is left of a faithful conversion is noise, whose peaks stay well under that.
constexpr double kEventFactor = 10.0;
constexpr double kEventFloor = 1e-4;
// Parts of one event closer than this are one event: a click is rarely a single sample above the level.
constexpr double kEventMergeSeconds = 0.001;

// A result holding less than this of the source has no level to match it at.
constexpr double kSmallestGain = 1e-3;

// Source frames fed to libsoxr before and after the span, so that its filter has settled at both ends.
constexpr double kResampleMarginSeconds = 0.1;
constexpr std::uint64_t kChunkFrames = 16384;
// Frames a pass decodes and reads back at a time, few enough that they are still in the cache.
constexpr std::uint64_t kCachedFrames = 4096;
// Frames of a block the search for outstanding differences rules out at once, from its largest.
constexpr std::uint64_t kScanFrames = 256;

std::string nameOf(const std::filesystem::path& path) {
    return path.filename().string();
}

// The texts of the error bits as the end of a sentence: "invalid file header."
std::string reasonOf(std::int32_t error) {
    std::string text = errorTexts(error);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// Reads a file through the reader of its container as a conversion does: its headers and metadata, and
// with withSamples its sample bytes in srcAudioData. False with "Cannot read NAME: reason." otherwise.
bool readFile(const std::filesystem::path& path, bool withSamples, JobPtr& job, std::string& error) {
    const std::string prefix = "Cannot read " + nameOf(path) + ": ";
    job = std::make_unique<AudioFile>(path.string(), false, false);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = prefix + "no such file.";
        return false;
    }
    const bool headerOnly = !withSamples;
    switch (job->srcFileType) {
    case kFileTypeWAV:
        AnalyseWAV(*job, headerOnly);
        break;
    case kFileTypeAIFF:
    case kFileTypeAIFC:
        AnalyseAIFC(*job, headerOnly);
        break;
    case kFileTypeFLAC:
        AnalyseFLAC(*job, headerOnly);
        break;
    default:
        error = prefix + "unsupported file type.";
        return false;
    }
    if (job->error == 0 && job->srcFrames == 0) {
        job->error |= kErrorInvalidAudioData;
    }
    // The lanes are decoded from the 16- and 24-bit samples every output of this product has.
    if (job->error == 0 && job->srcSampleBytes != 2 && job->srcSampleBytes != 3) {
        job->error |= kErrorUnsupportedBitDepth;
    }
    if (job->error != 0) {
        error = prefix + reasonOf(job->error);
        return false;
    }
    return true;
}

// Samples of Bytes bytes in either order as floats at full scale 1: the bytes fill the top of a 32-bit word,
// whose full scale is 2^31. Every 16- and 24-bit integer is exact in a float, and so is its scaling. On a
// little-endian processor every sample but the last is read as a whole word, which the shift or the byte swap
// and the mask bring into place; the last would read past the samples.
template <unsigned Bytes, bool BigEndian>
void decodeSamples(const std::uint8_t* bytes, std::uint64_t first, std::size_t count, float* out) {
    constexpr unsigned kUnused = 32 - 8 * Bytes;
    const std::uint8_t* in = bytes + first * Bytes;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 1 < count; ++i) {
            std::uint32_t word = 0;
            std::memcpy(&word, in + Bytes * i, sizeof word);
            word = BigEndian ? __builtin_bswap32(word) >> kUnused << kUnused : word << kUnused;
            out[i] = static_cast<float>(static_cast<std::int32_t>(word)) * 0x1p-31f;
        }
    }
    for (; i < count; ++i) {
        std::uint32_t word = 0;
        for (unsigned b = 0; b < Bytes; ++b) {
            const unsigned place = BigEndian ? 3 - b : 4 - Bytes + b;
            word |= std::uint32_t{in[Bytes * i + b]} << (8 * place);
        }
        out[i] = static_cast<float>(static_cast<std::int32_t>(word)) * 0x1p-31f;
    }
}

// The sample bytes a reader left in a job, decoded where a lane needs them: the lanes hold floats, so no
// buffer of doubles is made for a whole file.
class StoredSamples {
public:
    explicit StoredSamples(const AudioFile& job) : bytes_(job.srcAudioData.data()) {
        const bool bigEndian = job.srcEndianessData == 1;
        if (job.srcSampleBytes == 2) {
            decode_ = bigEndian ? decodeSamples<2, true> : decodeSamples<2, false>;
        } else {
            decode_ = bigEndian ? decodeSamples<3, true> : decodeSamples<3, false>;
        }
    }

    /// Samples [first, first + count) into out.
    void decode(std::uint64_t first, std::size_t count, float* out) const {
        decode_(bytes_, first, count, out);
    }

private:
    const std::uint8_t* bytes_;
    void (*decode_)(const std::uint8_t*, std::uint64_t, std::size_t, float*) = nullptr;
};

// The flag of the single enhancement a word of prior-conversion marks names.
std::uint64_t flagOfMarks(std::uint64_t marks) {
    for (const Enhancement& e : kCatalogue) {
        if ((marks >> e.markBit & 1) != 0) {
            return e.flag;
        }
    }
    return kFlagNone;
}

std::string enhancementCodes(std::uint64_t flag1, std::uint64_t flag2) {
    std::string codes;
    for (const std::uint64_t flag : {flag1, flag2}) {
        const Enhancement* e = findEnhancement(flag);
        if (e != nullptr && flag != kFlagNone) {
            codes += (codes.empty() ? "" : " + ") + std::string(e->code);
        }
    }
    return codes.empty() ? "None" : codes;
}

// The last line of a bext chunk's coding history, without its line end.
std::string lastHistoryLine(const ByteBuffer& bext) {
    if (bext.size() <= kBextChunkBytes) {
        return {};
    }
    std::string history(bext.begin() + static_cast<std::ptrdiff_t>(kBextChunkBytes), bext.end());
    while (!history.empty() && (history.back() == '\0' || history.back() == '\r' || history.back() == '\n')) {
        history.pop_back();
    }
    const std::size_t end = history.find_last_of("\r\n");
    return end == std::string::npos ? history : history.substr(end + 1);
}

// The resampler the coding-history line of this conversion names (0 when none changed the rate); nothing when
// the line is not this product's or describes a file of another rate.
std::optional<std::int32_t> historyResampler(const std::string& line, double resultRate) {
    if (line.find(kProductHistoryMark) == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t rateAt = line.find("F=");
    if (rateAt == std::string::npos || std::strtod(line.c_str() + rateAt + 2, nullptr) != resultRate) {
        return std::nullopt;
    }
    if (line.ends_with(kStandardResamplerHistory)) {
        return kResamplerStandard;
    }
    if (line.ends_with(kTransparentResamplerHistory)) {
        return kResamplerTransparent;
    }
    return 0;
}

std::string resamplerText(std::int32_t used) {
    switch (used) {
    case kResamplerStandard:
        return std::string(kStandardResamplerHistory.substr(2));
    case kResamplerTransparent:
        return std::string(kTransparentResamplerHistory.substr(2));
    default:
        return "no resampler";
    }
}

// Where a source frame lands through the rate changes of a conversion: each stage maps a position x of its
// input to k x + c of its output, so the whole chain maps it to scale x + offset.
struct ConversionPath {
    double rate = 0.0;
    std::uint64_t frames = 0;
    double scale = 1.0;
    double offset = 0.0;
    std::int32_t resamplerUsed = 0;

    void stage(double k, double c) {
        scale *= k;
        offset = offset * k + c;
    }
};

// The tabled kernels are symmetric and causal: each delays by half its length at the rate it runs at.
template <class Kernel> constexpr double halfLength(const Kernel& kernel) {
    return static_cast<double>(kernel.size() - 1) / 2.0;
}

// What the conversion of a source of rate and frames does to positions and counts with these choices (the
// order of the stages in the conversion pass); nothing when the conversion refuses them.
std::optional<ConversionPath> conversionPath(double rate, std::uint64_t frames, std::uint64_t flag1,
                                             std::uint64_t flag2, std::int32_t quality, bool hiRes,
                                             const CapturePlan& capture) {
    ConversionPath path{rate, frames};
    const bool standard = quality == kResamplerStandard;
    if (capture.halfSpeed) {
        if (rate != 44100.0 && rate != 48000.0 && rate != 88200.0 && rate != 96000.0) {
            return std::nullopt;
        }
        path.rate = 2.0 * rate;
    }
    const bool unprocessed = (flag1 == kFlagNone || flag1 == kFlagHiRes) && flag2 == kFlagNone;
    const bool keepsHighRate = quality == kResamplerTransparent && unprocessed;
    const bool quad = (path.rate == 176400.0 || path.rate == 192000.0) && !keepsHighRate;
    if (quad) {
        path.frames /= 2;
        path.rate /= 2.0;
        path.stage(0.5, standard ? halfLength(kQuadDownSampleKernel) / 2.0 : 0.0);
        path.resamplerUsed = quality;
    }
    if (hiRes && (path.rate == 44100.0 || path.rate == 48000.0)) {
        path.frames *= 2;
        path.rate *= 2.0;
        path.stage(2.0, standard ? halfLength(kDualUpSampleKernel) : 0.0);
        path.resamplerUsed = quality;
    }
    if (capture.speedFactor != 0.0) {
        const auto d = static_cast<unsigned>(capture.speedFactor);
        const std::array<double, 31>* taps = kernel::windUpTaps(path.rate, d);
        if (taps == nullptr) {
            return std::nullopt;
        }
        path.frames = kernel::windUpFrames(path.frames, d);
        // Output i is the input stuffed with zeros to three times its rate, filtered and taken at i x d.
        path.stage(3.0 / d, halfLength(*taps) / d);
    }
    if (quad && !capture.halfSpeed) {
        path.frames *= 2;
        path.rate *= 2.0;
        path.stage(2.0, standard ? halfLength(kQuadUpSampleKernel) : 0.0);
    }
    return path;
}

// The smallest n / d equal to ratio; the rate changes of a conversion are products of 2, 1/2 and 3/D.
void asFraction(double ratio, std::int64_t& n, std::int64_t& d) {
    for (d = 1; d < 4096; ++d) {
        n = std::llround(ratio * static_cast<double>(d));
        if (std::fabs(static_cast<double>(n) / static_cast<double>(d) - ratio) < 1e-12) {
            return;
        }
    }
    n = std::llround(ratio * static_cast<double>(d));
}

void report(const std::function<void(double)>& progress, double fraction) {
    if (progress) {
        progress(fraction);
    }
}

// The span in frames of the source and of the lanes.
struct Span {
    std::uint64_t fromFrame = 0;
    std::uint64_t toFrame = 0;
    // Lane frame j is the result-grid position laneStart + j before the delay.
    std::int64_t laneStart = 0;
    std::uint64_t laneFrames = 0;
};

bool spanOf(const AudioFile& source, const AudioFile& result, const Alignment& alignment,
            const std::string& sourceName, const std::string& resultName, std::optional<double> fromSeconds,
            std::optional<double> toSeconds, Span& span, std::string& error) {
    if ((fromSeconds && !std::isfinite(*fromSeconds)) || (toSeconds && !std::isfinite(*toSeconds))) {
        error = "The span to compare must be given in seconds.";
        return false;
    }
    // Only the part of the source that the result holds is compared: a resampler's delay leaves the last
    // moments of the source out of the result.
    const double rate = source.srcFrameRate;
    const double delay = static_cast<double>(alignment.delayFrames);
    const double first = std::max(0.0, std::ceil(-delay / alignment.rateRatio)) / rate;
    const double last =
        std::min(static_cast<double>(source.srcFrames),
                 std::floor((static_cast<double>(result.srcFrames) - delay) / alignment.rateRatio)) /
        rate;
    const double from = std::clamp(fromSeconds.value_or(first), first, std::max(first, last));
    const double to = std::clamp(toSeconds.value_or(last), first, std::max(first, last));
    span.fromFrame = static_cast<std::uint64_t>(std::llround(from * rate));
    span.toFrame = static_cast<std::uint64_t>(std::llround(to * rate));
    span.laneStart = std::llround(static_cast<double>(span.fromFrame) * alignment.rateRatio);
    const std::int64_t laneEnd = std::llround(static_cast<double>(span.toFrame) * alignment.rateRatio);
    if (laneEnd <= span.laneStart) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "The span from %.3f s to %.3f s lies outside %.3f s to %.3f s, the part of %s that %s "
                      "holds.",
                      fromSeconds.value_or(first), toSeconds.value_or(last), first, last, sourceName.c_str(),
                      resultName.c_str());
        error = text;
        return false;
    }
    span.laneFrames = static_cast<std::uint64_t>(laneEnd - span.laneStart);
    return true;
}

// Memory for the comparison: both files' sample bytes, read at once, beside the lanes. Beyond the budget the
// large buffers are spilled as a conversion's are; false with the reason when they cannot be.
bool planMemory(const AudioFile& source, const AudioFile& result, const Span& span, bool keepsLayout,
                std::optional<SpillScope>& spill, std::string& error) {
    const auto sampleBytes = [](const AudioFile& job) {
        return std::uint64_t{job.srcFrames} * job.srcChannels * job.srcSampleBytes;
    };
    const std::uint64_t laneChannels =
        source.srcChannels + result.srcChannels + (keepsLayout ? source.srcChannels : 0);
    const std::uint64_t needed =
        sampleBytes(source) + sampleBytes(result) + span.laneFrames * laneChannels * sizeof(float);
    const std::uint64_t budget = memoryBudgetBytes(0);
    if (needed <= budget / 4 * 3) {
        return true;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path folder(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
    const std::optional<std::uint64_t> space = spillSpace(folder);
    if (!space || *space < needed) {
        error = "Comparing these files needs working space on disk beyond the memory budget: " +
                (space ? spaceShortfallText(needed, *space)
                       : std::string("the temporary folder cannot hold an unlinked file."));
        return false;
    }
    constexpr std::size_t kSpilledBlock = std::size_t{8} << 20;
    constexpr std::uint64_t kSpilledResident = std::uint64_t{512} << 20;
    spill.emplace(folder, std::min<std::uint64_t>(kSpilledBlock, budget / 64),
                  std::min(budget / 2, kSpilledResident));
    return true;
}

// runParallel for work that may throw: what the first part to fail threw is thrown again once every part
// has finished.
void runCatching(unsigned parts, const std::function<void(unsigned part)>& work) {
    std::mutex failureMutex;
    std::exception_ptr failure;
    runParallel(parts, [&](unsigned part) {
        try {
            work(part);
        } catch (...) {
            const std::lock_guard lock(failureMutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Opens a latch when it goes out of scope, however the scope is left: a thread waiting at the latch is never
// left waiting for one that failed.
class LatchOpener {
public:
    explicit LatchOpener(std::latch& latch) : latch_(latch) {}
    ~LatchOpener() { latch_.count_down(); }
    LatchOpener(const LatchOpener&) = delete;
    LatchOpener& operator=(const LatchOpener&) = delete;

private:
    std::latch& latch_;
};

// The frames of [0, frames) split into pieces of kPieceFrames, for passes over whole lanes that run on every
// processor. What each piece sums is kept apart and added up in piece order, so that no figure depends on
// the number of processors.
class Pieces {
public:
    explicit Pieces(std::uint64_t frames)
        : frames_(frames), count_((frames + kPieceFrames - 1) / kPieceFrames), parts_(partsFor(frames)) {}

    std::uint64_t count() const { return count_; }
    unsigned parts() const { return parts_; }

    /// Runs work(part, piece, firstFrame, endFrame) for every piece, each of the parts taking the next piece
    /// left, and returns when all have finished; what a part threw is thrown again here.
    template <class Work> void run(const Work& work) const {
        std::atomic<std::uint64_t> next = 0;
        runCatching(parts_, [&](unsigned part) {
            for (std::uint64_t piece = next++; piece < count_; piece = next++) {
                work(part, piece, piece * kPieceFrames, std::min(frames_, (piece + 1) * kPieceFrames));
            }
        });
    }

private:
    static constexpr std::uint64_t kPieceFrames = std::uint64_t{1} << 16;

    std::uint64_t frames_;
    std::uint64_t count_;
    unsigned parts_;
};

// Samples the passes over the lanes take at a time, each into running values of its own (sums, peaks), so
// that the loops run in vector registers. Sample i goes to lane i % kLanes, and every block of a pass starts
// on a multiple of kLanes samples. The source is stereo (ValidateAudioParameters refuses any other), so lane
// k of a pass over the source, the result or the removed signal holds channel k % channels alone.
constexpr std::size_t kLanes = 8;

// Runs body(first, end) over the frames [firstFrame, endFrame) kCachedFrames at a time, so that what a block
// writes is still in the cache when the same pass reads it back.
template <class Body>
void inCachedBlocks(std::uint64_t firstFrame, std::uint64_t endFrame, const Body& body) {
    for (std::uint64_t at = firstFrame; at < endFrame; at += kCachedFrames) {
        body(at, std::min(endFrame, at + kCachedFrames));
    }
}

// The passes summarise the waveform of the blocks they go through.
static_assert(kCachedFrames % WaveformSummary::kBlockFrames == 0);

// Makes lane a silent lane of frames frames, whose waveform summary the passes that fill it complete. Its
// memory is backed by huge pages that every processor faults in at once: fresh memory costs far more to touch
// the first time than to write.
void allocateLane(Lane& lane, std::string title, std::uint32_t channels, std::uint64_t frames) {
    lane.title = std::move(title);
    lane.channels = channels;
    const std::size_t samples = frames * channels;
    lane.audio.reserve(samples);
    // Spilled pages come from the page cache as they are needed.
    if (!isSpilled(lane.audio.data())) {
        prepareFreshBuffer(lane.audio.data(), samples * sizeof(float));
    }
    lane.audio.resize(samples);
    lane.waveform.emplace(std::span<const float>(lane.audio.data(), lane.audio.size()), channels,
                          WaveformSummary::Deferred{});
}

// The rate change of a resampler: n result frames for every d source frames.
struct RateChange {
    std::int64_t n = 1;
    std::int64_t d = 1;
    double ratio = 1.0;
};

// count frames of the source on the result's grid from grid position start (where source frame start x d / n
// lands) into out: resampled with libsoxr at very high quality and linear phase, whose output frame 0 is its
// input frame 0. It starts at a source frame whose place on the grid is whole, early enough for the filter to
// have settled at start, and reads on as far past the stretch; past the file's end the stretch stays silent.
// False with the reason when libsoxr fails.
bool resampleStretch(const StoredSamples& samples, const AudioFile& source, const RateChange& change,
                     std::uint64_t start, std::uint64_t count, float* out, std::string& error) {
    const std::uint32_t channels = source.srcChannels;
    const auto margin = static_cast<std::uint64_t>(std::ceil(kResampleMarginSeconds * source.srcFrameRate));
    const auto n = static_cast<std::uint64_t>(change.n);
    const auto step = static_cast<std::uint64_t>(change.d);
    const std::uint64_t at = start * step / n;
    const std::uint64_t first = at > margin ? (at - margin) / step * step : 0;
    const std::uint64_t end = std::min<std::uint64_t>(
        source.srcFrames,
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(start + count) / change.ratio)) + margin);
    // Output frames of the resampler before the stretch's first.
    const std::uint64_t skip = start - first / step * n;

    soxr_error_t failure = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
    // The stretches keep every processor busy already.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    const std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(&soxr_delete)> resampler(
        soxr_create(static_cast<double>(change.d), static_cast<double>(change.n), channels, &failure, &io,
                    &quality, &runtime),
        &soxr_delete);
    if (failure != nullptr) {
        error = std::string("The source cannot be resampled: ") + failure + ".";
        return false;
    }
    const std::uint64_t wanted = skip + count;
    const auto outChunk = static_cast<std::size_t>(std::ceil(kChunkFrames * change.ratio)) + 1024;
    std::vector<float> input(kChunkFrames * channels);
    std::vector<float> skipped(outChunk * channels);
    std::uint64_t produced = 0;
    // Where the resampler writes next: the frames before the stretch into a buffer that is let go, the
    // stretch's own straight into out.
    const auto process = [&](const float* in, std::size_t frames, std::size_t* consumed) {
        float* to = produced < skip ? skipped.data() : out + (produced - skip) * channels;
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>(outChunk, produced < skip ? skip - produced : wanted - produced));
        std::size_t written = 0;
        failure = soxr_process(resampler.get(), in, frames, consumed, to, room, &written);
        produced += written;
        return written;
    };
    for (std::uint64_t next = first; next < end && produced < wanted && failure == nullptr;) {
        const auto chunk = static_cast<std::size_t>(std::min(kChunkFrames, end - next));
        samples.decode(next * channels, chunk * channels, input.data());
        std::size_t consumed = 0;
        process(input.data(), chunk, &consumed);
        next += consumed;
    }
    // The frames still in the filter come out as it is flushed.
    while (failure == nullptr && produced < wanted) {
        if (process(nullptr, 0, nullptr) == 0) {
            break;
        }
    }
    if (failure != nullptr) {
        error = std::string("The source cannot be resampled: ") + failure + ".";
        return false;
    }
    return true;
}

// The source over the span on the result's grid, filled stretch by stretch by every thread that calls
// fill(). Changing the rate is the bulk of a long comparison's work: each stretch is resampled on its own,
// from a little before it as a span is, so that the threads share it. The stretches have a set length, so
// that the lane does not depend on the number of processors, and a span shorter than one is resampled whole.
class SourceFill {
public:
    SourceFill(const AudioFile& source, const Alignment& alignment, const Span& span, Lane& lane)
        : source_(source), samples_(source), span_(span), lane_(lane),
          stretches_((span.laneFrames + kStretchFrames - 1) / kStretchFrames) {
        asFraction(alignment.rateRatio, change_.n, change_.d);
        change_.ratio = alignment.rateRatio;
    }

    /// Fills the stretches that no thread has taken until none is left; false with the reason when one
    /// cannot be resampled. progress is told the fraction of the stretches filled.
    bool fill(std::string& error, const std::function<void(double)>& progress) {
        const std::uint32_t channels = source_.srcChannels;
        for (std::uint64_t stretch = next_++; stretch < stretches_; stretch = next_++) {
            const std::uint64_t first = stretch * kStretchFrames;
            const std::uint64_t end = std::min(span_.laneFrames, first + kStretchFrames);
            float* out = lane_.audio.data() + first * channels;
            if (change_.n != change_.d) {
                if (!resampleStretch(samples_, source_, change_,
                                     static_cast<std::uint64_t>(span_.laneStart) + first, end - first, out,
                                     error)) {
                    return false;
                }
            } else {
                // The same rate: the source's own frames, as far as the file holds them.
                const std::uint64_t frames = source_.srcFrames;
                const std::uint64_t held = std::min(end, frames - std::min(frames, span_.fromFrame));
                samples_.decode((span_.fromFrame + first) * channels,
                                (std::max(held, first) - first) * channels, out);
            }
            report(progress, static_cast<double>(++filled_) / static_cast<double>(stretches_));
        }
        return true;
    }

private:
    // Lane frames per stretch: a few dozen seconds, so that a thread that starts late still gets its share
    // of a long span, while the filter's start before each costs little.
    static constexpr std::uint64_t kStretchFrames = std::uint64_t{1} << 22;

    const AudioFile& source_;
    StoredSamples samples_;
    const Span& span_;
    Lane& lane_;
    RateChange change_;
    std::uint64_t stretches_;
    std::atomic<std::uint64_t> next_ = 0;
    std::atomic<std::uint64_t> filled_ = 0;
};

// The titles of the result's lanes: "Result" for one lane of all its channels, else one per channel.
std::vector<std::string> resultTitlesOf(std::uint32_t channels, bool oneLane) {
    if (oneLane) {
        return {"Result"};
    }
    std::vector<std::string> titles;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // The six channels as the output types that write one of them name it: "WAV L" ... "WAV sR".
        titles.push_back(channels == 6 ? "Result " + fileTypeText(256 << c).substr(4)
                                       : "Result Ch " + std::to_string(c + 1));
    }
    return titles;
}

// The sums a least-squares fit of the result to the source takes, over some frames, per lane.
struct FitSums {
    std::array<double, kLanes> cross{};
    std::array<double, kLanes> power{};
};

// The loops the passes spend their time in are kernels run through runKernel, in the variant for this
// processor; every operation in them is exact, so each variant gives the same bits.

// Adds count samples of source and result to the sums of a fit.
struct FitKernel {
    [[gnu::always_inline]] static void run(const float* __restrict source, const float* __restrict result,
                                           std::size_t count, FitSums* sums) {
        FitSums own = *sums;
        std::size_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                const double s = source[i + k];
                own.cross[k] += s * result[i + k];
                own.power[k] += s * s;
            }
        }
        for (; i < count; ++i) {
            const double s = source[i];
            own.cross[i % kLanes] += s * result[i];
            own.power[i % kLanes] += s * s;
        }
        *sums = own;
    }
};

// The differences of count samples of source and result (brought back to the source's level by gain) as
// floats into differences, and the largest magnitude of each lane's into largest.
struct DifferenceKernel {
    [[gnu::always_inline]] static void run(const float* __restrict source, const float* __restrict result,
                                           double gain, float* __restrict differences, std::size_t count,
                                           double* largest) {
        std::array<double, kLanes> own{};
        std::size_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                const double difference = source[i + k] - result[i + k] / gain;
                differences[i + k] = static_cast<float>(difference);
                own[k] = std::max(own[k], std::fabs(difference));
            }
        }
        for (; i < count; ++i) {
            const double difference = source[i] - result[i] / gain;
            differences[i] = static_cast<float>(difference);
            own[i % kLanes] = std::max(own[i % kLanes], std::fabs(difference));
        }
        std::copy(own.begin(), own.end(), largest);
    }
};

// The peak and the sum of squares of each lane of a pass.
struct LaneLevels {
    std::array<float, kLanes> peak{};
    std::array<double, kLanes> power{};
};

// The removed samples of count from source and result (brought back to the source's level by inverse) into
// removed, with the levels of each lane raised by them.
struct RemoveKernel {
    [[gnu::always_inline]] static void run(const float* __restrict source, const float* __restrict result,
                                           float inverse, float* __restrict removed, std::size_t count,
                                           LaneLevels* levels) {
        LaneLevels own = *levels;
        std::size_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                const float x = source[i + k] - result[i + k] * inverse;
                removed[i + k] = x;
                own.peak[k] = std::max(own.peak[k], std::fabs(x));
                own.power[k] += double(x) * x;
            }
        }
        for (; i < count; ++i) {
            const float x = source[i] - result[i] * inverse;
            removed[i] = x;
            own.peak[i % kLanes] = std::max(own.peak[i % kLanes], std::fabs(x));
            own.power[i % kLanes] += double(x) * x;
        }
        *levels = own;
    }
};

// The sums of a fit over every frame, from those of its pieces added in order.
struct Fit {
    double cross = 0.0;
    double power = 0.0;

    explicit Fit(const std::vector<FitSums>& pieces) {
        for (const FitSums& piece : pieces) {
            cross += std::accumulate(piece.cross.begin(), piece.cross.end(), 0.0);
            power += std::accumulate(piece.power.begin(), piece.power.end(), 0.0);
        }
    }

    // The factor that brings the source nearest the result.
    double gain() const { return power > 0.0 ? cross / power : 1.0; }
};

// Decodes the result's channels over the span, from its frame laneStart + delay, into the lanes after the
// source: one lane of all of them, or one lane per channel. Each block is fitted to the source while it is
// still in the cache, and both lanes' waveforms summarised: the fit's sums of each piece are returned when
// the result is one lane.
std::vector<FitSums> fillResultLanes(const AudioFile& result, const Alignment& alignment, const Span& span,
                                     bool oneLane, std::vector<Lane>& lanes) {
    const std::uint32_t channels = result.srcChannels;
    Lane& source = lanes[0];
    Lane* lane = &lanes[1];
    const std::size_t count = oneLane ? 1 : channels;
    // The lane frames the result holds: lane frame j is its frame first + j.
    const std::int64_t first = span.laneStart + alignment.delayFrames;
    const auto laneFrames = static_cast<std::int64_t>(span.laneFrames);
    const auto heldFirst = static_cast<std::uint64_t>(std::clamp<std::int64_t>(-first, 0, laneFrames));
    const auto heldEnd = static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(result.srcFrames) - first,
                                 static_cast<std::int64_t>(heldFirst), laneFrames));
    const StoredSamples samples(result);
    const Pieces pieces(span.laneFrames);
    std::vector<FitSums> fit(oneLane ? pieces.count() : 0);
    pieces.run([&](unsigned, std::uint64_t piece, std::uint64_t pieceFirst, std::uint64_t pieceEnd) {
        std::vector<float> frames(oneLane ? 0 : kCachedFrames * channels);
        FitSums sums;
        inCachedBlocks(pieceFirst, pieceEnd, [&](std::uint64_t at, std::uint64_t atEnd) {
            const std::uint64_t from = std::clamp(at, heldFirst, heldEnd);
            const std::uint64_t to = std::clamp(atEnd, heldFirst, heldEnd);
            const auto resultFrame = static_cast<std::uint64_t>(first + static_cast<std::int64_t>(from));
            if (oneLane) {
                float* audio = lane->audio.data();
                samples.decode(resultFrame * channels, (to - from) * channels, audio + from * channels);
                runKernel<FitKernel>(source.audio.data() + at * channels, audio + at * channels,
                                     (atEnd - at) * channels, &sums);
            } else {
                samples.decode(resultFrame * channels, (to - from) * channels, frames.data());
                for (std::uint64_t j = from; j < to; ++j) {
                    for (std::uint32_t c = 0; c < channels; ++c) {
                        lane[c].audio[j] = frames[(j - from) * channels + c];
                    }
                }
            }
            source.waveform->summarise(at, atEnd);
            for (std::size_t l = 0; l < count; ++l) {
                lane[l].waveform->summarise(at, atEnd);
            }
        });
        if (oneLane) {
            fit[piece] = sums;
        }
    });
    return fit;
}

double decibelsOf(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : SpanLevels{}.peakDb;
}

// Counts of magnitudes by the top bits of their floats (exponent and three mantissa bits, which order like
// the values): a median to within a fraction of a decibel, without a copy to sort.
class MagnitudeHistogram {
public:
    void add(float value) { ++bins_[std::bit_cast<std::uint32_t>(value) << 1 >> (kShift + 1)]; }

    void merge(const MagnitudeHistogram& other) {
        std::transform(bins_.begin(), bins_.end(), other.bins_.begin(), bins_.begin(), std::plus<>());
    }

    double median() const {
        const std::uint64_t count = std::accumulate(bins_.begin(), bins_.end(), std::uint64_t{0});
        std::uint64_t seen = 0;
        for (std::uint32_t bin = 0; bin < bins_.size(); ++bin) {
            seen += bins_[bin];
            if (2 * seen >= count) {
                return std::bit_cast<float>(bin << kShift | std::uint32_t{1} << (kShift - 1));
            }
        }
        return 0.0;
    }

private:
    static constexpr unsigned kShift = 20;
    std::vector<std::uint64_t> bins_ = std::vector<std::uint64_t>(std::size_t{1} << (31 - kShift), 0);
};

// Histograms of each channel, one set per part of a pass.
class ChannelHistograms {
public:
    ChannelHistograms(unsigned parts, std::uint32_t channels)
        : channels_(channels), histograms_(std::size_t{parts} * channels) {}

    // The histogram a part counts channel c in.
    MagnitudeHistogram& of(unsigned part, std::uint32_t c) {
        return histograms_[std::size_t{part} * channels_ + c];
    }

    // The level above which a difference stands out of each channel: kEventFactor times the median of its
    // magnitudes, and never below kEventFloor.
    std::vector<double> outstandingLevels() {
        std::vector<double> levels(channels_);
        for (std::uint32_t c = 0; c < channels_; ++c) {
            for (std::size_t at = channels_ + c; at < histograms_.size(); at += channels_) {
                histograms_[c].merge(histograms_[at]);
            }
            levels[c] = std::max(kEventFactor * histograms_[c].median(), kEventFloor);
        }
        return levels;
    }

private:
    std::uint32_t channels_;
    std::vector<MagnitudeHistogram> histograms_;
};

// The level of the result against the source, from the sums of a first fit over every frame. What the
// conversion took out (clicks, say) weighs in that fit as level lost everywhere, so a second one leaves out
// the frames where the difference stands out of its channel's typical level, the median: few, so that their
// sums are taken out of the first fit's. One pass counts the differences for the medians and keeps the
// largest of each block of kScanFrames, so that only the blocks where one stands out are read again.
double levelOf(const Lane& source, const Lane& result, const std::vector<FitSums>& firstFit) {
    const Fit all(firstFit);
    const double first = all.gain();
    if (!(std::fabs(first) >= kSmallestGain)) {
        return 1.0;
    }
    const std::uint32_t channels = source.channels;
    const float* s = source.audio.data();
    const float* r = result.audio.data();
    const std::uint64_t frames = source.frames();
    const Pieces pieces(frames);
    ChannelHistograms histograms(pieces.parts(), channels);
    // Per block and channel, the largest magnitude of the difference.
    std::vector<double> largest((frames + kScanFrames - 1) / kScanFrames * channels, 0.0);
    pieces.run([&](unsigned part, std::uint64_t, std::uint64_t firstFrame, std::uint64_t endFrame) {
        std::array<MagnitudeHistogram*, kLanes> counts;
        for (std::size_t k = 0; k < kLanes; ++k) {
            counts[k] = &histograms.of(part, static_cast<std::uint32_t>(k % channels));
        }
        std::vector<float> differences(kScanFrames * channels);
        std::array<double, kLanes> lanes;
        for (std::uint64_t from = firstFrame; from < endFrame; from += kScanFrames) {
            const std::size_t count = (std::min(endFrame, from + kScanFrames) - from) * channels;
            runKernel<DifferenceKernel>(s + from * channels, r + from * channels, first, differences.data(),
                                        count, lanes.data());
            for (std::size_t i = 0; i < count; ++i) {
                counts[i % kLanes]->add(differences[i]);
            }
            double* block = &largest[from / kScanFrames * channels];
            for (std::size_t k = 0; k < kLanes; ++k) {
                block[k % channels] = std::max(block[k % channels], lanes[k]);
            }
        }
    });
    const std::vector<double> thresholds = histograms.outstandingLevels();
    std::vector<FitSums> outstanding(pieces.count());
    pieces.run([&](unsigned, std::uint64_t piece, std::uint64_t firstFrame, std::uint64_t endFrame) {
        for (std::uint64_t from = firstFrame; from < endFrame; from += kScanFrames) {
            const double* block = &largest[from / kScanFrames * channels];
            bool standsOut = false;
            for (std::uint32_t c = 0; c < channels; ++c) {
                standsOut = standsOut || block[c] > thresholds[c];
            }
            for (std::uint64_t j = from; standsOut && j < std::min(endFrame, from + kScanFrames); ++j) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const std::size_t i = j * channels + c;
                    if (std::fabs(s[i] - r[i] / first) > thresholds[c]) {
                        runKernel<FitKernel>(s + j * channels, r + j * channels, std::size_t{channels},
                                             &outstanding[piece]);
                        break;
                    }
                }
            }
        }
    });
    const Fit left(outstanding);
    const double power = all.power - left.power;
    const double second = power > 0.0 ? (all.cross - left.cross) / power : 1.0;
    return std::fabs(second) >= kSmallestGain ? second : first;
}

// What the conversion took out, into the removed lane: the source less the result brought back to the
// source's level, with each channel's levels and the level above which its events stand out, all from one
// pass.
void removedLane(const Lane& source, const Lane& result, double gain, Lane& removed,
                 std::vector<SpanLevels>& levels, std::vector<double>& thresholds) {
    const std::uint32_t channels = source.channels;
    const float inverse = static_cast<float>(1.0 / gain);
    const float* s = source.audio.data();
    const float* r = result.audio.data();
    float* out = removed.audio.data();
    const Pieces pieces(source.frames());
    ChannelHistograms histograms(pieces.parts(), channels);
    std::vector<LaneLevels> pieceLevels(pieces.count());
    pieces.run([&](unsigned part, std::uint64_t piece, std::uint64_t firstFrame, std::uint64_t endFrame) {
        std::array<MagnitudeHistogram*, kLanes> counts;
        for (std::size_t k = 0; k < kLanes; ++k) {
            counts[k] = &histograms.of(part, static_cast<std::uint32_t>(k % channels));
        }
        inCachedBlocks(firstFrame, endFrame, [&](std::uint64_t from, std::uint64_t to) {
            const std::size_t first = from * channels;
            const std::size_t end = to * channels;
            runKernel<RemoveKernel>(s + first, r + first, inverse, out + first, end - first,
                                    &pieceLevels[piece]);
            for (std::size_t i = first; i < end; ++i) {
                counts[i % kLanes]->add(out[i]);
            }
            removed.waveform->summarise(from, to);
        });
    });
    std::vector<double> peak(channels, 0.0);
    std::vector<double> power(channels, 0.0);
    for (const LaneLevels& piece : pieceLevels) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            peak[k % channels] = std::max<double>(peak[k % channels], piece.peak[k]);
            power[k % channels] += piece.power[k];
        }
    }
    levels.assign(channels, SpanLevels{});
    const std::uint64_t frames = removed.frames();
    for (std::uint32_t c = 0; c < channels; ++c) {
        levels[c].peakDb = decibelsOf(peak[c]);
        levels[c].rmsDb =
            frames > 0 ? decibelsOf(std::sqrt(power[c] / static_cast<double>(frames))) : levels[c].rmsDb;
    }
    thresholds = histograms.outstandingLevels();
}

// Stretches of the removed signal above each channel's threshold, parts closer than a millisecond merged;
// the strongest kept, in time order. Each piece finds its own stretches, reading only the blocks whose
// waveform summary reaches above a threshold, and those that the boundary between two pieces cut are joined
// again.
std::vector<RemovedEvent> removedEvents(const Lane& removed, const std::vector<double>& thresholds,
                                        double firstSecond, double framesPerSecond) {
    const std::uint32_t channels = removed.channels;
    const auto merge = static_cast<std::uint64_t>(std::ceil(kEventMergeSeconds * framesPerSecond));
    struct Stretch {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        float peak = 0.0f;
        std::uint32_t channel = 0;
    };
    const float* audio = removed.audio.data();
    const WaveformSummary& summary = *removed.waveform;
    constexpr std::uint64_t kBlock = WaveformSummary::kBlockFrames;
    const Pieces pieces(removed.frames());
    std::vector<std::vector<Stretch>> found(pieces.count());
    pieces.run([&](unsigned, std::uint64_t piece, std::uint64_t firstFrame, std::uint64_t endFrame) {
        const auto blocks = static_cast<std::uint32_t>((endFrame - firstFrame + kBlock - 1) / kBlock);
        std::vector<bool> above(blocks, false);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::vector<OverviewColumn> extremes =
                summary.columns(c, firstFrame, static_cast<double>(kBlock), blocks);
            for (std::uint32_t b = 0; b < blocks; ++b) {
                above[b] = above[b] || std::max(-extremes[b].min, extremes[b].max) > thresholds[c];
            }
        }
        std::vector<Stretch>& stretches = found[piece];
        for (std::uint32_t b = 0; b < blocks; ++b) {
            if (!above[b]) {
                continue;
            }
            const std::uint64_t from = firstFrame + b * kBlock;
            for (std::uint64_t j = from; j < std::min(endFrame, from + kBlock); ++j) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const float level = std::fabs(audio[j * channels + c]);
                    if (level <= thresholds[c]) {
                        continue;
                    }
                    if (stretches.empty() || j - stretches.back().last > merge) {
                        stretches.push_back({j, j, 0.0f, c});
                    }
                    Stretch& open = stretches.back();
                    open.last = j;
                    if (level > open.peak) {
                        open.peak = level;
                        open.channel = c;
                    }
                }
            }
        }
    });
    const auto weaker = [](const RemovedEvent& a, const RemovedEvent& b) { return a.peakDb > b.peakDb; };
    std::priority_queue<RemovedEvent, std::vector<RemovedEvent>, decltype(weaker)> strongest(weaker);
    std::optional<Stretch> open;
    const auto close = [&] {
        strongest.push({firstSecond + static_cast<double>(open->first) / framesPerSecond,
                        static_cast<double>(open->last - open->first + 1) / framesPerSecond,
                        decibelsOf(open->peak), open->channel});
        if (strongest.size() > kMaxRemovedEvents) {
            strongest.pop();
        }
        open.reset();
    };
    for (const std::vector<Stretch>& stretches : found) {
        for (const Stretch& stretch : stretches) {
            if (open && stretch.first - open->last > merge) {
                close();
            }
            if (!open) {
                open = stretch;
                continue;
            }
            open->last = stretch.last;
            if (stretch.peak > open->peak) {
                open->peak = stretch.peak;
                open->channel = stretch.channel;
            }
        }
    }
    if (open) {
        close();
    }
    std::vector<RemovedEvent> events;
    for (; !strongest.empty(); strongest.pop()) {
        events.push_back(strongest.top());
    }
    std::sort(events.begin(), events.end(),
              [](const RemovedEvent& a, const RemovedEvent& b) { return a.time < b.time; });
    return events;
}

bool alignmentOf(const AudioFile& source, const AudioFile& result, const std::string& sourceName,
                 const std::string& resultName, Alignment& alignment, std::string& error) {
    if (result.warning_1 == 0) {
        error = resultName + " was not written by Aurelith: it carries no record of a conversion.";
        return false;
    }
    const std::uint64_t flag1 = flagOfMarks(result.warning_1);
    const std::uint64_t flag2 = flagOfMarks(result.warning_2);
    const std::optional<std::int32_t> recorded =
        historyResampler(lastHistoryLine(result.srcBextChunkData), result.srcFrameRate);
    // Without the line the choice of resampler is unknown: the default, Standard, is taken.
    const std::vector<std::int32_t> qualities =
        recorded ? std::vector<std::int32_t>{kResamplerStandard, kResamplerTransparent}
                 : std::vector<std::int32_t>{kResamplerStandard};
    std::vector<ConversionPath> found;
    for (const std::int32_t quality : qualities) {
        for (const bool hiRes : {false, true}) {
            for (std::int32_t speed = 1; speed <= kCaptureSpeeds; ++speed) {
                JobSettings settings;
                settings.filterType_1 = flag1;
                settings.captureSpeed = speed;
                const std::optional<ConversionPath> path =
                    conversionPath(source.srcFrameRate, source.srcFrames, flag1, flag2, quality, hiRes,
                                   capturePlan(settings));
                if (!path || path->rate != result.srcFrameRate || path->frames != result.srcFrames ||
                    (recorded && path->resamplerUsed != *recorded)) {
                    continue;
                }
                const bool known = std::any_of(found.begin(), found.end(), [&](const ConversionPath& p) {
                    return p.scale == path->scale && std::llround(p.offset) == std::llround(path->offset);
                });
                if (!known) {
                    found.push_back(*path);
                }
            }
        }
    }
    char text[320];
    if (found.empty()) {
        std::snprintf(
            text, sizeof text,
            "%s was not converted from %s: no conversion with %s turns %u frames at %.0f Hz into %u "
            "frames at %.0f Hz.",
            resultName.c_str(), sourceName.c_str(), enhancementCodes(flag1, flag2).c_str(), source.srcFrames,
            source.srcFrameRate, result.srcFrames, result.srcFrameRate);
        error = text;
        return false;
    }
    if (found.size() > 1) {
        std::snprintf(text, sizeof text,
                      "The length of %s fits more than one capture speed of %s: it cannot be aligned.",
                      resultName.c_str(), sourceName.c_str());
        error = text;
        return false;
    }
    alignment = Alignment{};
    alignment.sourceRate = source.srcFrameRate;
    alignment.resultRate = result.srcFrameRate;
    alignment.rateRatio = found[0].scale;
    alignment.delayFrames = std::llround(found[0].offset);
    alignment.basis = recorded ? "metadata" : "enhancement";
    alignment.enhancement = enhancementCodes(flag1, flag2);
    alignment.resampler = resamplerText(found[0].resamplerUsed);
    // A result converted with the Transparent resampler but without a coding history would line up a few
    // dozen frames off under this assumption, so the user is told it is one.
    if (!recorded && found[0].resamplerUsed != 0) {
        alignment.resampler += ", assumed: the result does not record its resampler";
    }
    return true;
}

// Both files' headers, the source checked as a conversion's analysis checks it.
bool readHeaders(const std::filesystem::path& source, const std::filesystem::path& result, JobPtr& sourceJob,
                 JobPtr& resultJob, std::string& error) {
    if (!readFile(source, false, sourceJob, error)) {
        return false;
    }
    ValidateAudioParameters(*sourceJob);
    if (sourceJob->error != 0) {
        error = nameOf(source) + " is not a source Aurelith converts: " + reasonOf(sourceJob->error);
        return false;
    }
    return readFile(result, false, resultJob, error);
}

bool loadPair(const std::filesystem::path& sourcePath, const std::filesystem::path& resultPath,
              std::optional<double> fromSeconds, std::optional<double> toSeconds, ComparePair& pair,
              std::string& error, const std::function<void(double)>& progress) {
    JobPtr source;
    JobPtr result;
    if (!readHeaders(sourcePath, resultPath, source, result, error) ||
        !alignmentOf(*source, *result, nameOf(sourcePath), nameOf(resultPath), pair.alignment, error)) {
        return false;
    }
    Span span;
    if (!spanOf(*source, *result, pair.alignment, nameOf(sourcePath), nameOf(resultPath), fromSeconds,
                toSeconds, span, error)) {
        return false;
    }
    const std::uint64_t flags = flagOfMarks(result->warning_1) | flagOfMarks(result->warning_2);
    const bool keepsLayout = result->srcChannels == source->srcChannels && (flags & kMultichannelFlags) == 0;
    std::optional<SpillScope> spill;
    if (!planMemory(*source, *result, span, keepsLayout, spill, error)) {
        return false;
    }
    pair.rate = pair.alignment.resultRate;
    pair.fromSeconds = static_cast<double>(span.fromFrame) / source->srcFrameRate;
    pair.toSeconds = static_cast<double>(span.toFrame) / source->srcFrameRate;
    pair.hasRemoved = keepsLayout;
    const std::vector<std::string> resultTitles = resultTitlesOf(result->srcChannels, keepsLayout);
    pair.lanes.reserve(1 + resultTitles.size() + (keepsLayout ? 1 : 0));
    pair.lanes.resize(1 + resultTitles.size());
    report(progress, 0.0);

    // Both files are read at once. The source's thread lays out its lane and starts changing its rate, the
    // result's lays out the result's lanes and joins it. Each file is let go as soon as its lanes hold what
    // they need of it.
    std::optional<SourceFill> sourceFill;
    std::latch sourceLaid(1);
    bool sourceFilled = false;
    bool resultRead = false;
    bool resultFilled = true;
    std::string resultError;
    runCatching(2, [&](unsigned part) {
        if (part == 0) {
            {
                const LatchOpener opener(sourceLaid);
                if (readFile(sourcePath, true, source, error)) {
                    allocateLane(pair.lanes[0], "Source", source->srcChannels, span.laneFrames);
                    sourceFill.emplace(*source, pair.alignment, span, pair.lanes[0]);
                }
            }
            report(progress, 0.1);
            sourceFilled = sourceFill && sourceFill->fill(error, [&progress](double f) {
                report(progress, 0.1 + 0.5 * f);
            });
            return;
        }
        resultRead = readFile(resultPath, true, result, resultError);
        if (resultRead) {
            for (std::size_t l = 0; l < resultTitles.size(); ++l) {
                allocateLane(pair.lanes[1 + l], resultTitles[l], keepsLayout ? result->srcChannels : 1,
                             span.laneFrames);
            }
        }
        sourceLaid.wait();
        resultFilled = !sourceFill || sourceFill->fill(resultError, {});
    });
    sourceFill.reset();
    source.reset();
    if (!sourceFilled) {
        return false;
    }
    if (!resultRead || !resultFilled) {
        error = resultError;
        return false;
    }
    report(progress, 0.6);
    const std::vector<FitSums> fit = fillResultLanes(*result, pair.alignment, span, keepsLayout, pair.lanes);
    result.reset();
    report(progress, 0.7);

    if (keepsLayout) {
        pair.alignment.gain = levelOf(pair.lanes[0], pair.lanes[1], fit);
        Lane& removed = pair.lanes.emplace_back();
        allocateLane(removed, "Removed", pair.lanes[0].channels, span.laneFrames);
        std::vector<double> thresholds;
        removedLane(pair.lanes[0], pair.lanes[1], pair.alignment.gain, removed, pair.removedLevels,
                    thresholds);
        pair.events = removedEvents(removed, thresholds, pair.fromSeconds, pair.framesPerSourceSecond());
    }
    report(progress, 1.0);
    return true;
}

} // namespace

bool alignmentFor(const std::filesystem::path& source, const std::filesystem::path& result,
                  Alignment& alignment, std::string& error) {
    JobPtr sourceJob;
    JobPtr resultJob;
    return readHeaders(source, result, sourceJob, resultJob, error) &&
           alignmentOf(*sourceJob, *resultJob, nameOf(source), nameOf(result), alignment, error);
}

bool loadComparePair(const std::filesystem::path& source, const std::filesystem::path& result,
                     std::optional<double> fromSeconds, std::optional<double> toSeconds, ComparePair& pair,
                     std::string& error, const std::function<void(double)>& progress) {
    pair = ComparePair{};
    bool loaded = false;
    try {
        loaded = loadPair(source, result, fromSeconds, toSeconds, pair, error, progress);
    } catch (const std::bad_alloc&) {
        error = "There is not enough memory to compare " + nameOf(source) + " with " + nameOf(result) + ".";
    }
    if (!loaded) {
        pair = ComparePair{};
    }
    return loaded;
}

} // namespace aurelith
