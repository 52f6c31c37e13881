/*
 * Turns a job's settings and analysed source into the decisions made before any sample is
 * processed: the capture-speed plan, the output container and its byte orders, a free output path,
 * and the rate, bit-depth and channel plan that planConversion writes into the job. The local
 * predicates hiResNeeded, unprocessed and isMultichannel are shared by planConversion and by the
 * two byte estimates, so the estimates double frames and widen channels under the same rules as
 * the plan. writtenOfSix maps a split output type to the slice of a six-channel result it keeps.
 * planConversion reads dstFileType and the enhancement settings, so those must be set on the job
 * first.
 */
#include "pipeline/conversion_plan.h"

#include "job/catalogue.h"

#include <algorithm>
#include <string_view>

namespace aurelith {
namespace {

bool isGroove(std::uint64_t flag) {
    // An exact comparison, unlike the two mask tests below, so a flag with any other bit set
    // alongside this one is not counted.
    return flag == 0x10000000;
}

bool isPhonographEQ(std::uint64_t flag) {
    return (flag & kPhonographEQFlags) != 0;
}

bool isMultichannel(std::uint64_t flag) {
    return (flag & kMultichannelFlags) != 0;
}

// Whether the audio passes through unprocessed: no enhancement in either slot (Hi-Res alone only changes
// the output's rate and depth).
bool unprocessed(const JobSettings& s) {
    return (s.filterType_1 == kFlagNone || s.filterType_1 == kFlagHiRes) && s.filterType_2 == kFlagNone;
}

// Whether the enhancements or the preferences ask for 24 bits and, below 88.2 kHz, twice the rate.
bool hiResNeeded(const JobSettings& s) {
    return s.filterType_1 == kFlagHiRes || s.hiResType == 1 || isGroove(s.filterType_1) ||
           isGroove(s.filterType_2) ||
           (s.useLpDistortionCancel && (isPhonographEQ(s.filterType_1) || isPhonographEQ(s.filterType_2)));
}

// The channels of a six-channel result that an output type writes: how many, and the first.
struct WrittenChannels {
    std::uint32_t count = 6;
    std::uint32_t start = 0;
};

// The single-channel types 256 to 8192 are successive powers of two, so the start channel is the
// number of halvings down to 256. For example, 2048 halves three times (1024, 512, 256), giving
// start 3. The pair types 32, 64 and 128 take channels 0, 2 and 4 onward, and any other type keeps
// all six from channel 0.
WrittenChannels writtenOfSix(std::int32_t fileType) {
    switch (fileType) {
    case 256:
    case 512:
    case 1024:
    case 2048:
    case 4096:
    case 8192: {
        std::uint32_t start = 0;
        for (std::int32_t t = fileType; t > 256; t >>= 1) {
            ++start;
        }
        return {1, start};
    }
    case 32:
        return {2, 0};
    case 64:
        return {2, 2};
    case 128:
        return {2, 4};
    default:
        return {};
    }
}

} // namespace

// Only a phonograph-EQ enhancement in slot 1 uses the capture speed. Otherwise, and for speeds
// outside 2 to 6, the default plan is returned: factor 0 and not half speed. Speed 2 sets only the
// half-speed flag and leaves the factor at 0.
CapturePlan capturePlan(const JobSettings& settings) {
    CapturePlan plan;
    if (!isPhonographEQ(settings.filterType_1)) {
        return plan;
    }
    switch (settings.captureSpeed) {
    case 2:
        plan.halfSpeed = true;
        break;
    case 3:
        plan.speedFactor = 7.0;
        break;
    case 4:
        plan.speedFactor = 6.0;
        break;
    case 5:
        plan.speedFactor = 8.0;
        break;
    case 6:
        plan.speedFactor = 4.0;
        break;
    default:
        break;
    }
    return plan;
}

std::optional<OutputContainer> outputContainer(const AudioFile& job) {
    const std::int32_t type = job.outputFormatType;
    switch (type) {
    case 1: {
        // Type 1 keeps the source's container and byte orders and takes the input's extension
        // without its leading dot, so an input without an extension gives an empty one.
        std::string extension = std::filesystem::path(job.inputFile).extension().string();
        if (!extension.empty()) {
            extension.erase(0, 1);
        }
        return OutputContainer{job.srcFileType, extension, job.srcEndianessValues, job.srcEndianessData};
    }
    case kFileTypeWAV:
        return OutputContainer{kFileTypeWAV, "wav", 2, 2};
    case kFileTypeAIFF:
        return OutputContainer{kFileTypeAIFF, "aif", 1, 1};
    case kFileTypeAIFC:
        return OutputContainer{kFileTypeAIFC, "aiff", 1, 2};
    case kFileTypeFLAC:
        return OutputContainer{kFileTypeFLAC, "flac", 2, 2};
    default:
        // type & (type - 1) is zero only for powers of two: 64 & 63 is 0, but 96 & 95 is 64. The
        // split outputs are therefore written as WAV.
        if (type >= 32 && type <= 8192 && (type & (type - 1)) == 0) {
            return OutputContainer{type, "wav", 2, 2};
        }
        return std::nullopt;
    }
}

std::string fileTypeText(std::int32_t fileType) {
    switch (fileType) {
    case kFileTypeWAV:
        return "WAV audio";
    case kFileTypeAIFF:
        return "AIFF audio";
    case kFileTypeAIFC:
        return "AIFF-C audio";
    case kFileTypeFLAC:
        return "FLAC audio";
    case 32:
        return "WAV L+R";
    case 64:
        return "WAV C+LFE";
    case 128:
        return "WAV sL+sR";
    case 256:
        return "WAV L";
    case 512:
        return "WAV R";
    case 1024:
        return "WAV C";
    case 2048:
        return "WAV LFE";
    case 4096:
        return "WAV sL";
    case 8192:
        return "WAV sR";
    default:
        return {};
    }
}

// Tries base+suffix.ext, then -1, -2 and so on, until no entry exists. symlink_status also counts
// a dangling link as taken, and a path whose status cannot be read counts as free.
std::filesystem::path freeOutputPath(const std::filesystem::path& folder, const std::string& base,
                                     const std::string& suffix, const std::string& extension, bool& renamed) {
    const std::string stem = (folder / (base + suffix)).string();
    const std::string dotExtension = extension.empty() ? std::string() : "." + extension;
    std::filesystem::path path = stem + dotExtension;
    renamed = false;
    std::error_code ec;
    for (unsigned long counter = 1; std::filesystem::exists(std::filesystem::symlink_status(path, ec));
         ++counter) {
        path = stem + "-" + std::to_string(counter) + dotExtension;
        renamed = true;
    }
    return path;
}

std::filesystem::path destinationFolder(const std::string& inputFile, const JobSettings& settings) {
    return settings.destinationPathFollows ? std::filesystem::path(inputFile).parent_path()
                                           : std::filesystem::path(settings.destinationPath);
}

// Starts from a copy of the source's layout and overrides it in order. A 176.4 or 192 kHz source
// gets upsampleType 4, or 8 at half speed. A Hi-Res need doubles a 44.1 or 48 kHz source and
// forces 24 bits. A multichannel enhancement widens the output to six channels.
void planConversion(AudioFile& job, bool halfSpeed) {
    job.upsampleType = 1;
    job.resamplerUsed = 0;
    job.dstFrames = job.srcFrames;
    job.dstFrameRate = job.srcFrameRate;
    job.dstSampleBits = job.srcSampleBits;
    // FLAC output always holds its samples in 4-byte slots, whatever their bit depth.
    job.dstSampleBytes = job.dstFileType == kFileTypeFLAC ? 4 : job.srcSampleBytes;
    job.dstChannels_1 = job.dstChannels_2 = job.dstChannelsData = job.srcChannels;
    job.dstChannelsStart = 0;

    const double rate = job.srcFrameRate;
    // The enhancements work at half these rates. With the Transparent resampler, audio that no enhancement
    // processes is left at its own rate, its samples untouched.
    const bool keepsHighRate = job.resamplerQuality == kResamplerTransparent && unprocessed(job);
    if ((rate == 176400.0 || rate == 192000.0) && !keepsHighRate) {
        job.upsampleType = halfSpeed ? 8 : 4;
    }
    // Under Hi-Res, 44100 Hz becomes 88200 Hz with twice the frames (upsampleType 2), while a 96
    // kHz source keeps its rate and only gains 24 bits.
    if (hiResNeeded(job)) {
        if (rate == 44100.0 || rate == 48000.0) {
            job.upsampleType = 2;
            job.dstFrames = job.srcFrames * 2;
            job.dstFrameRate = 2.0 * rate;
        }
        job.dstSampleBits = 24;
        job.dstSampleBytes = job.dstFileType == kFileTypeFLAC ? 4 : 3;
        if (job.dstFileType == kFileTypeAIFC) {
            job.dstEndianessData = 1;
        }
    }
    // A multichannel enhancement in slot 1 widens both stages. One in slot 2 widens only the
    // second, so stage 1 keeps the source's channels.
    if (isMultichannel(job.filterType_1)) {
        job.dstChannels_1 = job.dstChannels_2 = 6;
    } else if (isMultichannel(job.filterType_2)) {
        job.dstChannels_2 = 6;
    }
    // The written channels then follow the output type: a 512 output writes one channel starting
    // at channel 1, and a WAV output writes all six.
    if (job.dstChannels_2 == 6) {
        const WrittenChannels written = writtenOfSix(job.dstFileType);
        job.dstChannelsData = written.count;
        job.dstChannelsStart = written.start;
    }
}

// Frames double under the same rule planConversion uses, and channels rise to six when either slot
// is multichannel. For example, 1,000,000 stereo 16-bit frames at 44.1 kHz under Hi-Res give
// 4,000,000 source bytes plus 2,000,000 × 2 × (16 + 4) = 80,000,000 bytes.
std::uint64_t estimatedWorkingBytes(const AudioFile& job, const JobSettings& settings) {
    const bool doubled =
        hiResNeeded(settings) && (job.srcFrameRate == 44100.0 || job.srcFrameRate == 48000.0);
    const std::uint64_t frames = std::uint64_t{job.srcFrames} * (doubled ? 2 : 1);
    const std::uint64_t channels = std::max<std::uint64_t>(
        job.srcChannels, isMultichannel(settings.filterType_1 | settings.filterType_2) ? 6 : 0);
    const std::uint64_t sourceBytes =
        std::uint64_t{job.srcFrames} * job.srcChannels * ((job.srcSampleBits + 7) / 8);
    // A stage reads one buffer and writes another.
    constexpr std::uint64_t kStageBuffers = 2;
    return sourceBytes + frames * channels * (kStageBuffers * sizeof(double) + sizeof(std::int32_t));
}

std::uint64_t estimatedOutputBytes(const AudioFile& job, const JobSettings& settings) {
    const std::int32_t fileType =
        settings.outputFormatType == 1 ? job.srcFileType : settings.outputFormatType;
    // A half-speed capture is processed at twice its recorded rate, which is then too high to be doubled.
    const double rate = job.srcFrameRate * (capturePlan(settings).halfSpeed ? 2.0 : 1.0);
    const bool hiRes = hiResNeeded(settings);
    // Under Hi-Res, 60 s of stereo 16-bit audio at 44.1 kHz is 5,292,000 frames × 2 channels × 3
    // bytes = 31,752,000 bytes; without Hi-Res it is 2,646,000 × 2 × 2.
    const std::uint64_t frames =
        std::uint64_t{job.srcFrames} * (hiRes && (rate == 44100.0 || rate == 48000.0) ? 2 : 1);
    // A multichannel result writes only the slice its type keeps: one channel for 256 to 8192, two
    // for 32 to 128, and six otherwise.
    const std::uint64_t channels = isMultichannel(settings.filterType_1 | settings.filterType_2)
                                       ? writtenOfSix(fileType).count
                                       : job.srcChannels;
    const std::uint64_t sampleBytes = hiRes ? 3 : (job.srcSampleBits + 7) / 8;
    const std::uint64_t bytes = frames * channels * sampleBytes;
    // A WAV or AIFF output is cut to its 4 GB limit.
    constexpr std::uint64_t kContainerLimit = 0xFFFFFFFF;
    return fileType == kFileTypeFLAC ? bytes : std::min(bytes, kContainerLimit);
}

} // namespace aurelith
