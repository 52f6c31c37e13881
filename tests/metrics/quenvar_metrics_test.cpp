/*
 * Runs AnalyseAudioMetricsQuenvar on jobs filled by hand and checks the report lines, the log
 * lines, the row state text and the stereo values stored on the job. sourceJob fills the source
 * fields that the source stage reads. The mid and destination stages read their own buffers and
 * channel counts and the destination bit depth. The cases cover full-scale stereo peaks, the range
 * of the correlation figure, six-channel lines without the LFE, silence, the choice of stage and
 * layouts that must fail.
 */
#include "metrics/basic_metrics.h"
#include "metrics/quenvar_metrics.h"
#include "metrics/report_text.h"
#include "support/test_host.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <regex>

namespace aurelith {
namespace {

// Frames are samples divided by channels, so a trailing partial frame is dropped; the rate is
// fixed at 44100 Hz.
std::unique_ptr<AudioFile> sourceJob(std::vector<double> samples, unsigned channels, unsigned bits = 16) {
    auto job = std::make_unique<AudioFile>("/music/take.wav", false, false);
    job->srcFrames = static_cast<std::uint32_t>(samples.size() / channels);
    job->srcFrameRate = 44100;
    job->srcChannels = channels;
    job->srcSampleBits = bits;
    job->audioIn.assign(samples.begin(), samples.end());
    return job;
}

TEST(QuenvarMetrics, FullScalePeaksAndTheStereoBlock) {
    // The largest positive 16-bit sample and the most negative one both read as full scale.
    auto job = sourceJob({32767, -32768, 0, 0, 0, 0, 0, 0}, 2);
    job->srcMetrics = {"Bit Depth = 16"};
    test::LogCapture capture;
    AnalyseAudioMetricsQuenvar(*job, kStageSource);
    EXPECT_EQ(job->error, 0);
    const double rmsLeft = 32767.0 / 2;
    const double rmsRight = 32768.0 / 2;
    const double rmsMid = 0.25;
    const double rmsSide = 32767.5 / 2;
    // Adding 0.01 of the other RMS keeps the ratio between 1/100 and 100, which is ±40 dB, and
    // keeps it finite when just one of mid and side is zero.
    const double ccc = 20 * std::log10((rmsMid + 0.01 * rmsSide) / (rmsSide + 0.01 * rmsMid));
    const std::vector<std::string> expected = {
        "Bit Depth = 16",
        "---- Quenvar Metrics ----",
        formatText("Ch 1: Peak = 32768.0 (0.000 dBFS), RMS = 16383.500, Crest = %.3f",
                   20 * std::log10(32768 / rmsLeft)),
        "Ch 2: Peak = 32768.0 (0.000 dBFS), RMS = 16384.000, Crest = 6.021",
        formatText("L/R RMS Ratio = %.5f (%.3f dBFS)", rmsLeft / rmsRight,
                   20 * std::log10(rmsLeft / rmsRight)),
        formatText("(L+R)/2: Peak = 0.5 (%.3f dBFS), RMS = 0.250", 20 * std::log10(0.5 / 32768)),
        formatText("(L-R)/2: Peak = 32767.5 (%.3f dBFS), RMS = %.3f", 20 * std::log10(32767.5 / 32768),
                   rmsSide),
        formatText("Equivalent Continuous Sound Level (Leq) = %.3f dB", 20 * std::log10(rmsMid / 32768)),
        formatText("Channel Correlation Coefficient (CCC) = %.3f dB", ccc),
    };
    // Levels in dBFS, the crest and Leq are all taken against 32768 for 16-bit audio.
    EXPECT_EQ(job->srcMetrics, expected);
    EXPECT_DOUBLE_EQ(job->rmsRatio, rmsLeft / rmsRight);
    EXPECT_DOUBLE_EQ(job->ccc, ccc);
    // The log numbers channels from 0, the report from 1.
    EXPECT_TRUE(capture.contains("<Info> Analysing the source audio Quenvar metrics"));
    EXPECT_TRUE(capture.contains("<Info>  Ch1: Peak = 32768.0 (0.000 dBFS), RMS = 16384.000, Crest = 6.021"));
    EXPECT_TRUE(capture.contains(formatText("<Info>  Channel correlation coefficient (CCC) = %.3f dB", ccc)));
    // Exactly the mid and side lines are logged with a "(L" prefix.
    EXPECT_EQ(capture.countStartingWith("<Info>  (L"), 2u);
    // After the call the row still shows the stage's analysing text.
    EXPECT_EQ(job->rowTexts().stateTableText, "Analysing source Quenvar metrics...");
}

TEST(QuenvarMetrics, CorrelationRunsFromPlusToMinusForty) {
    struct Case {
        const char* name;
        double rightFromLeft; // right = rightFromLeft x left, or a quarter-period-shifted copy when 0
        const char* ccc;
    };
    const Case cases[] = {
        {"identical", 1.0, "Channel Correlation Coefficient (CCC) = 40.000 dB"},
        {"opposite", -1.0, "Channel Correlation Coefficient (CCC) = -40.000 dB"},
        {"uncorrelated", 0.0, "Channel Correlation Coefficient (CCC) = 0.000 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x;
        // 4410 samples are exactly ten periods of 441, so sine and cosine have equal RMS.
        // Identical channels leave side at zero (+40 dB) and opposite ones leave mid at zero (-40
        // dB). The quarter-shifted cosine gives mid and side the same RMS (0 dB).
        for (int n = 0; n < 4410; ++n) {
            const double phase = 2 * std::numbers::pi * n / 441;
            const double left = 10000 * std::sin(phase);
            x.push_back(left);
            x.push_back(c.rightFromLeft != 0.0 ? c.rightFromLeft * left : 10000 * std::cos(phase));
        }
        auto job = sourceJob(x, 2);
        AnalyseAudioMetricsQuenvar(*job, kStageSource);
        // Heading, two channel lines, ratio, mid, side, Leq and CCC.
        ASSERT_EQ(job->srcMetrics.size(), 8u);
        EXPECT_EQ(job->srcMetrics.back(), c.ccc);
        EXPECT_NEAR(job->rmsRatio, 1.0, 1e-9);
        if (c.rightFromLeft == 1.0) {
            // An all-zero side signal prints a peak of 0.0 at -inf dBFS.
            EXPECT_EQ(job->srcMetrics[5], "(L-R)/2: Peak = 0.0 (-inf dBFS), RMS = 0.000");
        }
    }
}

TEST(QuenvarMetrics, SixChannelsEndWithTheSurroundLinesAndIgnoreTheLfe) {
    auto sixChannelJob = [](double lfe) {
        auto job = std::make_unique<AudioFile>("/music/take.wav", false, false);
        job->dstFrames = 1000;
        job->dstChannels_2 = 6;
        job->dstChannelsData = 1;
        job->dstSampleBits = 24;
        // Every frame holds the same six values, so each channel's peak equals its RMS and its
        // crest is 0 dB.
        for (int n = 0; n < 1000; ++n) {
            job->audioBuf_2.insert(job->audioBuf_2.end(), {100.0, -200.0, 300.0, lfe, 400.0, -500.0});
        }
        job->rmsRatio = 7.0;
        AnalyseAudioMetricsQuenvar(*job, kStageDestination);
        return job;
    };
    const auto quiet = sixChannelJob(0.0);
    const auto loud = sixChannelJob(8000000.0);
    // Channels 1 to 3 count once and channels 5 and 6 are weighted by 1.41. Channel 4, the LFE, is
    // left out, which is why an LFE of 8000000 changes neither 5.1 line.
    const double rms51 = std::sqrt(100.0 * 100 + 200 * 200 + 300 * 300 + 1.41 * (400 * 400 + 500 * 500));
    ASSERT_EQ(quiet->dstMetrics.size(), 9u) << "heading, six channels, two 5.1 lines";
    // 8388608 is 24-bit full scale, and 500 against it is -84.494 dBFS.
    EXPECT_EQ(quiet->dstMetrics[6], "Ch 6: Peak = 500.0 (-84.494 dBFS), RMS = 500.000, Crest = 0.000");
    EXPECT_EQ(quiet->dstMetrics[7], formatText("RMS 5.1 = %.3f", rms51));
    EXPECT_EQ(quiet->dstMetrics[8], formatText("Equivalent Continuous Sound Level (Leq 5.1) = %.3f dB",
                                               20 * std::log10(rms51 / 8388608)));
    EXPECT_EQ(loud->dstMetrics[7], quiet->dstMetrics[7]);
    EXPECT_EQ(loud->dstMetrics[8], quiet->dstMetrics[8]);
    EXPECT_EQ(loud->rmsRatio, 7.0) << "only stereo sets the ratio";
}

TEST(QuenvarMetrics, SilencePrintsWhatTheArithmeticGivesAndNothingFails) {
    auto job = sourceJob(std::vector<double>(200, 0.0), 2);
    AnalyseAudioMetricsQuenvar(*job, kStageSource);
    EXPECT_EQ(job->error, 0);
    ASSERT_EQ(job->srcMetrics.size(), 8u);
    // The 0/0 crest may print as nan or -nan, hence the optional minus; a zero RMS gives -inf dBFS
    // and a -inf Leq.
    const std::regex channel(R"(Ch [12]: Peak = 0\.0 \(-inf dBFS\), RMS = 0\.000, Crest = -?nan)");
    EXPECT_TRUE(std::regex_match(job->srcMetrics[1], channel)) << job->srcMetrics[1];
    EXPECT_TRUE(std::regex_match(job->srcMetrics[3], std::regex(R"(L/R RMS Ratio = -?nan \(-?nan dBFS\))")))
        << job->srcMetrics[3];
    EXPECT_EQ(job->srcMetrics[6], "Equivalent Continuous Sound Level (Leq) = -inf dB");
    // CCC divides 0 by 0 when both mid and side are silent.
    EXPECT_TRUE(std::isnan(job->ccc));
}

TEST(QuenvarMetrics, EachStageMeasuresItsOwnBufferAndChannels) {
    struct Case {
        unsigned stage;
        const char* log;
        const char* state;
        std::size_t lines; // heading + channels (+ stereo or 5.1 lines)
    };
    const Case cases[] = {
        {kStageMid, "<Info> Analysing the mid-enhancement audio Quenvar metrics",
         "Analysing mid-enhancement Quenvar metrics...", 1 + 1},
        {kStageDestination, "<Info> Analysing the destination audio Quenvar metrics",
         "Analysing converted Quenvar metrics...", 1 + 6 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        AudioFile job("/music/take.wav", false, false);
        job.dstFrames = 10;
        job.dstSampleBits = 24;
        job.dstChannels_1 = 1;
        // The mid stage reads audioBuf_1 with dstChannels_1 and the destination stage reads
        // audioBuf_2 with dstChannels_2; a mono stage gets no stereo lines.
        job.audioBuf_1.assign(10, 5.0);
        job.dstChannels_2 = 6;
        job.dstChannelsData = 2;
        job.audioBuf_2.assign(60, 5.0);
        test::LogCapture capture;
        AnalyseAudioMetricsQuenvar(job, c.stage);
        // As the checks below show, stage 3 adds no lines to either list and leaves the state text
        // from the first call.
        AnalyseAudioMetricsQuenvar(job, 3);
        EXPECT_TRUE(capture.contains(c.log));
        EXPECT_EQ(job.rowTexts().stateTableText, c.state);
        EXPECT_EQ((c.stage == kStageMid ? job.midMetrics : job.dstMetrics).size(), c.lines);
        EXPECT_EQ(job.midMetrics.size() + job.dstMetrics.size(), c.lines);
        // Neither stage writes to the source report.
        EXPECT_TRUE(job.srcMetrics.empty());
    }
}

TEST(QuenvarMetrics, ImpossibleLayoutsAreInternalFaults) {
    struct Case {
        unsigned channels;
        std::size_t samples;
        const char* log;
    };
    // 0 and 7 channels lie outside the layouts the pass takes, and 19 samples cannot fill 10
    // stereo frames. Each case must set kErrorUnknown before any line is written.
    const Case cases[] = {
        {0, 0, "<ERROR> Unexpected number of channels 0 in AnalyseAudioMetricsQuenvar"},
        {7, 70, "<ERROR> Unexpected number of channels 7 in AnalyseAudioMetricsQuenvar"},
        {2, 19, "<ERROR> Sample buffer is shorter than its frames in AnalyseAudioMetricsQuenvar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        AudioFile job("/music/take.wav", false, false);
        job.dstFrames = 10;
        job.dstChannels_2 = c.channels;
        job.dstSampleBits = 16;
        job.audioBuf_2.assign(c.samples, 1.0);
        test::LogCapture capture;
        AnalyseAudioMetricsQuenvar(job, kStageDestination);
        EXPECT_EQ(job.error, kErrorUnknown);
        EXPECT_TRUE(capture.contains(c.log));
        EXPECT_TRUE(job.dstMetrics.empty());
    }
}

} // namespace
} // namespace aurelith
