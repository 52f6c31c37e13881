#include "pipeline/conversion_pass.h"

#include "core/atomic_write.h"
#include "core/memory_budget.h"
#include "core/parallel.h"
#include "core/random_source.h"
#include "core/space_text.h"
#include "core/spill.h"
#include "core/thread_priority.h"
#include "dsp/noise/groove_model.h"
#include "dsp/noise/hum_removal.h"
#include "dsp/noise/kestrin_one.h"
#include "dsp/noise/tape_noise_reduction.h"
#include "dsp/noise/unlimiting.h"
#include "dsp/phono/phonograph_eq.h"
#include "dsp/phono/wind_up.h"
#include "dsp/quad/cd4.h"
#include "dsp/rate_conversion.h"
#include "dsp/sample_conversion.h"
#include "dsp/stereo/hilbert.h"
#include "dsp/stereo/inner_room.h"
#include "dsp/stereo/moravell.h"
#include "dsp/stereo/olvani_surround.h"
#include "dsp/stereo/stereo_correction_none.h"
#include "dsp/stereo/vector_delta.h"
#include "formats/aiff_reader.h"
#include "formats/aiff_writer.h"
#include "formats/flac_reader.h"
#include "formats/flac_writer.h"
#include "formats/wav_reader.h"
#include "formats/wav_writer.h"
#include "job/catalogue.h"
#include "metrics/basic_metrics.h"
#include "metrics/quenvar_metrics.h"
#include "metrics/r128_loudness.h"
#include "pipeline/conversion_plan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace aurelith {
namespace {

using Routine = void (*)(AudioFile&, unsigned);

// One routine of an enhancement; an empty stage ends the list.
struct Stage {
    const char* name = nullptr;
    Routine routine = nullptr;
};

struct Dispatch {
    std::uint64_t flags;
    std::array<Stage, 3> stages;
    // Whether the routines may write the slot's output over its input when both have the same channels:
    // they read each frame before writing it and never read an earlier input frame again.
    bool inPlace = false;
};

constexpr Stage kNone{"StereoCorrectionNone", StereoCorrectionNone};
constexpr Stage kMoravell{"Moravell", Moravell};
constexpr Stage kOlvaniSurround{"OlvaniSurround", OlvaniSurround};
constexpr Stage kCassetteNoiseReduction{"CassetteNoiseReduction", CassetteNoiseReduction};
constexpr Stage kPhonographEQ{"PhonographEQ", PhonographEQ};

// The routines of every enhancement, in the order they run.
constexpr Dispatch kDispatch[] = {
    {flagsOf({"NO", "HR"}), {kNone}, true},
    {flagsOf({"MV", "BM"}), {kMoravell}},
    {flagsOf({"MS1", "VD", "TQ"}), {Stage{"VectorDelta", VectorDelta}}},
    {flagsOf({"MVT"}), {Stage{"MoravellTSym", MoravellTSym}}},
    {flagsOf({"IR"}), {Stage{"InnerRoom", InnerRoom}, Stage{"InnerRoomReverb", InnerRoomReverb}}},
    {flagsOf({"OV20", "OV51", "OV50"}), {kOlvaniSurround}},
    {flagsOf({"OV40"}), {kMoravell, kOlvaniSurround}},
    {flagsOf({"CS51"}), {kOlvaniSurround, kCassetteNoiseReduction}},
    {flagsOf({"CS40"}), {kMoravell, kOlvaniSurround, kCassetteNoiseReduction}},
    {flagsOf({"VL", "VH", "QS", "SQ", "MH", "UHJ"}), {Stage{"Hilbert", Hilbert}}},
    {kPhonographEQFlags | flagsOf({"RF", "CD"}), {kPhonographEQ}, true},
    {flagsOf({"PZ1"}), {Stage{"PhonographAntiEQ", PhonographAntiEQ}}, true},
    {flagsOf({"TA", "TB", "TC", "TD"}), {Stage{"TapeEQ", TapeEQ}}, true},
    {flagsOf({"CD4", "CD4HQ"}),
     {Stage{"CD4_Quadraphonic_1_InputSubFM", CD4_Quadraphonic_1_InputSubFM}, kPhonographEQ,
      Stage{"CD4_Quadraphonic_2_LevelCompOutput", CD4_Quadraphonic_2_LevelCompOutput}}},
    {flagsOf({"CNR"}), {kCassetteNoiseReduction}},
    {flagsOf({"C22"}), {Stage{"Vad22NoiseReduction", Vad22NoiseReduction}}},
    {flagsOf({"GR"}), {Stage{"Groove24", Groove24}}},
    {flagsOf({"HUM", "HUMB"}), {Stage{"HumRemoval", HumRemoval}}, true},
    {flagsOf({"UNL"}), {Stage{"Unlimiting", Unlimiting}}},
    {flagsOf({"KO"}), {Stage{"KestrinOneFilter", KestrinOneFilter}}},
};

constexpr std::uint64_t kCD4Flags = flagsOf({"CD4", "CD4HQ"});
constexpr std::uint64_t kGrooveFlag = flagsOf({"GR"});

std::string minutesAndSeconds(std::uint64_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%02lu:%02lu", static_cast<unsigned long>(seconds / 60),
                  static_cast<unsigned long>(seconds % 60));
    return text;
}

std::string filterText(const AudioFile& job) {
    const Enhancement* first = findEnhancement(job.filterType_1);
    std::string text = first != nullptr ? std::string(first->title) : std::string("--");
    if (job.filterType_2 != kFlagNone) {
        const Enhancement* second = findEnhancement(job.filterType_2);
        text += " + " + (second != nullptr ? std::string(second->title) : std::string("--"));
    }
    return text;
}

// Reads the source again, this time with its samples; false when its container has no reader.
bool readSourceWithSamples(AudioFile& job) {
    switch (job.srcFileType) {
    case kFileTypeWAV:
        AnalyseWAV(job, false);
        return true;
    case kFileTypeAIFF:
    case kFileTypeAIFC:
        AnalyseAIFC(job, false);
        return true;
    case kFileTypeFLAC:
        AnalyseFLAC(job, false);
        return true;
    default:
        return false;
    }
}

void releaseBuffers(AudioFile& job) {
    ByteBuffer().swap(job.dstAudioData);
    ByteBuffer().swap(job.srcAudioData);
    for (SampleBuffer* buffer :
         {&job.audioIn, &job.audioBuf_0, &job.audioBuf_0_sub, &job.audioBuf_1, &job.audioBuf_2}) {
        SampleBuffer().swap(*buffer);
    }
}

void setStateText(AudioFile& job, std::string text) {
    job.setText(&RowTexts::stateTableText, std::move(text));
    job.setText(&RowTexts::progressTableText, "");
    job.postRefresh();
}

// A half-speed capture is played back at twice its recorded rate.
void doubleHalfSpeedRate(AudioFile& job, std::uint64_t sourceSeconds) {
    const double oldRate = job.srcFrameRate;
    if (oldRate != 44100.0 && oldRate != 48000.0 && oldRate != 88200.0 && oldRate != 96000.0) {
        reportInternalFault(job.error, "Invalid frame rate for half-speed needle drop in %s", __func__);
        return;
    }
    job.srcFrameRate = 2.0 * oldRate;
    logFormat("<Info> Source frame rate doubled from %.0f to %.0f", oldRate, job.srcFrameRate);
    job.setText(&RowTexts::durationTableText,
                minutesAndSeconds(sourceSeconds) + " > " +
                    minutesAndSeconds(wholeSeconds(job.srcFrames, job.srcFrameRate)));
    if (oldRate == 44100.0 || oldRate == 48000.0) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f > %.0f", oldRate, job.srcFrameRate);
        job.setText(&RowTexts::frameRateTableText, text);
    }
    job.postRefresh();
}

// Doubling the rate doubles a 32-bit frame count; a source too long for that is cut to fit rather than
// let the count wrap.
void limitFramesForDoubling(AudioFile& job) {
    constexpr std::uint32_t kMaxDoubledSource = 0x7FFFFFFF;
    if (job.upsampleType == 2 && job.srcFrames > kMaxDoubledSource) {
        logLine("<WARNING> Output audio will be truncated to fit within 4GB limit");
        job.srcFrames = kMaxDoubledSource;
        job.dstFrames = 2 * kMaxDoubledSource;
        job.warning |= kWarningTruncatedTo4GB;
    }
}

void logDestinationSize(const AudioFile& job) {
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(job.dstFrames) * job.dstSampleBytes * job.dstChannelsData;
    logFormat("<Info> Destination file is %llu bytes uncompressed (%.2f%% of 4GB)",
              static_cast<unsigned long long>(bytes), static_cast<double>(bytes) * 100.0 / 4294967296.0);
    if (bytes >= 4294967296ull && job.dstFileType != kFileTypeFLAC) {
        logLine("<WARNING> Output audio will be truncated to fit within 4GB limit");
    }
}

// Where an output goes: the planned path and what a free name is made from should another process take it.
struct OutputName {
    std::filesystem::path path;
    std::filesystem::path folder;
    std::string base;
    std::string extension;
};

void failSave(AudioFile& job, int systemError) {
    logFormat("<ERROR> %s", std::strerror(systemError));
    job.error |= kErrorCannotSaveFile;
}

bool cancelled(const AudioFile& job) {
    return (job.error & kErrorCancelled) != 0;
}

// Builds the WAV or AIFF image in memory; a FLAC destination is encoded into the output file at once.
void buildDestination(AudioFile& job, ByteBuffer& image, OutputFile& file, const OutputName& name) {
    setStateText(job, "Buffering...");
    logLine("<Info> -------------------------------------------");
    logLine("<Info> Creating destination buffer");
    const std::int32_t type = job.dstFileType;
    if (type == kFileTypeWAV || (type >= 32 && type <= 8192)) {
        CreateDestBufferWAV(job, image);
    } else if (type == kFileTypeAIFF || type == kFileTypeAIFC) {
        CreateDestBufferAIFC(job, image);
    } else if (type == kFileTypeFLAC) {
        if (!file.create(name.folder)) {
            failSave(job, errno);
            return;
        }
        CreateDestBufferFLAC(job, file, parallelParts());
    } else {
        logLine("<ERROR> Analysis of this file extension is NOT supported");
        job.error |= kErrorInvalidFileType;
    }
}

// Writes the WAV or AIFF image into the output file in pieces, between which a cancel is honoured.
void writeImage(AudioFile& job, const ByteBuffer& image, OutputFile& file, const OutputName& name) {
    constexpr std::size_t kPieceBytes = std::size_t{8} << 20;
    setStateText(job, "Writing file...");
    if (!file.create(name.folder)) {
        failSave(job, errno);
        return;
    }
    const std::span<const std::uint8_t> bytes(image);
    for (std::size_t done = 0; done < bytes.size() && !cancelled(job); done += kPieceBytes) {
        if (!file.write(bytes.subspan(done, std::min(kPieceBytes, bytes.size() - done)))) {
            failSave(job, errno);
            return;
        }
    }
}

// Gives the finished output its planned name, or the next free counter when another process took that name
// meanwhile; an existing file is never replaced. Up to here a cancel is honoured; from here it no longer
// applies, so a cancelled job never leaves a file and a written file is never reported as cancelled.
void publishDestination(AudioFile& job, OutputFile& file, const OutputName& name) {
    if (!job.commitOutput()) {
        job.error |= kErrorCancelled;
        return;
    }
    std::filesystem::path path = name.path;
    constexpr int kAttempts = 64;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        switch (file.publish(path)) {
        case AtomicWriteResult::written:
            return;
        case AtomicWriteResult::failed:
            failSave(job, errno);
            return;
        case AtomicWriteResult::exists: {
            bool renamed = false;
            path = freeOutputPath(name.folder, name.base, job.destinationFileSuffix, name.extension, renamed);
            job.setText(&RowTexts::destinationNameTableText, path.string());
            job.postRefresh();
            logFormat("<Info> Writing destination buffer as audio file: %s %s", path.c_str(), "(renamed)");
            break;
        }
        }
    }
    failSave(job, EEXIST);
}

void composeCompletionText(AudioFile& job) {
    std::string text = job.warningTexts(true);
    if ((job.warning_1 & ~std::uint64_t{1}) != 0) {
        text += "Multiple converts. ";
    }
    logLine("<Info> Complete");
    job.setText(&RowTexts::stateTableText, text + "Complete.");
    job.setText(&RowTexts::progressTableText, "");
}

const Dispatch* dispatchOf(std::uint64_t flag) {
    const Dispatch* found = nullptr;
    for (const Dispatch& d : kDispatch) {
        if ((d.flags & flag) != 0) {
            found = &d;
        }
    }
    return found;
}

// Allocates the output buffer of an enhancement slot, except where the slot can write over its input because
// that has exactly the output's size: the output is then left empty and the routines find the input in its
// place (slotOutput). The sample buffers are the largest allocations of a conversion, and each fresh one
// costs the kernel a pass of zeroing its pages.
bool allocateSlotOutput(AudioFile& job, std::uint64_t flag, const SampleBuffer& in, SampleBuffer& out,
                        std::size_t samples) {
    const Dispatch* dispatch = dispatchOf(flag);
    if (dispatch != nullptr && dispatch->inPlace && in.size() == samples) {
        SampleBuffer().swap(out);
        return true;
    }
    return allocateBuffer(job, out, samples);
}

// Ends an enhancement slot: an output written over the input takes the input's buffer.
void takeSlotOutput(SampleBuffer& in, SampleBuffer& out) {
    if (out.empty()) {
        out.swap(in);
    }
    SampleBuffer().swap(in);
}

std::string megabytesText(std::uint64_t bytes) {
    return std::to_string((bytes + (std::uint64_t{1} << 19)) >> 20) + " MB";
}

// Where the whole-file buffers of a job beyond its memory budget go: $TMPDIR's file system, else the
// destination's, whichever is on disk and has the room (beside the output itself, on the destination's);
// or the reason neither will do.
struct SpillPlan {
    std::filesystem::path folder;
    std::string refusal;
};

SpillPlan spillPlan(const AudioFile& job, std::uint64_t needed) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path destination = destinationFolder(job.inputFile, job);
    struct stat destinationInfo {};
    const bool destinationKnown = ::stat(destination.c_str(), &destinationInfo) == 0;
    const std::uint64_t output = estimatedOutputBytes(job, job);
    std::optional<std::uint64_t> shortNeed;
    std::uint64_t shortHave = 0;
    for (const std::filesystem::path& folder :
         {std::filesystem::path(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp"), destination}) {
        const std::optional<std::uint64_t> space = spillSpace(folder);
        struct stat info {};
        const bool withOutput =
            destinationKnown && ::stat(folder.c_str(), &info) == 0 && info.st_dev == destinationInfo.st_dev;
        const std::uint64_t need = needed + (withOutput ? output : 0);
        if (space && *space >= need) {
            return {folder, {}};
        }
        if (space && *space >= shortHave) {
            shortNeed = need;
            shortHave = *space;
        }
    }
    if (!shortNeed) {
        return {{},
                "Working space beyond the memory budget needs a folder on disk: neither the temporary folder "
                "nor the destination can hold an unlinked file."};
    }
    return {{},
            "Working space on disk beyond the memory budget: " + spaceShortfallText(*shortNeed, shortHave)};
}

// Decides before any processing whether the job's buffers fit its memory budget, and otherwise starts
// spilling them; a job that can do neither fails with the reason, which is returned for its row.
std::string planMemory(AudioFile& job, std::optional<SpillScope>& spill) {
    const std::uint64_t budget = memoryBudgetBytes(job.memoryBudgetMB);
    const std::uint64_t needed = estimatedWorkingBytes(job, job);
    // The budget also holds the code, the encoders and the pages of spilled buffers in use.
    if (needed <= budget / 4 * 3) {
        logFormat("<Info> Working memory: about %s of a budget of %s", megabytesText(needed).c_str(),
                  megabytesText(budget).c_str());
        return {};
    }
    if (job.memoryBudgetMB == 0 && budget < kMinimumBudget) {
        job.error |= kErrorMemoryAllocation;
        return "The memory limit of this process is " + megabytesText(budget) + ", below the " +
               megabytesText(kMinimumBudget) + " a conversion needs.";
    }
    SpillPlan plan = spillPlan(job, needed);
    if (!plan.refusal.empty()) {
        job.error |= kErrorMemoryAllocation;
        return plan.refusal;
    }
    // Spilled pages in use are few at any moment, and more of them resident gains nothing: those dropped stay
    // in the page cache while memory is free.
    constexpr std::size_t kSpilledBlock = std::size_t{8} << 20;
    constexpr std::uint64_t kSpilledResident = std::uint64_t{512} << 20;
    spill.emplace(plan.folder, std::min<std::uint64_t>(kSpilledBlock, budget / 64),
                  std::min(budget / 2, kSpilledResident));
    logFormat("<Info> Working memory: about %s, beyond the budget of %s: whole-file buffers go to %s",
              megabytesText(needed).c_str(), megabytesText(budget).c_str(), plan.folder.c_str());
    return {};
}

} // namespace

void StereoEnhancement(AudioFile& job, unsigned slot) {
    if (slot != 1 && slot != 2) {
        reportInternalFault(job.error, "Unexpected enhancement number in %s", __func__);
        return;
    }
    const std::uint64_t flag = slot == 1 ? job.filterType_1 : job.filterType_2;
    const Enhancement* enhancement = findEnhancement(flag);
    const Dispatch* dispatch = enhancement != nullptr ? dispatchOf(flag) : nullptr;
    if (dispatch == nullptr) {
        reportInternalFault(job.error, "Unknown enhancement type %lu in %s", static_cast<unsigned long>(flag),
                            __func__);
        return;
    }
    if (flag == kFlagNone) {
        logLine("<Info> Apply no stereo enhancement");
    } else {
        logFormat("<Info> Apply the %.*s enhancement", static_cast<int>(enhancement->title.size()),
                  enhancement->title.data());
    }
    for (const Stage& stage : dispatch->stages) {
        if (stage.name == nullptr || job.error != 0) {
            break;
        }
        stage.routine(job, slot);
    }
}

void ProcessAudioData(AudioFile& job) {
    const auto failed = [&job] { return job.error != 0; };
    ConvertSrcAudioData(job);
    if (failed()) {
        return;
    }
    AnalyseAudioMetricsR128(job, kStageSource);
    if (failed()) {
        return;
    }
    AnalyseAudioMetricsQuenvar(job, kStageSource);
    if (failed()) {
        return;
    }
    QuadDownSample(job);
    if (failed()) {
        return;
    }
    // Without the doubling the source buffer itself becomes the first stage buffer.
    if (job.upsampleType != 2) {
        SampleBuffer().swap(job.audioBuf_0);
    } else if (!allocateBuffer(job, job.audioBuf_0,
                               static_cast<std::size_t>(job.dstFrames) * job.srcChannels)) {
        return;
    }
    DualUpSample(job);
    SampleBuffer().swap(job.audioIn);
    if (failed()) {
        return;
    }
    ChangeSamplePrecision(job);
    if (failed()) {
        return;
    }
    WindUpSpeedChange(job);
    if (failed()) {
        return;
    }
    if ((job.filterType_1 & kCD4Flags) != 0 &&
        !allocateBuffer(job, job.audioBuf_0_sub, static_cast<std::size_t>(job.dstFrames) * job.srcChannels)) {
        return;
    }
    if (!allocateSlotOutput(job, job.filterType_1, job.audioBuf_0, job.audioBuf_1,
                            static_cast<std::size_t>(job.dstFrames) * job.dstChannels_1)) {
        return;
    }
    StereoEnhancement(job, 1);
    takeSlotOutput(job.audioBuf_0, job.audioBuf_1);
    SampleBuffer().swap(job.audioBuf_0_sub);
    if (failed()) {
        return;
    }
    if (job.filterType_2 != kFlagNone) {
        AnalyseAudioMetricsBasic(job, kStageMid);
        AnalyseAudioMetricsQuenvar(job, kStageMid);
        if (failed()) {
            return;
        }
    }
    // A source processed at half its rate gets its rate back in place, so the last buffer has room for it.
    const std::size_t finalFrames = static_cast<std::size_t>(job.dstFrames) * (job.upsampleType == 4 ? 2 : 1);
    if (!allocateSlotOutput(job, job.filterType_2, job.audioBuf_1, job.audioBuf_2,
                            finalFrames * job.dstChannels_2)) {
        return;
    }
    StereoEnhancement(job, 2);
    takeSlotOutput(job.audioBuf_1, job.audioBuf_2);
    if (failed()) {
        return;
    }
    AddDither(job, systemRandomSource());
    QuadUpSample(job);
    if (failed()) {
        return;
    }
    AnalyseAudioMetricsBasic(job, kStageDestination);
    // A loudness adjustment changes the samples, so clip management must see them after it; without one the
    // loudness is that of the clip-managed audio that is written.
    if (job.calculateDstR128 && job.adjustDstR128) {
        AnalyseAudioMetricsR128(job, kStageDestination);
        if (failed()) {
            return;
        }
        ClippingManagement(job, 4);
        // Attenuating or clamping the adjusted audio changed its loudness: the values written and reported
        // must be those of the audio in the file.
        if (!failed() && job.clipPercent > 0.0) {
            RemeasureDstR128(job);
        }
    } else {
        ClippingManagement(job, 4);
        if (failed()) {
            return;
        }
        AnalyseAudioMetricsR128(job, kStageDestination);
    }
    if (failed()) {
        return;
    }
    AnalyseAudioMetricsQuenvar(job, kStageDestination);
    if (failed()) {
        return;
    }
    CreateDstAudioData(job);
    SampleBuffer().swap(job.audioBuf_2);
}

void ProcessFileThread(AudioFile& job, const PassSettings& settings) {
    job.allowCancel();
    setCurrentThreadPriority(0.5);
    job.takeSettings(settings);
    job.state = kStateQueued;
    job.setText(&RowTexts::stateTableText, "Queued");
    job.setText(&RowTexts::filterTableText, filterText(job));
    job.postRefresh();
    if (settings.passLock == nullptr) {
        reportInternalFault(job.error, "Missing pass lock in %s", __func__);
        job.composeErrorText();
        job.postRefresh();
        job.state = kStateConversionFailed;
        return;
    }
    std::lock_guard passLock(*settings.passLock);
    // A cancel may arrive while the pass waits for its lock; any other error this early is a fault.
    if ((job.error & ~kErrorCancelled) != 0) {
        reportInternalFault(job.error, "There is an error too early in the thread in %s", __func__);
    }
    setCurrentThreadPriority(1.0);
    const CapturePlan capture = capturePlan(job);
    job.state = kStateConverting;
    setStateText(job, "Reading file...");
    logLine("<Info> ===============================================================");
    logFormat("<Info> Processing audio file: %s", job.inputFile.c_str());

    if (capture.halfSpeed && (job.srcFrameRate == 176400.0 || job.srcFrameRate == 192000.0)) {
        job.error |= kErrorHalfSpeedFrameRate;
    }
    if ((job.filterType_1 & kCD4Flags) != 0 && job.srcFrameRate != 96000.0) {
        logLine("<ERROR> Frame rate is not supported for CD-4 quadraphonic decode");
        job.error |= kErrorUnsupportedFrameRate;
    }
    std::optional<SpillScope> spill;
    std::string memoryRefusal;
    if (job.error == 0) {
        memoryRefusal = planMemory(job, spill);
        if (!memoryRefusal.empty()) {
            logFormat("<ERROR> %s", memoryRefusal.c_str());
        }
    }
    if (job.error == 0 && !readSourceWithSamples(job)) {
        logLine("<ERROR> Analysis of this file extension is NOT supported");
        job.error |= kErrorInvalidFileType;
    }

    OutputName name;
    std::optional<OutputContainer> container;
    bool renamed = false;
    if (job.error == 0) {
        const std::uint64_t sourceSeconds = wholeSeconds(job.srcFrames, job.srcFrameRate);
        if (capture.halfSpeed) {
            doubleHalfSpeedRate(job, sourceSeconds);
        }
        if (capture.speedFactor != 0.0) {
            // The wind-up stage plays the record back capture.speedFactor / 3 times faster.
            const std::uint64_t spedSeconds =
                wholeSeconds(std::uint64_t{job.srcFrames} * 3, job.srcFrameRate * capture.speedFactor);
            job.setText(&RowTexts::durationTableText,
                        minutesAndSeconds(sourceSeconds) + " > " + minutesAndSeconds(spedSeconds));
            job.postRefresh();
        }
        container = outputContainer(job);
        if (!container) {
            reportInternalFault(job.error, "Unknown output format type in %s", __func__);
        }
    }
    if (job.error == 0) {
        job.dstFileType = container->fileType;
        job.dstEndianessValues = container->endianessValues;
        job.dstEndianessData = container->endianessData;
        if (job.dstFileType != job.srcFileType) {
            job.setText(&RowTexts::fileTypeTableText,
                        job.rowTexts().fileTypeTableText + " > " + fileTypeText(job.dstFileType));
        }
        const std::filesystem::path source(job.inputFile);
        name.folder = destinationFolder(job.inputFile, job);
        name.base = source.stem().string();
        name.extension = container->extension;
        name.path =
            freeOutputPath(name.folder, name.base, job.destinationFileSuffix, name.extension, renamed);
        job.setText(&RowTexts::destinationNameTableText, name.path.string());
        job.postRefresh();
        planConversion(job, capture.halfSpeed);
        limitFramesForDoubling(job);
        logDestinationSize(job);
        ProcessAudioData(job);
    }

    {
        // The output has no name until it is complete and published; whatever ends the pass before that
        // leaves nothing behind. An unpublished hidden temporary goes when the file does, at the end of this
        // block: before the state below tells a waiting front end that it may leave.
        ByteBuffer image;
        OutputFile file;
        if (job.error == 0) {
            buildDestination(job, image, file, name);
        }
        if (job.error == 0) {
            logLine("<Info> -------------------------------------------");
            logFormat("<Info> Writing destination buffer as audio file: %s %s", name.path.c_str(),
                      renamed ? "(renamed)" : "");
            // The FLAC encoder has filled its file already.
            if (job.dstFileType != kFileTypeFLAC) {
                writeImage(job, image, file, name);
            }
        }
        ByteBuffer().swap(image);
        if (job.error == 0) {
            publishDestination(job, file, name);
        }
    }
    releaseBuffers(job);
    spill.reset();

    // The texts are final before the state says the pass is over, so that whoever waits on the state reads
    // the finished row.
    if (job.error != 0) {
        job.composeErrorText();
        if (!memoryRefusal.empty()) {
            job.appendText(&RowTexts::stateTableText, memoryRefusal);
        }
        job.state = kStateConversionFailed;
    } else {
        composeCompletionText(job);
        job.state = kStateConverted;
    }
    job.postRefresh();
}

} // namespace aurelith
