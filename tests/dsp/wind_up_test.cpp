/*
 * Tests the wind-up speed change, which shortens a stereo phonograph transfer by the factor 3/D.
 * The kernel tests compare kernel::windUp, run in place on the buffer, with a direct reference
 * that stuffs zeros, filters with a 31-tap kernel and keeps every D-th sample. The
 * WindUpSpeedChange tests build each job through phonographJob, with its frames in audioBuf_0.
 * They then check the output length, state text and log for each capture speed, the level a
 * constant input settles on, and which enhancement flags start the change at all. They also check
 * that bad channels, rates or buffer sizes set kErrorUnknown and leave the audio untouched.
 */
#include "dsp/phono/wind_up.h"

#include "job/catalogue.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace aurelith {
namespace {

using Taps = std::array<double, 31>;

// The speed-up as first described: stuff two zeros after every frame, filter the whole stuffed signal with
// 3 x taps, keep every d-th sample. The count of kept frames is computed in floating point and truncated.
std::vector<double> zeroStuffAndFilter(const std::vector<double>& stereo, std::uint64_t frames, unsigned d,
                                       const Taps& taps) {
    // Only every third stuffed frame carries input: with frames = 2, stuffed frames 0 and 3 hold
    // the inputs and frames 1, 2, 4 and 5 stay zero.
    const std::uint64_t stuffed = 3 * frames;
    std::vector<double> u(2 * stuffed, 0.0);
    for (std::uint64_t i = 0; i < frames; ++i) {
        u[2 * 3 * i] = stereo[2 * i];
        u[2 * 3 * i + 1] = stereo[2 * i + 1];
    }
    std::vector<double> y(2 * stuffed, 0.0);
    for (std::uint64_t m = 0; m < stuffed; ++m) {
        for (std::uint64_t c = 0; c < 2; ++c) {
            double sum = 0.0;
            // The filter is causal, so for the first 30 outputs k stops at m and nothing before
            // the start is read. Two of every three stuffed samples are zero, so the factor 3
            // restores unity gain for taps that sum to one.
            for (std::uint64_t k = 0; k <= std::min<std::uint64_t>(m, 30); ++k) {
                sum += 3.0 * taps[k] * u[2 * (m - k) + c];
            }
            y[2 * m + c] = sum;
        }
    }
    // For example, frames = 400 and d = 7 give 1200 / 7 = 171.43, truncated to 171 kept frames;
    // frames = 0 keeps none.
    const auto kept = static_cast<std::uint64_t>(static_cast<double>(frames) * 3.0 / d);
    std::vector<double> out(2 * kept);
    for (std::uint64_t i = 0; i < kept; ++i) {
        // Output i is stuffed sample i * d, and i * d stays below 3 * frames because kept was
        // truncated.
        out[2 * i] = y[2 * i * d];
        out[2 * i + 1] = y[2 * i * d + 1];
    }
    return out;
}

std::vector<double> randomStereo(std::uint64_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    // The range of signed 24-bit samples, which the 1e-12 * 8388608 tolerance below is scaled to.
    std::uniform_real_distribution<double> sample(-8388608.0, 8388607.0);
    std::vector<double> v(2 * frames);
    for (double& x : v) {
        x = sample(generator);
    }
    return v;
}

// A phonograph job at rate whose audioBuf_0 is stereo, ready for the speed change.
std::unique_ptr<AudioFile> phonographJob(double rate, std::int32_t captureSpeed, std::vector<double> stereo,
                                         std::uint64_t flag1 = flagsOf({"PA1"})) {
    auto job = std::make_unique<AudioFile>("/music/78.wav", false, false);
    // The default PA1 is one of the phonograph curves, so the speed change applies unless a test
    // passes other flags.
    job->filterType_1 = flag1;
    job->captureSpeed = captureSpeed;
    job->srcChannels = 2;
    job->dstFrameRate = rate;
    // The frame count comes from the buffer, so both agree unless a test overwrites dstFrames
    // afterwards.
    job->dstFrames = static_cast<std::uint32_t>(stereo.size() / 2);
    job->audioBuf_0.assign(stereo.begin(), stereo.end());
    return job;
}

std::vector<double> constantStereo(std::uint64_t frames, double left, double right) {
    std::vector<double> v(2 * frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        v[2 * i] = left;
        v[2 * i + 1] = right;
    }
    return v;
}

TEST(WindUpKernels, AreSymmetricSumToOneAndFallWhereStated) {
    // Gains are measured against the input rate fs; the kernels run at 3 fs.
    const struct {
        double rate;
        unsigned d;
        double minus3dB;
        double minus20dB;
    } cases[] = {{44100.0, 7, 0.1725, 0.231},
                 {48000.0, 4, 0.336, 0.4125},
                 {88200.0, 8, 0.06, 0.132},
                 {96000.0, 4, 0.15, 0.21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.d);
        const Taps* taps = kernel::windUpTaps(c.rate, c.d);
        ASSERT_NE(taps, nullptr);
        double sum = 0.0;
        for (std::size_t k = 0; k < taps->size(); ++k) {
            // Tap k must equal tap 30 - k exactly, which gives the kernel linear phase.
            EXPECT_EQ((*taps)[k], (*taps)[30 - k]) << k;
            sum += (*taps)[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        const auto gainDb = [&](double f) {
            std::complex<double> h;
            for (std::size_t k = 0; k < taps->size(); ++k) {
                // f is in cycles per input sample; at the kernel's rate of 3 fs the same frequency
                // is f / 3 cycles per sample.
                h += (*taps)[k] * std::polar(1.0, -2.0 * std::numbers::pi * f / 3.0 * static_cast<double>(k));
            }
            return 20.0 * std::log10(std::abs(h));
        };
        // Each corner frequency must be within 0.75 dB of its stated gain.
        EXPECT_NEAR(gainDb(c.minus3dB), -3.0, 0.75);
        EXPECT_NEAR(gainDb(c.minus20dB), -20.0, 0.75);
    }
    // 44.1 and 48 kHz share their kernels, as do 88.2 and 96 kHz; only D = 4 has kernels of its own.
    for (const unsigned d : {6u, 7u, 8u}) {
        EXPECT_EQ(kernel::windUpTaps(48000.0, d), kernel::windUpTaps(44100.0, 7));
        EXPECT_EQ(kernel::windUpTaps(88200.0, d), kernel::windUpTaps(96000.0, 7));
    }
    EXPECT_EQ(kernel::windUpTaps(44100.0, 4), kernel::windUpTaps(48000.0, 4));
    EXPECT_NE(kernel::windUpTaps(44100.0, 4), kernel::windUpTaps(44100.0, 7));
    EXPECT_NE(kernel::windUpTaps(88200.0, 4), kernel::windUpTaps(44100.0, 4));
    // Rates outside the 44.1 to 96 kHz family have no kernel.
    for (const double rate : {0.0, 32000.0, 176400.0, 192000.0}) {
        EXPECT_EQ(kernel::windUpTaps(rate, 7), nullptr) << rate;
    }
}

TEST(WindUpKernel, EqualsTheFilteredZeroStuffedSignalAtEveryKeptSample) {
    // Odd and tiny lengths, the outputs that overwrite frames later outputs still read, and more than one
    // progress block.
    unsigned seed = 1;
    for (const double rate : {44100.0, 96000.0}) {
        for (const unsigned d : {4u, 6u, 7u, 8u}) {
            for (const std::uint64_t frames : {0u, 1u, 2u, 13u, 41u, 400u, 3001u}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, D " << d << ", " << frames << " frames");
                const Taps& taps = *kernel::windUpTaps(rate, d);
                const std::vector<double> input = randomStereo(frames, seed++);
                const std::vector<double> expected = zeroStuffAndFilter(input, frames, d, taps);
                // The kernel's length must match the reference's truncation of 3 * frames / d,
                // including 0 for an empty input.
                ASSERT_EQ(kernel::windUpFrames(frames, d), expected.size() / 2);
                // windUp writes its output over the front of its input, so it runs on a copy and
                // the reference reads the untouched input.
                std::vector<double> buffer = input;
                ProgressCountdown progress(nullptr, 1, 0);
                kernel::windUp(buffer, frames, d, taps, progress);
                EXPECT_EQ(progress.count(), expected.size() / 2) << "one count per output frame";
                double worst = 0.0;
                for (std::size_t n = 0; n < expected.size(); ++n) {
                    worst = std::max(worst, std::fabs(buffer[n] - expected[n]));
                }
                // At most 1e-12 of 24-bit full scale may differ between the two at any kept
                // sample.
                EXPECT_LE(worst, 1e-12 * 8388608.0);
            }
        }
    }
}

TEST(WindUpSpeedChange, ShortensTheFileAsTheCaptureSpeedSays) {
    const struct {
        std::int32_t captureSpeed;
        std::uint32_t frames;
        const char* state;
    } cases[] = {{3, 171, "Wind-up processing from 33.3 to 78 RPM..."},
                 {4, 200, "Wind-up processing from 33.3 to 68 RPM..."},
                 {5, 150, "Wind-up processing from 33.3 to 89 RPM..."},
                 {6, 300, "Wind-up processing from 25 to 33.3 RPM..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captureSpeed);
        test::LogCapture log;
        // 400 input frames, so the expected lengths trace as 1200/7 = 171 (D = 7), 1200/6 = 200 (D
        // = 6), 1200/8 = 150 (D = 8) and 1200/4 = 300 (D = 4).
        auto job = phonographJob(44100.0, c.captureSpeed, randomStereo(400, 7));
        WindUpSpeedChange(*job);
        ASSERT_EQ(job->error, 0);
        EXPECT_EQ(job->dstFrames, c.frames);
        EXPECT_EQ(job->audioBuf_0.size(), 2u * c.frames);
        EXPECT_EQ(job->dstFrameRate, 44100.0);
        EXPECT_TRUE(log.contains("<Info>  Wind-up processing"));
        EXPECT_EQ(job->rowTexts().stateTableText, c.state);
        EXPECT_EQ(job->rowTexts().progressTableText, "100%");
    }
}

TEST(WindUpSpeedChange, AConstantSettlesOnThePhaseSumsOfTheKernel) {
    // Output i lands on phase (i D) mod 3 of the stuffed signal; once the kernel is full (i D >= 30) the
    // phase sums of the 44.1/48 kHz kernel give 0.9945 v (phase 0) and 1.0027 v (phases 1 and 2). A speed-up
    // of exactly 2 (D = 6) only ever meets phase 0.
    for (const double rate : {44100.0, 48000.0}) {
        for (const std::int32_t captureSpeed : {3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, capture speed " << captureSpeed);
            // Follows the same mapping of capture speed to D that the frame counts of the previous
            // test imply.
            const unsigned d = captureSpeed == 3 ? 7 : captureSpeed == 4 ? 6 : 8;
            auto job = phonographJob(rate, captureSpeed, constantStereo(300, 1000.0, -250.0));
            WindUpSpeedChange(*job);
            ASSERT_EQ(job->error, 0);
            for (std::uint32_t i = 0; i < job->dstFrames; ++i) {
                // Outputs before i * D reaches 30 see a partly filled kernel and have no fixed
                // gain.
                if (i * d < 30) {
                    continue;
                }
                // With D = 7, output 5 sits at 35 mod 3 = 2 and expects 1.0027, while output 6
                // sits at 42 mod 3 = 0 and expects 0.9945. The tolerances 0.05 and 0.0125 are the
                // same fraction, 5e-5, of each channel's level.
                const double gain = (i * d) % 3 == 0 ? 0.9945 : 1.0027;
                EXPECT_NEAR(job->audioBuf_0[2 * i], 1000.0 * gain, 0.05) << i;
                EXPECT_NEAR(job->audioBuf_0[2 * i + 1], -250.0 * gain, 0.0125) << i;
            }
        }
    }
}

TEST(WindUpSpeedChange, OnlyThePhonographCurvesAsEnhancementOneSpeedUp) {
    const char* curves[] = {"PA1", "PA2", "PA3", "PB1", "PB2", "PC",  "PD",  "PE", "PF",
                            "PG",  "PH",  "PJ",  "PK",  "PP1", "PP2", "PP3", "PS"};
    std::uint64_t curveFlags = 0;
    for (const char* code : curves) {
        SCOPED_TRACE(code);
        // Collecting every curve's flag proves the list covers kPhonographEQFlags exactly, with no
        // curve missed and none extra.
        curveFlags |= findEnhancementByCode(code)->flag;
        auto job = phonographJob(44100.0, 3, randomStereo(400, 3), findEnhancementByCode(code)->flag);
        WindUpSpeedChange(*job);
        EXPECT_EQ(job->dstFrames, 171u);
    }
    EXPECT_EQ(curveFlags, kPhonographEQFlags);

    const std::vector<double> input = randomStereo(400, 5);
    // Unchanged means no error, the same 400 frames, an identical buffer, no log line and the
    // state text "--".
    const auto unchanged = [&input](std::uint64_t flag1, std::int32_t captureSpeed) {
        test::LogCapture log;
        auto job = phonographJob(44100.0, captureSpeed, input, flag1);
        WindUpSpeedChange(*job);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(job->dstFrames, 400u);
        EXPECT_TRUE(std::ranges::equal(job->audioBuf_0, input));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(job->rowTexts().stateTableText, "--");
    };
    // The rumble filter, the anti-EQ, CD de-emphasis and the CD-4 decoders run curves but are none.
    for (const char* code : {"NO", "MV", "RF", "PZ1", "CD", "CD4", "CD4HQ", "TA", "HR"}) {
        SCOPED_TRACE(code);
        unchanged(findEnhancementByCode(code)->flag, 3);
    }
    // A phonograph curve combined with MV is left untouched too.
    unchanged(flagsOf({"PA1", "MV"}), 3);
    // Normal and half-speed captures, and values the preference never holds.
    for (const std::int32_t captureSpeed : {0, 1, 2, 7, -3}) {
        SCOPED_TRACE(captureSpeed);
        unchanged(flagsOf({"PA1"}), captureSpeed);
    }
}

TEST(WindUpSpeedChange, ACallNoValidJobMakesIsAFaultThatChangesNothing) {
    const std::vector<double> input = randomStereo(400, 9);
    const struct {
        const char* what;
        std::uint32_t channels;
        double rate;
        std::uint32_t frames;
        const char* line;
    } cases[] = {
        {"mono", 1, 44100.0, 400, "<ERROR> The number of channels must be 2 in WindUpSpeedChange"},
        {"32 kHz", 2, 32000.0, 400, "<ERROR> Invalid frame rate in WindUpSpeedChange"},
        {"192 kHz unhalved", 2, 192000.0, 400, "<ERROR> Invalid frame rate in WindUpSpeedChange"},
        {"short buffer", 2, 48000.0, 401, "<ERROR> Unexpected buffer size in WindUpSpeedChange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        auto job = phonographJob(c.rate, 3, input);
        // Channels and frame count are overridden after the job is built, so the "short buffer"
        // case holds 400 frames against a count of 401.
        job->srcChannels = c.channels;
        job->dstFrames = c.frames;
        WindUpSpeedChange(*job);
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(log.contains(c.line));
        // A refused call keeps the frame count it was given.
        EXPECT_EQ(job->dstFrames, c.frames);
        EXPECT_TRUE(std::ranges::equal(job->audioBuf_0, input));
    }
}

} // namespace
} // namespace aurelith
