/*
 * Checks the text lines AnalyseAudioMetricsBasic writes for each stage, and the durationText
 * formatter. The source stage fills srcMetrics, logs each line and adds a metadata block. The
 * destination stage fills dstMetrics from the job's settings and the resampler that ran. The mid
 * stage fills midMetrics, and a stage number outside these writes nothing.
 */
#include "job/catalogue.h"
#include "metrics/basic_metrics.h"
#include "support/test_host.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <regex>

namespace aurelith {
namespace {

TEST(BasicMetrics, DurationTruncatesToWholeSecondsAndGuardsBadRates) {
    struct Case {
        std::uint64_t frames;
        double rate;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole seconds are truncated: 22050 frames is half a second, giving 00:00, and 2641590 frames
    // is 59.9 s, giving 00:59. 161406000 frames is 3660 s, shown as 61:00 because minutes are not
    // carried into hours. Zero, negative, NaN and infinite rates all give 00:00. 4294967295 frames
    // at 1e-300 Hz give 71582788:15, which is 4294967295 seconds, the seconds being held at that
    // bound.
    const Case cases[] = {
        {22050, 44100, "00:00"},   {5292000, 44100, "02:00"},
        {2641590, 44100, "00:59"}, {161406000, 44100, "61:00"},
        {0, 44100, "00:00"},       {44100, 0, "00:00"},
        {44100, -44100, "00:00"},  {44100, nan, "00:00"},
        {44100, inf, "00:00"},     {4294967295u, 1e-300, "71582788:15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(durationText(c.frames, c.rate), c.text) << c.frames << " at " << c.rate;
    }
}

TEST(BasicMetrics, SourceBlockWithMetadataSummary) {
    AudioFile job("/music/a.wav", false, false);
    job.srcFrames = 2641590;
    job.srcFrameRate = 44100;
    job.srcChannels = 2;
    job.srcSampleBits = 24;
    // A 1032-byte ID3 chunk and two Vorbis comments both appear under the metadata heading.
    job.srcID3ChunkData.assign(1032, 0);
    job.srcVorbisComments = std::vector<std::string>{"ARTIST=x", "TITLE=y"};
    test::LogCapture capture;
    AnalyseAudioMetricsBasic(job, kStageSource);
    const std::vector<std::string> expected = {
        "Time = 00:59",   "Frames = 2641590",   "Frame Rate = 44100.0", "Channels = 2",
        "Bit Depth = 24", "---- Metadata ----", "ID3v2 = 1032 bytes",   "FLAC Vorbis Comments = 2"};
    EXPECT_EQ(job.srcMetrics, expected);
    // The log repeats each metric line, indented after the tag.
    EXPECT_TRUE(capture.contains("<Info>  Frame Rate = 44100.0"));
    EXPECT_TRUE(capture.contains("<Info> Analysing the source audio metadata"));
}

TEST(BasicMetrics, DestinationBlockNamesTheSettings) {
    AudioFile job("/music/a.wav", false, false);
    job.setText(&RowTexts::filterTableText, "Phonograph EQ A1 (RIAA) + MORAVELL");
    job.dstFrames = 96000;
    job.dstFrameRate = 96000;
    job.dstChannelsData = 1;
    job.dstChannels_2 = 6;
    job.dstSampleBits = 24;
    job.hiResType = 0;
    job.filterType_1 = kFlagHiRes;
    job.upsampleType = 2;
    job.ditherType = 0;
    job.resamplerUsed = 2;
    AnalyseAudioMetricsBasic(job, kStageDestination);
    // The block has eleven lines; only those that depend on the settings are checked by index.
    ASSERT_EQ(job.dstMetrics.size(), 11u);
    EXPECT_EQ(job.dstMetrics[0], "Enhancement = Phonograph EQ A1 (RIAA) + MORAVELL");
    // The date line is matched by shape only, because its value depends on when the test runs.
    EXPECT_TRUE(std::regex_match(job.dstMetrics[1],
                                 std::regex(R"(Date = \d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})")));
    // Channels reports dstChannelsData (1), not dstChannels_2 (6).
    EXPECT_EQ(job.dstMetrics[5], "Channels = 1");
    EXPECT_EQ(job.dstMetrics[7], "Hi-Res enabled = YES");
    EXPECT_EQ(job.dstMetrics[8], "Hi-Res used = YES");
    EXPECT_EQ(job.dstMetrics[9], "Resampler = Transparent (libsoxr VHQ, linear phase)");
    EXPECT_EQ(job.dstMetrics[10], "Dither = Off");
}

TEST(BasicMetrics, DestinationBlockNamesTheResamplerThatRan) {
    const struct {
        std::int32_t used;
        const char* line;
    } cases[] = {
        {0, "Resampler = None"},
        {1, "Resampler = Standard"},
        {2, "Resampler = Transparent (libsoxr VHQ, linear phase)"},
    };
    for (const auto& c : cases) {
        AudioFile job("/music/a.wav", false, false);
        job.resamplerUsed = c.used;
        AnalyseAudioMetricsBasic(job, kStageDestination);
        // Counting the exact text shows that each resampler value produces exactly one line.
        EXPECT_EQ(std::count(job.dstMetrics.begin(), job.dstMetrics.end(), c.line), 1) << c.used;
    }
}

TEST(BasicMetrics, MidStageUsesTheFirstEnhancementsChannelsAndOtherStagesWriteNothing) {
    AudioFile job("/music/a.wav", false, false);
    job.dstChannels_1 = 6;
    job.dstFrameRate = 48000;
    AnalyseAudioMetricsBasic(job, kStageMid);
    // Stage 3 is none of the named stages and leaves all three lists untouched, so midMetrics
    // still has five lines.
    AnalyseAudioMetricsBasic(job, 3);
    ASSERT_EQ(job.midMetrics.size(), 5u);
    // The mid block reads dstChannels_1, set to 6 here.
    EXPECT_EQ(job.midMetrics[3], "Channels = 6");
    EXPECT_TRUE(job.srcMetrics.empty());
    EXPECT_TRUE(job.dstMetrics.empty());
}

} // namespace
} // namespace aurelith
