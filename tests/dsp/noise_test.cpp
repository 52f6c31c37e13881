/*
 * Tests the noise enhancement routines by building jobs with slotJob, running one routine for an
 * enhancement slot and measuring each tone through phasor. Each measurement is a complex value
 * over a frame window, whose magnitude ratio is compared in decibels and whose argument gives the
 * phase. The routines covered are Cassette Noise Reduction, Vad 22, Hum Removal, Unlimiting,
 * Kestrin ONE and Groove24. Slots 1 and 2 read audioBuf_0 or audioBuf_1 and write the next buffer.
 * Slots 101 and 102 filter a buffer of the phonograph chain in place. Shared tests check that
 * rejected jobs fail without writing output and that a pending cancel survives a run. A last test
 * converts a written WAV file through the analysis and processing passes and reads the result
 * back.
 */
#include "dsp/filter_primitives.h"
#include "dsp/noise/groove_model.h"
#include "dsp/noise/hum_removal.h"
#include "dsp/noise/kestrin_one.h"
#include "dsp/noise/tape_noise_reduction.h"
#include "dsp/noise/unlimiting.h"
#include "dsp/sample_conversion.h"
#include "dsp/stereo/olvani_surround.h"
#include "formats/wav_reader.h"
#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/sample_buffers.h"
#include "support/signals.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using test::decibels;
using test::flag;
using test::interleave;
using test::phasor;
using test::sine;

// A sine of amplitude(n) at freq, one channel.
std::vector<double> sine(std::size_t frames, double rate, double freq,
                         const std::function<double(std::size_t)>& amplitude) {
    // The amplitude is a function of the frame index, so the level can change partway through the
    // signal.
    std::vector<double> v(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        // The phase comes from n / rate, so every tone starts at zero on frame 0.
        v[n] = amplitude(n) * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
    }
    return v;
}

// A job whose enhancement 1 is flag, with input as audioBuf_0 (stereo) and a zeroed audioBuf_1 of
// outChannels channels, at rate and bits.
std::unique_ptr<AudioFile> slotJob(std::uint64_t flag1, double rate, std::vector<double> input,
                                   std::uint32_t outChannels = 2, std::uint32_t bits = 16) {
    // dstChannels_2 is set as well, so a routine run as enhancement 2 sees the same output width.
    auto job = test::slotJob(flag1, rate, std::move(input), outChannels);
    job->dstSampleBits = bits;
    job->dstChannels_2 = outChannels;
    return job;
}

// ---- Cassette Noise Reduction ----

struct GainCase {
    // A tone frequency, the gain in dB expected at it, and the allowed deviation.
    double freq;
    double expectedDb;
    double tolerance;
};

// Three seconds per tone, identical in both channels. Only the quiet part is measured: 44100
// frames from frame 66150, which starts a second after the level drop.
TEST(CassetteNoiseReduction, QuietHissLosesUpToSixDecibelsWhileTheBassStays) {
    // Half a second at 30000 sets the peak (threshold 3000); the tone then drops 60 dB, far below it.
    constexpr double kRate = 44100.0;
    for (const GainCase c : {GainCase{5000.0, -5.1, 0.3}, GainCase{10000.0, -5.8, 0.3},
                             GainCase{1500.0, -2.0, 0.3}, GainCase{100.0, 0.0, 0.05}}) {
        SCOPED_TRACE(c.freq);
        // 22050 frames at 30000, then 30 for the rest: a drop of 60 dB.
        const auto loudThenQuiet = [](std::size_t n) { return n < 22050 ? 30000.0 : 30.0; };
        auto left = sine(132300, kRate, c.freq, loudThenQuiet);
        auto job = slotJob(flag("CNR"), kRate, interleave(left, left));
        CassetteNoiseReduction(*job, 1);
        ASSERT_EQ(job->error, 0);
        for (std::uint32_t channel : {0u, 1u}) {
            const auto in = phasor(job->audioBuf_0, 2, channel, kRate, c.freq, 66150, 44100);
            const auto out = phasor(job->audioBuf_1, 2, channel, kRate, c.freq, 66150, 44100);
            EXPECT_NEAR(decibels(std::abs(out) / std::abs(in)), c.expectedDb, c.tolerance);
        }
    }
}

TEST(CassetteNoiseReduction, AtThePeakLevelNoSampleMovesMoreThanHalfTheThreshold) {
    constexpr double kRate = 48000.0;
    auto left = sine(48000, kRate, 5000.0, 30000.0);
    auto right = sine(48000, kRate, 7000.0, 20000.0);
    auto job = slotJob(flag("CNR"), kRate, interleave(left, right));
    test::LogCapture log;
    CassetteNoiseReduction(*job, 1);
    ASSERT_EQ(job->error, 0);
    double peak = 0.0;
    for (const double x : job->audioBuf_0) {
        peak = std::max(peak, std::fabs(x));
    }
    char line[80];
    // The logged threshold is a tenth of the largest input magnitude over both channels.
    std::snprintf(line, sizeof line, "<Info>  Limiting threshold = %f", 0.1 * peak);
    EXPECT_TRUE(log.contains("<Info>  Cassette Noise Reduction"));
    EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(job->rowTexts().stateTableText, "Cassette Noise Reduction...");
    EXPECT_EQ(job->rowTexts().progressTableText, "100%");
    double largestChange = 0.0;
    for (std::size_t i = 0; i < job->audioBuf_0.size(); ++i) {
        largestChange = std::max(largestChange, std::fabs(job->audioBuf_1[i] - job->audioBuf_0[i]));
    }
    // No sample may move by more than 0.05 × peak, half the threshold. The lower bound of 0.04 ×
    // peak shows the limited band is still taken out.
    EXPECT_LE(largestChange, 0.05 * peak + 1e-9);
    EXPECT_GT(largestChange, 0.04 * peak) << "the limited band is still taken away";
}

TEST(CassetteNoiseReduction, CinemaSurroundReducesOnlyTheSurroundPairOfItsOutput) {
    constexpr double kRate = 44100.0;
    constexpr std::size_t kFrames = 88200;
    for (const char* code : {"CS51", "CS40"}) {
        SCOPED_TRACE(code);
        // Six output channels. The input buffer holds only zeros, because the routine works on
        // audioBuf_1 as filled below.
        auto job = slotJob(flag(code), kRate, std::vector<double>(2 * kFrames, 0.0), 6);
        // What the surround matrix left in the output: noise in the front four, a loud-then-quiet 5 kHz tone
        // in the surround pair.
        std::mt19937 generator(7);
        std::uniform_real_distribution<double> uniform(-20000.0, 20000.0);
        const auto surround =
            sine(kFrames, kRate, 5000.0, [](std::size_t n) { return n < 22050 ? 30000.0 : 30.0; });
        for (std::size_t f = 0; f < kFrames; ++f) {
            for (std::size_t c = 0; c < 4; ++c) {
                job->audioBuf_1[6 * f + c] = uniform(generator);
            }
            job->audioBuf_1[6 * f + 4] = surround[f];
            // The surround pair carries the tone in opposite polarity, and both channels must lose
            // the same 5.1 dB.
            job->audioBuf_1[6 * f + 5] = -surround[f];
        }
        // A copy taken before the run, for the bit-exact check of the front four channels.
        const SampleBuffer before = job->audioBuf_1;
        test::LogCapture log;
        CassetteNoiseReduction(*job, 1);
        ASSERT_EQ(job->error, 0);
        // The logged heading is the title that the catalogue lists for the flag's code.
        EXPECT_TRUE(log.contains(std::string("<Info>  ") + std::string(findEnhancementByCode(code)->title)));
        for (std::size_t f = 0; f < kFrames; ++f) {
            for (std::size_t c = 0; c < 4; ++c) {
                ASSERT_EQ(job->audioBuf_1[6 * f + c], before[6 * f + c]) << "frame " << f << " channel " << c;
            }
        }
        for (std::uint32_t channel : {4u, 5u}) {
            const auto in = phasor(before, 6, channel, kRate, 5000.0, 44100, 44100);
            const auto out = phasor(job->audioBuf_1, 6, channel, kRate, 5000.0, 44100, 44100);
            EXPECT_NEAR(decibels(std::abs(out) / std::abs(in)), -5.1, 0.3);
        }
    }
}

TEST(CassetteNoiseReduction, CinemaSurroundWorksOnWhatTheSurroundMatrixWrote) {
    // Through the dispatch the noise reduction follows the surround matrix in the same slot: the front four
    // channels stay exactly as the matrix made them.
    constexpr double kRate = 48000.0;
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> uniform(-20000.0, 20000.0);
    std::vector<double> input(2 * 48000);
    for (double& x : input) {
        x = uniform(generator);
    }
    // Both jobs get the same random input. One runs only the surround matrix, the other the full
    // StereoEnhancement dispatch for the same slot.
    auto matrixOnly = slotJob(flag("CS51"), kRate, input, 6);
    auto withReduction = slotJob(flag("CS51"), kRate, input, 6);
    OlvaniSurround(*matrixOnly, 1);
    StereoEnhancement(*withReduction, 1);
    ASSERT_EQ(matrixOnly->error, 0);
    ASSERT_EQ(withReduction->error, 0);
    double surroundChange = 0.0;
    for (std::size_t f = 0; f < 48000; ++f) {
        for (std::size_t c = 0; c < 4; ++c) {
            ASSERT_EQ(withReduction->audioBuf_1[6 * f + c], matrixOnly->audioBuf_1[6 * f + c]);
        }
        surroundChange = std::max(surroundChange, std::fabs(withReduction->audioBuf_1[6 * f + 4] -
                                                            matrixOnly->audioBuf_1[6 * f + 4]));
    }
    // Some change in surround channel 4 shows that the reduction actually ran after the matrix.
    EXPECT_GT(surroundChange, 0.0);
}

// ---- Vad 22 Noise Reduction ----

TEST(Vad22NoiseReduction, QuietTonesFollowTheDecoderCurve) {
    // dolbyTone -18 puts the threshold at -40 dBFS; the tones are at -70 dBFS, far below it.
    constexpr double kRate = 44100.0;
    // -70 dBFS on a 16-bit full scale of 32768.
    const double amplitude = 32768.0 * std::pow(10.0, -70.0 / 20.0);
    for (const GainCase c : {GainCase{1000.0, -6.6, 0.3}, GainCase{8000.0, -5.3, 0.3},
                             GainCase{3000.0, -0.2, 0.3}, GainCase{30.0, 0.7, 0.3}}) {
        SCOPED_TRACE(c.freq);
        auto left = sine(88200, kRate, c.freq, amplitude);
        auto job = slotJob(flag("C22"), kRate, interleave(left, left));
        job->dolbyTone = -18.0;
        test::LogCapture log;
        Vad22NoiseReduction(*job, 1);
        ASSERT_EQ(job->error, 0);
        EXPECT_TRUE(log.contains("<Info>  Vad 22 Noise Reduction"));
        EXPECT_TRUE(log.contains("<Info>  Dolby tone (dBFS) = -18.000000"));
        EXPECT_TRUE(log.contains("<Info>  Limiting threshold (dBFS)  = -40.000000"));
        for (std::uint32_t channel : {0u, 1u}) {
            const auto in = phasor(job->audioBuf_0, 2, channel, kRate, c.freq, 44100, 44100);
            const auto out = phasor(job->audioBuf_1, 2, channel, kRate, c.freq, 44100, 44100);
            EXPECT_NEAR(decibels(std::abs(out) / std::abs(in)), c.expectedDb, c.tolerance);
        }
    }
}

TEST(Vad22NoiseReduction, LoudTonesChangeByLessThanTheLimitedBands) {
    // Each band is held at the threshold and 0.7 of it is taken away: at most 1.4 x threshold per sample.
    constexpr double kRate = 96000.0;
    // -40 dBFS on the 24-bit full scale of 8388608, the threshold that a dolbyTone of -18 gives.
    const double threshold = 8388608.0 * std::pow(10.0, -40.0 / 20.0);
    // The tone is at -10 dBFS, 30 dB above the threshold.
    auto left = sine(96000, kRate, 1000.0, 8388608.0 * std::pow(10.0, -10.0 / 20.0));
    auto job = slotJob(flag("C22"), kRate, interleave(left, left), 2, 24);
    job->dolbyTone = -18.0;
    Vad22NoiseReduction(*job, 1);
    ASSERT_EQ(job->error, 0);
    double largestChange = 0.0;
    for (std::size_t i = 0; i < job->audioBuf_0.size(); ++i) {
        largestChange = std::max(largestChange, std::fabs(job->audioBuf_1[i] - job->audioBuf_0[i]));
    }
    EXPECT_LE(largestChange, 1.4 * threshold);
    // The lower bound shows that the loud tone is still changed by more than half the threshold.
    EXPECT_GT(largestChange, 0.5 * threshold);
}

// ---- Hum Removal ----

TEST(HumRemoval, NotchesFollowTheDesignRule) {
    // Checks three coefficients of each notch to 1e-14 at two mains frequencies and rates.
    const NotchCoefficients at50 = humNotch(50.0, 44100.0);
    EXPECT_NEAR(at50.b0, 0.999881285218008, 1e-14);
    EXPECT_NEAR(at50.b1, -1.99971182825041, 1e-14);
    EXPECT_NEAR(at50.c2, -0.999762570436016, 1e-14);
    const NotchCoefficients at300 = humNotch(300.0, 96000.0);
    EXPECT_NEAR(at300.b0, 0.999672878835595, 1e-14);
    EXPECT_NEAR(at300.b1, -1.99896036474676, 1e-14);
    EXPECT_NEAR(at300.c2, -0.99934575767119, 1e-14);
    // humFilter has no design at 32 kHz. At 44.1 kHz the shelf exists only when bass compensation
    // is asked for.
    EXPECT_FALSE(humFilter(32000.0, false).has_value());
    EXPECT_FALSE(humFilter(44100.0, false)->shelf.has_value());
    EXPECT_TRUE(humFilter(44100.0, true)->shelf.has_value());
}

// The rate, the tone, whether the bass shelf is on, and the bounds in dB within which the tone's
// gain must fall.
struct HumCase {
    double rate;
    double freq;
    bool bassCompensation;
    double lowestDb;
    double highestDb;
};

TEST(HumRemoval, RemovesMainsHarmonicsWithoutPhaseShiftAndLeavesTheRest) {
    // Mains tones (50, 60, 250 and 300 Hz) must drop at least 40 dB, where -400 leaves no real
    // lower bound. Tones of 500 and 1000 Hz must pass within 0.03 or 0.01 dB, and 20 Hz with the
    // shelf must gain 3 dB ± 0.3.
    const HumCase cases[] = {
        {44100.0, 50.0, false, -400.0, -40.0},  {44100.0, 60.0, false, -400.0, -40.0},
        {44100.0, 250.0, false, -400.0, -40.0}, {96000.0, 300.0, false, -400.0, -40.0},
        {48000.0, 1000.0, false, -0.01, 0.01},  {88200.0, 1000.0, false, -0.01, 0.01},
        {44100.0, 500.0, false, -0.03, 0.03},   {44100.0, 20.0, true, 2.7, 3.3},
        {96000.0, 20.0, true, 2.7, 3.3},
    };
    for (const HumCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, tone " << c.freq << " Hz, shelf " << c.bassCompensation);
        // Eight seconds let the narrow notches settle from either end; the middle two are measured.
        const auto frames = static_cast<std::size_t>(8 * c.rate);
        auto left = sine(frames, c.rate, c.freq, 10000.0);
        // The right channel has another level and the opposite polarity, so the channels cannot be
        // confused.
        auto right = sine(frames, c.rate, c.freq, -5000.0);
        auto job = slotJob(flag(c.bassCompensation ? "HUMB" : "HUM"), c.rate, interleave(left, right));
        test::LogCapture log;
        HumRemoval(*job, 1);
        ASSERT_EQ(job->error, 0);
        EXPECT_TRUE(log.contains(c.bassCompensation ? "<Info>  Hum Removal Bass Compensation"
                                                    : "<Info>  Hum Removal"));
        // The window runs from second 3 to second 5 of the 8.
        const auto first = static_cast<std::size_t>(3 * c.rate);
        const auto count = static_cast<std::size_t>(2 * c.rate);
        for (std::uint32_t channel : {0u, 1u}) {
            const auto in = phasor(job->audioBuf_0, 2, channel, c.rate, c.freq, first, count);
            const auto out = phasor(job->audioBuf_1, 2, channel, c.rate, c.freq, first, count);
            const double gain = decibels(std::abs(out) / std::abs(in));
            EXPECT_GE(gain, c.lowestDb);
            EXPECT_LE(gain, c.highestDb);
            // Phase is checked only for tones that pass. A notched tone leaves too little output
            // for its phase to mean anything.
            if (c.lowestDb > -1.0) {
                EXPECT_NEAR(std::arg(out / in), 0.0, 1e-4) << "zero phase";
            }
        }
    }
}

TEST(HumRemoval, InsideThePhonographChainItFiltersTheFrontPairInPlace) {
    // Slot 101 of a CD-4 decode: six channels in audioBuf_1, of which only the front pair is filtered,
    // with the bass compensation of the CD-4 settings (not of the phonograph ones).
    constexpr double kRate = 96000.0;
    // Eight seconds at 96 kHz, with the same 3-to-5-second window as above.
    constexpr std::size_t kFrames = 768000;
    auto job = slotJob(flag("CD4"), kRate, {}, 6);
    job->dstFrames = kFrames;
    job->useHumFilterBassCompensation = false;
    // Only the CD-4 setting asks for bass compensation, so the expected 3 dB lift of the 20 Hz
    // tone shows which setting the routine read.
    job->useHumFilterBassCompensationCD4 = true;
    job->audioBuf_1.assign(6 * kFrames, 0.0);
    const auto hum = sine(kFrames, kRate, 50.0, 10000.0);
    const auto bass = sine(kFrames, kRate, 20.0, 10000.0);
    for (std::size_t f = 0; f < kFrames; ++f) {
        for (std::size_t c = 0; c < 6; ++c) {
            // Channel 1 carries the 20 Hz bass, and every other channel carries the 50 Hz hum.
            job->audioBuf_1[6 * f + c] = c == 1 ? bass[f] : hum[f];
        }
    }
    const SampleBuffer before = job->audioBuf_1;
    HumRemoval(*job, 101);
    ASSERT_EQ(job->error, 0);
    const auto hum0 = phasor(job->audioBuf_1, 6, 0, kRate, 50.0, 288000, 192000);
    const auto bass1 = phasor(job->audioBuf_1, 6, 1, kRate, 20.0, 288000, 192000);
    EXPECT_LT(decibels(std::abs(hum0) / 10000.0), -40.0);
    EXPECT_NEAR(decibels(std::abs(bass1) / 10000.0), 3.0, 0.3);
    for (std::size_t f = 0; f < kFrames; ++f) {
        for (std::size_t c = 2; c < 6; ++c) {
            // Channels 2 to 5 must stay bit for bit as they were, hum included.
            ASSERT_EQ(job->audioBuf_1[6 * f + c], before[6 * f + c]);
        }
    }

    // Slot 102: the stereo output of a phonograph curve as enhancement 2, in audioBuf_2.
    job->filterType_2 = flag("PA1");
    job->dstChannels_2 = 2;
    const auto stereoHum = interleave(hum, hum);
    // Slot 102 filters audioBuf_2, where filterType_2 and dstChannels_2 put the stereo output of
    // enhancement 2.
    job->audioBuf_2.assign(stereoHum.begin(), stereoHum.end());
    HumRemoval(*job, 102);
    ASSERT_EQ(job->error, 0);
    EXPECT_LT(decibels(std::abs(phasor(job->audioBuf_2, 2, 1, kRate, 50.0, 288000, 192000)) / 10000.0),
              -40.0);
}

// ---- Unlimiting ----

TEST(Unlimiting, RemovesTheOffsetAndTakesSixDecibelsAtTenHertz) {
    constexpr double kRate = 44100.0;
    // 10 Hz must lose 6.02 dB, half its amplitude, while 1 kHz passes within 0.01 dB.
    for (const GainCase c : {GainCase{10.0, -6.02, 0.05}, GainCase{1000.0, 0.0, 0.01}}) {
        SCOPED_TRACE(c.freq);
        auto left = sine(176400, kRate, c.freq, 10000.0);
        for (double& x : left) {
            // A constant offset of 3000 on top of the tone.
            x += 3000.0;
        }
        auto job = slotJob(flag("UNL"), kRate, interleave(left, left));
        Unlimiting(*job, 1);
        ASSERT_EQ(job->error, 0);
        // Only channel 1 is measured for the gain, over the last two of the four seconds.
        const auto in = phasor(job->audioBuf_0, 2, 1, kRate, c.freq, 88200, 88200);
        const auto out = phasor(job->audioBuf_1, 2, 1, kRate, c.freq, 88200, 88200);
        EXPECT_NEAR(decibels(std::abs(out) / std::abs(in)), c.expectedDb, c.tolerance);
        double mean = 0.0;
        for (std::size_t f = 88200; f < 176400; ++f) {
            // Each term is divided as it is added, so the running sum holds the mean of the left
            // channel over the last two seconds.
            mean += job->audioBuf_1[2 * f] / 88200.0;
        }
        EXPECT_NEAR(mean, 0.0, 1e-3) << "the offset of 3000 is gone";
    }
}

TEST(Unlimiting, AfterASixChannelEnhancementEveryChannelIsFiltered) {
    // Enhancement 1 is a six-channel one, so Unlimiting in slot 2 works on all six channels, from
    // audioBuf_1 into audioBuf_2.
    auto job = slotJob(flag("OV51"), 88200.0, {}, 6, 24);
    job->filterType_2 = flag("UNL");
    job->dstFrames = 88200;
    job->audioBuf_1.assign(6 * 88200, 5000.0);
    job->audioBuf_2.assign(6 * 88200, 0.0);
    Unlimiting(*job, 2);
    ASSERT_EQ(job->error, 0);
    for (std::size_t c = 0; c < 6; ++c) {
        // After one second, the last frame of every channel must have lost its constant 5000.
        EXPECT_NEAR(job->audioBuf_2[6 * 88199 + c], 0.0, 1e-6) << "channel " << c;
    }
}

// ---- Kestrin ONE ----

struct KestrinCase {
    // The tone frequency, the expected real gain of each output channel relative to the left
    // input, and the tolerance.
    double freq;
    double left;
    double right;
    double tolerance;
};

TEST(KestrinOneFilter, MakesTheBassMonoAndLeavesTheTrebleAlone) {
    constexpr double kRate = 44100.0;
    // The pairs always sum to 1, so the mid signal is kept. At 150 Hz a quarter crosses to the
    // right channel, matching the squared low-pass of 1/(1 + 1²) times the half side of 0.5. At 5
    // kHz nothing crosses.
    for (const KestrinCase c : {KestrinCase{50.0, 0.55, 0.45, 0.003}, KestrinCase{150.0, 0.75, 0.25, 0.003},
                                KestrinCase{5000.0, 1.0, 0.0, 0.001}}) {
        SCOPED_TRACE(c.freq);
        auto left = sine(132300, kRate, c.freq, 10000.0);
        // Only the left channel carries the tone, so the side signal is half the left input.
        auto job = slotJob(flag("KO"), kRate, interleave(left, std::vector<double>(left.size(), 0.0)));
        KestrinOneFilter(*job, 1);
        ASSERT_EQ(job->error, 0);
        const auto in = phasor(job->audioBuf_0, 2, 0, kRate, c.freq, 44100, 44100);
        const auto outLeft = phasor(job->audioBuf_1, 2, 0, kRate, c.freq, 44100, 44100) / in;
        const auto outRight = phasor(job->audioBuf_1, 2, 1, kRate, c.freq, 44100, 44100) / in;
        EXPECT_NEAR(outLeft.real(), c.left, c.tolerance);
        EXPECT_NEAR(outRight.real(), c.right, c.tolerance) << "in phase with the left input";
        // Imaginary parts near zero mean that both outputs are in phase with the input: the
        // low-pass adds no phase.
        EXPECT_NEAR(outLeft.imag(), 0.0, 1e-4);
        EXPECT_NEAR(outRight.imag(), 0.0, 1e-4);
    }
}

TEST(KestrinOneFilter, InsideThePhonographChainItWorksInPlaceOnTheChainInput) {
    constexpr double kRate = 48000.0;
    auto left = sine(96000, kRate, 40.0, 10000.0);
    const auto input = interleave(left, std::vector<double>(left.size(), 0.0));
    for (const unsigned slot : {101u, 102u}) {
        SCOPED_TRACE(slot);
        auto job = slotJob(flag("PA1"), kRate, input);
        job->filterType_2 = flag("PB2");
        // Slot 101 filters audioBuf_0 in place, and slot 102 filters audioBuf_1 in place.
        SampleBuffer& buffer = slot == 101 ? job->audioBuf_0 : job->audioBuf_1;
        buffer.assign(input.begin(), input.end());
        KestrinOneFilter(*job, slot);
        ASSERT_EQ(job->error, 0);
        for (std::size_t f = 0; f < 96000; ++f) {
            // The right input is silent, so left plus right must give back the left input.
            ASSERT_NEAR(buffer[2 * f] + buffer[2 * f + 1], input[2 * f], 1e-9) << "the mid signal is kept";
        }
        // Half the side signal is taken away under the zero-phase low-pass, |H|^2 = 1 / (1 + (40/150)^2)
        // after prewarping.
        const double ratio =
            std::tan(std::numbers::pi * 40.0 / kRate) / std::tan(std::numbers::pi * 150.0 / kRate);
        const auto right =
            phasor(buffer, 2, 1, kRate, 40.0, 24000, 48000) / phasor(input, 2, 0, kRate, 40.0, 24000, 48000);
        EXPECT_NEAR(right.real(), 0.5 / (1.0 + ratio * ratio), 1e-3);
    }
}

// The formulation the block-wise filter replaces: the whole forward result, the backward pass over it, then
// the output, with the whole filtered pair in memory.
std::vector<double> kestrinWholeBuffer(const std::vector<double>& in, double p, double b) {
    const std::uint64_t frames = in.size() / 2;
    // y[n] = b·(x[n] + x[n-1]) + p·y[n-1], run over both channels.
    const BiquadCoefficients lowPass{b, b, 0.0, p, 0.0};
    std::vector<double> work(in.size());
    std::vector<double> out(in.size());
    ProgressCountdown progress(nullptr, 1, 0);
    kernel::biQuad(in, work, frames, 2, lowPass, false, progress);
    // The backward pass runs in place over the forward result. The pair of passes gives zero phase
    // and squares the magnitude response.
    kernel::biQuad(work, work, frames, 2, lowPass, true, progress);
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Half the filtered left-minus-right signal is taken from the left and added to the right,
        // so the sum of the channels stays the input's.
        const double side = 0.5 * (work[2 * f] - work[2 * f + 1]);
        out[2 * f] = in[2 * f] - side;
        out[2 * f + 1] = in[2 * f + 1] + side;
    }
    return out;
}

// Compares the bit patterns, so negative zero and positive zero count as different, unlike ==.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
           });
}

TEST(KestrinOneFilter, BlockwiseFilteringEqualsTheWholeBufferFormulationBitForBit) {
    // The 88.2 kHz low-pass over programmes of several blocks. Later parts of the forward pass start from
    // rest: after sound their state is exact at once; after a block of silence it is not, so they are run
    // again until the sound returns, or to their end when it does not.
    constexpr double kP = 0.989370998666;
    constexpr double kB = 0.005314500667;
    constexpr std::uint64_t kBlock = kernel::kZeroPhaseBlockFrames;
    struct Case {
        const char* name;
        std::uint64_t frames;
        std::uint64_t silentFrom;
        std::uint64_t silentTo;
    };
    const Case cases[] = {
        {"sound throughout, ending inside a block", 400000, 0, 0},
        {"silence across a part's start, then sound", 9 * kBlock, 2 * kBlock, 5 * kBlock},
        {"silence from the middle to the end", 7 * kBlock, 2 * kBlock, 7 * kBlock},
        {"one frame", 1, 0, 0},
        {"nothing", 0, 0, 0},
    };
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    for (const Case& c : cases) {
        std::vector<double> in(2 * c.frames, 0.0);
        for (std::uint64_t f = 0; f < c.frames; ++f) {
            if (f < c.silentFrom || f >= c.silentTo) {
                const auto n = static_cast<double>(f);
                // Integer-valued samples: a slow sine plus scaled Gaussian noise, different in
                // each channel. The silent range stays at exact zeros.
                in[2 * f] = std::round(2e6 * std::sin(n * 0.0021) + 256.0 * noise(generator));
                in[2 * f + 1] = std::round(1e6 * std::sin(n * 0.0013 + 1.0) + 256.0 * noise(generator));
            }
        }
        const std::vector<double> expected = kestrinWholeBuffer(in, kP, kB);
        // The count of exactly 100 is checked only when frames is a positive multiple of 100.
        const bool wholePercents = c.frames >= 100 && c.frames % 100 == 0;
        // Two checkpoints per block, and scratch space of four blocks, for the in-place runs.
        std::vector<BiquadCheckpoint> checkpoints(2 * kernel::zeroPhaseBlocks(c.frames));
        std::vector<double> blocks(4 * kBlock);
        std::vector<double> out(in.size(), 7.0);
        // kestrinOneElements is told whether the run is in place, because the two forms count
        // different numbers of elements.
        ProgressCountdown separate(nullptr, progressStep(kernel::kestrinOneElements(c.frames, false)), 0);
        // The separate-output form is given no checkpoints, no scratch space and one part.
        kernel::kestrinOne(in, out, c.frames, kP, kB, {}, {}, 1, separate);
        EXPECT_TRUE(sameBits(out, expected)) << c.name << ", into a separate output";
        EXPECT_TRUE(!wholePercents || separate.count() == 100u) << "the progress runs through to 100 %";
        for (const unsigned parts : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", in place in " << parts << " parts");
            std::vector<double> inPlace = in;
            ProgressCountdown progress(nullptr, progressStep(kernel::kestrinOneElements(c.frames, true)), 0);
            // In place, split into 1, 2 or 3 parts, the result must equal the whole-buffer result
            // bit for bit.
            kernel::kestrinOne(inPlace, inPlace, c.frames, kP, kB, checkpoints, blocks, parts, progress);
            EXPECT_TRUE(sameBits(inPlace, expected));
            EXPECT_TRUE(!wholePercents || progress.count() == 100u) << "the progress runs through to 100 %";
        }
    }
}

// ---- Groove ----

struct StylusCase {
    // The distortion setting, whether tap-off is on, a sample on a full scale of 1, and the
    // expected output for it.
    double distortion;
    bool tapOff;
    double sample;
    double expected;
};

TEST(Groove24, StylusModelAndTapOff) {
    // Without surface noise (-70) the output is the stylus model of each sample on a full scale of 1.
    const StylusCase cases[] = {
        {0.0, false, 0.5, 0.5},      {0.0, false, -0.999, -0.999}, {4.0, false, 0.5, 0.475},
        {2.0, false, -0.5, -0.4625}, {2.0, true, -0.5, 0.25},      {0.0, true, 1.0, 1.0},
    };
    for (const StylusCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distortion << " " << c.tapOff << " " << c.sample);
        // Ten stereo frames, all the same sample scaled to the 24-bit full scale of 8388608.
        auto job = slotJob(flag("GR"), 88200.0, std::vector<double>(20, c.sample * 8388608.0), 2, 24);
        job->grooveDistortion = c.distortion;
        job->grooveDistortionTapOff = c.tapOff;
        // -70 gives no noise. The tap-off cases use -50, yet their outputs must still hold the
        // model value exactly.
        job->grooveNoise = c.tapOff ? -50.0 : -70.0;
        // The lowest and highest 32-bit draws, so that any noise that was added would be far from
        // zero.
        SequenceRandomSource random({0, 0xFFFFFFFF});
        test::LogCapture log;
        Groove24(*job, 1, random);
        ASSERT_EQ(job->error, 0);
        for (const double x : job->audioBuf_1) {
            ASSERT_DOUBLE_EQ(x, c.expected * 8388608.0) << "tap-off adds no noise";
        }
        EXPECT_TRUE(log.contains("<Info>  Normalising samples (8388608.000000)"));
        EXPECT_TRUE(log.contains("<Info>  Creating 24-bit precision (8388608.0)"));
        // Tap-off and adding the distortion log different lines. The adding line appears only when
        // distortion is above zero and tap-off is off.
        EXPECT_EQ(log.contains("<Info>  Tapping off Groove stylus model distortion"), c.tapOff);
        EXPECT_EQ(log.contains("<Info>  Adding Groove stylus model distortion"),
                  !c.tapOff && c.distortion > 0.0);
    }
}

TEST(Groove24, WithoutDistortionAndNoiseTheSignalPassesUnchanged) {
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> uniform(-8388608.0, 8388607.0);
    std::vector<double> input(2 * 4099);
    for (double& x : input) {
        x = std::round(uniform(generator));
    }
    auto job = slotJob(flag("GR"), 96000.0, input, 2, 24);
    job->grooveDistortion = 0.0;
    job->grooveNoise = -70.0;
    Groove24(*job, 1, systemRandomSource());
    ASSERT_EQ(job->error, 0);
    // With no distortion and no noise, random 24-bit integers must come through exactly, so the
    // system random source cannot affect the result.
    EXPECT_EQ(test::toVector(job->audioBuf_1), input);
}

TEST(Groove24, SurfaceNoiseIsOneLowPassedProcessOverAllChannels) {
    // Slot 2 after a six-channel enhancement: all six channels of each frame take consecutive values of the
    // same noise process.
    constexpr std::size_t kSamples = 6 * 50;
    std::vector<std::uint32_t> draws;
    std::mt19937 generator(5);
    // 37 draws. The source cycles through them again once they run out, which is why the check
    // below indexes i % 37.
    for (std::size_t i = 0; i < 37; ++i) {
        draws.push_back(generator());
    }
    auto job = slotJob(flag("OV51"), 88200.0, {}, 6, 24);
    job->filterType_2 = flag("GR");
    job->dstFrames = 50;
    job->audioBuf_1.resize(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        // A 17-step sawtooth from -8000, so the same value does not fall on the same channel in
        // every frame.
        job->audioBuf_1[i] = 1000.0 * static_cast<double>(i % 17) - 8000.0;
    }
    job->audioBuf_2.assign(kSamples, 0.0);
    job->grooveDistortion = 0.0;
    job->grooveNoise = -50.0;
    SequenceRandomSource random(draws);
    test::LogCapture log;
    Groove24(*job, 2, random);
    ASSERT_EQ(job->error, 0);
    EXPECT_TRUE(log.contains("<Info>  Adding Groove surface model noise (-50.0dBFS)"));
    EXPECT_EQ(job->rowTexts().stateTableText, "Groove surface model noise...");

    // The noise is scaled by -20 dB, and the signal by one minus -50 dBFS.
    const double noiseGain = std::pow(10.0, -20.0 / 20.0);
    const double signalGain = 1.0 - std::pow(10.0, -50.0 / 20.0);
    double b = 0.0;
    double previous = 0.0;
    for (std::size_t i = 0; i < kSamples; ++i) {
        // Maps a 32-bit draw to [-1, 1) by dividing by 2^31 and subtracting 1, then scales it to
        // 24 bits.
        const double u = (draws[i % draws.size()] / 2147483648.0 - 1.0) * 8388608.0;
        // A first-order low-pass over every sample in interleaved order. All six channels of a
        // frame take consecutive values of one process, not a process each.
        b = 0.999287836 * b + 0.000356082 * (u + previous);
        previous = u;
        ASSERT_NEAR(job->audioBuf_2[i], signalGain * job->audioBuf_1[i] + noiseGain * b, 1e-6) << i;
    }
}

// ---- Shared behaviour ----

struct FaultCase {
    // A label, a change to a valid job, the routine, the slot to run it in, and the log line
    // expected.
    const char* name;
    std::function<void(AudioFile&)> setUp;
    void (*routine)(AudioFile&, unsigned);
    unsigned slot;
    const char* message;
};

TEST(NoiseRoutines, CallsNoValidJobMakesFailTheJobAndLeaveTheOutput) {
    const FaultCase cases[] = {
        {"cassette under another flag", [](AudioFile& j) { j.filterType_1 = flag("HUM"); },
         CassetteNoiseReduction, 1, "<ERROR> Filter type is unknown in CassetteNoiseReduction"},
        {"cassette into six channels",
         [](AudioFile& j) {
             j.filterType_1 = flag("CNR");
             j.dstChannels_1 = 6;
         },
         CassetteNoiseReduction, 1, "<ERROR> The number of channels must be 2 in CassetteNoiseReduction"},
        {"cinema into two channels", [](AudioFile& j) { j.filterType_1 = flag("CS51"); },
         CassetteNoiseReduction, 1, "<ERROR> The number of channels must be 6 in CassetteNoiseReduction"},
        {"Vad 22 at 32 kHz",
         [](AudioFile& j) {
             j.filterType_1 = flag("C22");
             j.dstFrameRate = 32000.0;
         },
         Vad22NoiseReduction, 1,
         "<ERROR> Destination frame rate 32000.000000 is unknown in Vad22NoiseReduction"},
        {"groove into 16 bits",
         [](AudioFile& j) {
             j.filterType_1 = flag("GR");
             j.dstSampleBits = 16;
         },
         [](AudioFile& j, unsigned s) { Groove24(j, s); }, 1,
         "<ERROR> Unexpected destination sample bits (16) in Groove24"},
        {"hum removal under another flag", [](AudioFile& j) { j.filterType_1 = flag("KO"); }, HumRemoval, 1,
         "<ERROR> Unknown enhancement type 9007199254740992 in HumRemoval"},
        {"hum removal of a CD-4 decode in stereo", [](AudioFile& j) { j.filterType_1 = flag("CD4"); },
         HumRemoval, 101, "<ERROR> The number of channels_in must be 6 in HumRemoval"},
        {"hum removal after CD-4 as enhancement 2", [](AudioFile& j) { j.filterType_2 = flag("CD4"); },
         HumRemoval, 102, "<ERROR> Unknown enhancement type 17592186044416 in HumRemoval"},
        {"hum removal in slot 3", [](AudioFile&) {}, HumRemoval, 3,
         "<ERROR> Unexpected enhancement number in HumRemoval"},
        {"unlimiting under another flag", [](AudioFile& j) { j.filterType_1 = flag("GR"); }, Unlimiting, 1,
         "<ERROR> Unknown enhancement type 268435456 in Unlimiting"},
        {"Kestrin ONE from six channels",
         [](AudioFile& j) {
             j.filterType_1 = flag("KO");
             j.srcChannels = 6;
         },
         KestrinOneFilter, 1, "<ERROR> The number of channels_in must be 2 in KestrinOneFilter"},
        {"Kestrin ONE past the end of its buffers",
         [](AudioFile& j) {
             j.filterType_1 = flag("KO");
             // 101 frames, one more than the 200-sample stereo buffers hold.
             j.dstFrames = 101;
         },
         KestrinOneFilter, 1, "<ERROR> Unexpected buffer size in KestrinOneFilter"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid stereo hum job of 100 frames and breaks one thing.
        auto job = slotJob(flag("HUM"), 44100.0, std::vector<double>(200, 1.0));
        // Filled with 7 so that any write to the output would show.
        job->audioBuf_1.assign(200, 7.0);
        c.setUp(*job);
        test::LogCapture log;
        c.routine(*job, c.slot);
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(log.contains(c.message));
        for (const double x : job->audioBuf_1) {
            ASSERT_EQ(x, 7.0) << "the output is not written";
        }
    }
}

TEST(NoiseRoutines, ACancelRequestedMeanwhileIsNotWipedOut) {
    // The routines leave the error word alone when they succeed: clearing it would lose a cancel the user
    // asked for while they ran.
    const std::pair<const char*, void (*)(AudioFile&, unsigned)> routines[] = {
        {"CNR", CassetteNoiseReduction},
        {"C22", Vad22NoiseReduction},
        {"HUM", HumRemoval},
        {"UNL", Unlimiting},
        {"KO", KestrinOneFilter},
    };
    for (const auto& [code, routine] : routines) {
        SCOPED_TRACE(code);
        auto job = slotJob(flag(code), 44100.0, std::vector<double>(200, 1.0));
        // The cancel is asked for before the run. The routine must still run to its end and leave
        // the cancel code in place.
        ASSERT_TRUE(job->requestCancel());
        routine(*job, 1);
        EXPECT_EQ(job->error, kErrorCancelled);
        EXPECT_NE(job->audioBuf_1[10], 0.0) << "the routine still ran";
    }
}

// ---- End to end ----

TEST(HumRemovalConversion, AConvertedFileHasNoHumLeft) {
    // A 44.1 kHz 16-bit needle drop with 50 Hz hum on the left, 60 Hz hum on the right and a 1 kHz tone on
    // both; with the registered hi-res preference it becomes 88.2 kHz, 24 bits.
    constexpr std::uint32_t kFrames = 6 * 44100;
    const auto hum50 = sine(kFrames, 44100.0, 50.0, 6000.0);
    const auto hum60 = sine(kFrames, 44100.0, 60.0, 6000.0);
    const auto music = sine(kFrames, 44100.0, 1000.0, 8000.0);
    ByteBuffer samples;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        // Rounded to int16, then written as the unsigned little-endian bit pattern of 16-bit PCM.
        appendLE16(samples,
                   static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(hum50[f] + music[f]))));
        appendLE16(samples,
                   static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(hum60[f] + music[f]))));
    }
    test::TempDir dir;
    test::writeFile(dir / "drop.wav", test::WavBuilder().fmtPCM(2, 44100, 16).chunk("data", samples).bytes());
    test::RecordingHost host;
    host.setPreference("ClipManagement", "2");
    test::LogCapture log;
    // The analysis pass and the processing pass each get their own lock.
    std::mutex analyseLock;
    std::mutex processLock;
    AudioFile job((dir / "drop.wav").string(), false, false);
    PassSettings pass;
    pass.destinationPath = dir.path().string();
    pass.destinationPathFollows = false;
    pass.destinationFileSuffix = "-hum";
    pass.filterType_1 = flag("HUM");
    pass.host = &host;
    pass.passLock = &analyseLock;
    AnalyseFileThread(job, pass);
    ASSERT_EQ(job.error, 0);
    pass.passLock = &processLock;
    // Called between the two passes, before processing starts.
    job.allowCancel();
    ProcessFileThread(job, pass);
    ASSERT_EQ(job.state, kStateConverted) << job.rowTexts().stateTableText;
    EXPECT_EQ(job.rowTexts().stateTableText, "Complete.");
    EXPECT_EQ(job.rowTexts().filterTableText, "Hum Removal");
    EXPECT_TRUE(log.contains("<Info> Apply the Hum Removal enhancement"));
    EXPECT_TRUE(log.contains("<Info>  Hum Removal"));

    // Reads back the file the job wrote, under the destination name it shows in the table.
    AudioFile out(job.rowTexts().destinationNameTableText, false, false);
    AnalyseWAV(out, false);
    ASSERT_EQ(out.error, 0);
    ASSERT_EQ(out.srcFrameRate, 88200.0);
    ASSERT_EQ(out.srcSampleBits, 24u);
    ConvertSrcAudioData(out);
    ASSERT_EQ(out.error, 0);
    // 16-bit levels become 24-bit levels times 2^8 = 256.
    const double scale = 256.0;
    const std::size_t first = 3 * 88200;
    const std::size_t count = 2 * 88200;
    // Both hum tones must end at least 40 dB below their input level, measured from second 3 to
    // second 5 at the new rate.
    EXPECT_LT(decibels(std::abs(phasor(out.audioIn, 2, 0, 88200.0, 50.0, first, count)) / (6000.0 * scale)),
              -40.0);
    EXPECT_LT(decibels(std::abs(phasor(out.audioIn, 2, 1, 88200.0, 60.0, first, count)) / (6000.0 * scale)),
              -40.0);
    for (std::uint32_t channel : {0u, 1u}) {
        const double level = std::abs(phasor(out.audioIn, 2, channel, 88200.0, 1000.0, first, count));
        // The 1 kHz music tone keeps its level within 0.05 dB in both channels.
        EXPECT_NEAR(decibels(level / (8000.0 * scale)), 0.0, 0.05);
    }
}

} // namespace
} // namespace aurelith
