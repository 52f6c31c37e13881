/*
 * Checks the conversion plan worked out from a job before any audio is read. It covers the output
 * container for each output format value, the destination rate, depth, byte width, channel layout
 * and endianness chosen by planConversion, and the speed factor that capturePlan derives from the
 * capture speed. Every case builds an AudioFile in memory, so no file is touched.
 */
#include "job/catalogue.h"
#include "pipeline/conversion_plan.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// One row of expectations. In: source rate and depth, output format, both enhancement slots,
// hi-res type and the half-speed flag. Out: the plan's upsample type, destination frames, rate,
// bits, bytes, channel counts and data endianness.
struct PlanCase {
    const char* name;
    double rate;
    std::uint32_t bits;
    std::int32_t output;
    std::uint64_t filter1;
    std::uint64_t filter2;
    std::int32_t hiResType;
    bool halfSpeed;
    std::int32_t upsampleType;
    std::uint32_t frames;
    double dstRate;
    std::uint32_t dstBits;
    std::uint32_t dstBytes;
    std::uint32_t channels2;
    // As the six-channel rows show, channelsData is how many channels are written and
    // channelsStart the first of them; for example sl+sr writes 2 channels starting at index 4.
    std::uint32_t channelsData;
    std::uint32_t channelsStart;
    std::int32_t endianessData;
};

TEST(ConversionPlan, RatesChannelsAndDepthFollowTheEnhancementsAndOutput) {
    const std::uint64_t none = kFlagNone;
    const std::uint64_t groove = flagsOf({"GR"});
    const std::uint64_t ov51 = flagsOf({"OV51"});
    const std::uint64_t pa1 = flagsOf({"PA1"});
    // Source frames are fixed at 1000. Doubling gives 2000 frames with upsampleType 2; a 192 kHz
    // source gives upsampleType 4 but keeps 1000 frames; half speed gives 8. 24-bit output takes 3
    // bytes, except in the FLAC row, which takes 4.
    const PlanCase cases[] = {
        {"hi-res preference", 44100, 16, 2, none, none, 1, false, 2, 2000, 88200, 24, 3, 2, 2, 0, 2},
        {"hi-res enhancement", 48000, 16, 2, kFlagHiRes, none, 0, false, 2, 2000, 96000, 24, 3, 2, 2, 0, 2},
        {"no hi-res", 44100, 16, 2, none, none, 0, false, 1, 1000, 44100, 16, 2, 2, 2, 0, 2},
        {"flac containers", 44100, 16, 16, none, none, 1, false, 2, 2000, 88200, 24, 4, 2, 2, 0, 2},
        {"groove at 96k, aiff-c", 96000, 16, 8, none, groove, 0, false, 1, 1000, 96000, 24, 3, 2, 2, 0, 1},
        {"192k", 192000, 24, 2, none, none, 0, false, 4, 1000, 192000, 24, 3, 2, 2, 0, 2},
        {"192k half speed", 192000, 24, 2, pa1, none, 0, true, 8, 1000, 192000, 24, 3, 2, 2, 0, 2},
        {"lp distortion with a phono eq", 44100, 16, 2, pa1, none, 0, false, 2, 2000, 88200, 24, 3, 2, 2, 0,
         2},
        {"c+lfe", 48000, 24, 64, ov51, none, 0, false, 1, 1000, 48000, 24, 3, 6, 2, 2, 2},
        {"sl+sr", 48000, 24, 128, ov51, none, 0, false, 1, 1000, 48000, 24, 3, 6, 2, 4, 2},
        {"lfe alone", 48000, 24, 2048, ov51, none, 0, false, 1, 1000, 48000, 24, 3, 6, 1, 3, 2},
        {"all six", 48000, 24, 2, ov51, none, 0, false, 1, 1000, 48000, 24, 3, 6, 6, 0, 2},
        {"six from enhancement 2", 48000, 24, 2, pa1, ov51, 0, false, 2, 2000, 96000, 24, 3, 6, 6, 0, 2},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile job("/music/a.wav", false, false);
        job.srcFrames = 1000;
        job.srcFrameRate = c.rate;
        job.srcChannels = 2;
        job.srcSampleBits = c.bits;
        job.srcSampleBytes = c.bits / 8;
        job.filterType_1 = c.filter1;
        job.filterType_2 = c.filter2;
        job.hiResType = c.hiResType;
        job.outputFormatType = c.output;
        // The container is chosen first, and its file type and data endianness are copied into the
        // job before planning.
        const std::optional<OutputContainer> container = outputContainer(job);
        ASSERT_TRUE(container);
        job.dstFileType = container->fileType;
        job.dstEndianessData = container->endianessData;
        planConversion(job, c.halfSpeed);
        EXPECT_EQ(job.upsampleType, c.upsampleType);
        EXPECT_EQ(job.dstFrames, c.frames);
        EXPECT_EQ(job.dstFrameRate, c.dstRate);
        EXPECT_EQ(job.dstSampleBits, c.dstBits);
        EXPECT_EQ(job.dstSampleBytes, c.dstBytes);
        EXPECT_EQ(job.dstChannels_2, c.channels2);
        EXPECT_EQ(job.dstChannelsData, c.channelsData);
        EXPECT_EQ(job.dstChannelsStart, c.channelsStart);
        EXPECT_EQ(job.dstEndianessData, c.endianessData);
    }
}

TEST(ConversionPlan, OutputContainersAndTheirTexts) {
    // Output 1 keeps the source's own extension with its case, "Aiff"; the other outputs use fixed
    // extensions.
    AudioFile job("/music/Take.Aiff", false, false);
    job.srcFileType = kFileTypeAIFF;
    job.srcEndianessValues = 1;
    job.srcEndianessData = 1;
    const struct {
        std::int32_t output;
        std::int32_t type;
        const char* extension;
        std::int32_t values;
        std::int32_t data;
        const char* text;
    } cases[] = {
        {1, kFileTypeAIFF, "Aiff", 1, 1, "AIFF audio"},
        {2, 2, "wav", 2, 2, "WAV audio"},
        {4, 4, "aif", 1, 1, "AIFF audio"},
        {8, 8, "aiff", 1, 2, "AIFF-C audio"},
        {16, 16, "flac", 2, 2, "FLAC audio"},
        {64, 64, "wav", 2, 2, "WAV C+LFE"},
        {8192, 8192, "wav", 2, 2, "WAV sR"},
    };
    for (const auto& c : cases) {
        job.outputFormatType = c.output;
        const std::optional<OutputContainer> container = outputContainer(job);
        ASSERT_TRUE(container) << c.output;
        EXPECT_EQ(container->fileType, c.type);
        EXPECT_EQ(container->extension, c.extension);
        EXPECT_EQ(container->endianessValues, c.values);
        EXPECT_EQ(container->endianessData, c.data);
        EXPECT_EQ(fileTypeText(c.type), c.text);
    }
    // These values have no container: 0 sets no bit, 3 and 48 set two bits each, and 16384 is
    // beyond the listed values.
    for (const std::int32_t bad : {0, 3, 48, 16384}) {
        job.outputFormatType = bad;
        EXPECT_FALSE(outputContainer(job)) << bad;
    }
}

TEST(ConversionPlan, CaptureSpeedOnlyMattersForPhonographEqualisation) {
    AudioFile job("/music/a.wav", false, false);
    // With PA2, speeds 1 and 9 give no factor and 2 only sets half speed; speeds 3 to 6 give the
    // factors 7, 6, 8 and 4.
    job.filterType_1 = flagsOf({"PA2"});
    const struct {
        std::int32_t speed;
        double factor;
        bool half;
    } cases[] = {{1, 0, false}, {2, 0, true},  {3, 7, false}, {4, 6, false},
                 {5, 8, false}, {6, 4, false}, {9, 0, false}};
    for (const auto& c : cases) {
        job.captureSpeed = c.speed;
        EXPECT_EQ(capturePlan(job).speedFactor, c.factor) << c.speed;
        EXPECT_EQ(capturePlan(job).halfSpeed, c.half) << c.speed;
    }
    // PZ1 at the same speed 3 gives no factor, so the speed is ignored for it.
    job.filterType_1 = flagsOf({"PZ1"});
    job.captureSpeed = 3;
    EXPECT_EQ(capturePlan(job).speedFactor, 0.0);
}

} // namespace
} // namespace aurelith
