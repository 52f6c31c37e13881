/*
 * Checks each phonograph restoration stage on its own, then the whole chain when memory runs out.
 * Each case builds a job with trackJob, which puts an interleaved stereo track in audioBuf_0 and a
 * same-sized zeroed scratch buffer in audioBuf_1. It then runs a stage through the common Stage
 * signature and checks the samples, the captured log lines and the row texts. Filter stages are
 * compared with kernel::bilinearSection designs and with a section-by-section cascade built on
 * kernel::biQuad, and tone responses are read with phasor. The last two cases step the
 * allocationsBeforeFailure hook through PhonographEQ and through a full analyse-then-process
 * conversion.
 */
#include "dsp/phono/restoration.h"

#include "dsp/filter_primitives.h"
#include "dsp/phono/phonograph_eq.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/sample_buffers.h"
#include "support/signals.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace aurelith {
namespace {

using test::decibels;
using test::phasor;

// The four rates with filter rows, in the same order as the corners arrays below; 22050 is used
// elsewhere as a rate with no row.
constexpr std::array<double, 4> kRates{44100.0, 48000.0, 88200.0, 96000.0};
// 2^23, the 24-bit full scale; amplitudes below are fractions of it, e.g. 0.1 of it is -20 dBFS.
constexpr double kFullScale24 = 8388608.0;

// A job at rate and bits whose audioBuf_0 holds the stereo track, with the scratch buffer of the chain in
// audioBuf_1.
std::unique_ptr<AudioFile> trackJob(double rate, std::vector<double> stereo, std::uint32_t bits = 24) {
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false);
    job->dstFrameRate = rate;
    job->dstSampleBits = bits;
    job->srcChannels = 2;
    job->dstChannels_1 = 2;
    // Frames are counted as pairs, so the stereo vector must have an even length for every sample
    // to be counted.
    job->dstFrames = static_cast<std::uint32_t>(stereo.size() / 2);
    job->audioBuf_0.assign(stereo.begin(), stereo.end());
    // The scratch buffer is exactly as long as the track; the fault cases shrink it afterwards to
    // one frame short.
    job->audioBuf_1.assign(job->audioBuf_0.size(), 0.0);
    return job;
}

// A stereo tone at freq with amplitudes left and right, faded in and out over fade frames (raised cosine)
// when fade is not zero.
std::vector<double> stereoTone(std::size_t frames, double rate, double freq, double left, double right,
                               std::size_t fade = 0) {
    std::vector<double> v(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        double envelope = 1.0;
        // edge is the distance to the nearer end of the track. With fade 0 the test edge < fade
        // never holds, so the envelope stays 1. With fade 4 at frame 2 the envelope is 0.5 - 0.5
        // cos(pi/2) = 0.5.
        const std::size_t edge = std::min(n, frames - 1 - n);
        if (edge < fade) {
            envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / fade);
        }
        const double s = envelope * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
        v[2 * n] = left * s;
        v[2 * n + 1] = right * s;
    }
    return v;
}

// The magnitude of one section at freq.
double sectionGain(const kernel::SymmetricBiquad& k, double freq, double rate) {
    // z is e^{-jw}, playing the role of z^-1. The numerator uses b0 twice because the section is
    // symmetric, and the feedback terms are subtracted. At 0 Hz z = 1 and the gain is (2 b0 + b1)
    // / (1 - c1 - c2).
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * freq / rate);
    return std::abs((k.b0 + k.b1 * z + k.b0 * z * z) / (1.0 - k.c1 * z - k.c2 * z * z));
}

std::vector<double> noise(std::size_t samples, double amplitude, unsigned seed) {
    // A fixed seed gives the same vector on each call, so the expected values never change between
    // runs; values are uniform in [-amplitude, amplitude).
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<double> v(samples);
    for (double& x : v) {
        x = uniform(random);
    }
    return v;
}

using Stage = std::function<void(AudioFile&, std::span<double>, std::span<double>)>;

// Wraps a two-argument stage so it takes the scratch span and ignores it; this lets every stage
// run through one Stage type.
Stage stage(void (*run)(AudioFile&, std::span<double>)) {
    return [run](AudioFile& job, std::span<double> stereo, std::span<double>) { run(job, stereo); };
}

Stage stage(void (*run)(AudioFile&, std::span<double>, std::span<double>)) {
    return run;
}

Stage vuzid() {
    return [](AudioFile& job, std::span<double> stereo, std::span<double>) {
        // The bool result is checked against error on every call, including the fault cases, so a
        // stage that reports success must leave error at 0 and the reverse.
        const bool ran = Vuzid2ResponseCorrection(job, stereo);
        EXPECT_EQ(ran, job.error == 0);
    };
}

// ---- Gain ranging ----

TEST(GainRanging, AttenuatesExactlyTheChunksWithoutASampleAboveMinus65Dbfs) {
    // Ten whole chunks of 4410 frames and a short one of 1000, silent or with the quiet samples just under
    // the threshold (18.4 at 16 bits, 4717.2 at 24 bits), and the loud one just above it.
    constexpr std::size_t kChunk = 4410;
    // 45100 frames: ten whole chunks plus a short eleventh one of 1000 frames.
    constexpr std::size_t kFrames = 10 * kChunk + 1000;
    struct Case {
        std::uint32_t bits;
        double quiet;
        std::size_t loudSample; // index into the interleaved buffer, or kNone
    };
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // Loud samples: the right channel of the last frame of chunk 3, the left channel of the final
    // frame (inside the short chunk 10), and the left channel of the first frame of chunk 7.
    for (const Case c :
         {Case{16, 0.0, kNone}, Case{16, 18.0, kNone}, Case{16, 18.0, 2 * (4 * kChunk - 1) + 1},
          Case{24, 4717.0, 2 * (kFrames - 1)}, Case{24, 4717.0, 2 * 7 * kChunk}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, loud sample " << c.loudSample);
        std::vector<double> input(2 * kFrames);
        for (std::size_t i = 0; i < input.size(); ++i) {
            // Every third sample is negated, so both channels carry samples of both signs at the
            // quiet level.
            input[i] = i % 3 == 0 ? -c.quiet : c.quiet;
        }
        std::size_t loudChunk = kNone;
        if (c.loudSample != kNone) {
            // The loud sample is one step above the quiet level (19 at 16 bits, 4718 at 24 bits),
            // with a sign that depends on its channel.
            input[c.loudSample] = (c.loudSample % 2 == 0 ? -1.0 : 1.0) * (c.quiet + 1.0);
            // Frame index divided by the chunk length, e.g. 2*7*4410 / 2 / 4410 = chunk 7.
            loudChunk = c.loudSample / 2 / kChunk;
        }
        auto job = trackJob(44100.0, input, c.bits);
        test::LogCapture log;
        GainRanging(*job, job->audioBuf_0);
        ASSERT_EQ(job->error, 0);
        for (std::size_t i = 0; i < input.size(); ++i) {
            // Every sample of a chunk with no loud sample must be exactly one tenth of its input;
            // the loud chunk is untouched.
            const double gain = i / 2 / kChunk == loudChunk ? 1.0 : 0.1;
            ASSERT_DOUBLE_EQ(job->audioBuf_0[i], gain * input[i]) << "sample " << i;
        }
        // With no loud sample all 11 chunks, the short one included, are attenuated.
        const int attenuated = loudChunk == kNone ? 11 : 10;
        EXPECT_TRUE(log.contains("<Info>  Gain Ranging applied to " + std::to_string(attenuated) +
                                 " x 100mS chunks"));
    }
}

// ---- Cartridge channel balance ----

TEST(CartridgeChannelBalance, RatioFourHalvesTheLeftAndDoublesTheRight) {
    const std::vector<double> input = noise(2 * 3001, 1.0e6, 7);
    auto job = trackJob(48000.0, input);
    // A ratio of 4 scales the left by 1/sqrt(4) = 0.5 and the right by sqrt(4) = 2; the log shows
    // 20 log10(4) = 12.041 dB.
    job->rmsRatio = 4.0;
    test::LogCapture log;
    CartridgeChannelBalance(*job, job->audioBuf_0);
    ASSERT_EQ(job->error, 0);
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_DOUBLE_EQ(job->audioBuf_0[i], (i % 2 == 0 ? 0.5 : 2.0) * input[i]);
    }
    EXPECT_TRUE(log.contains("<Info>  Cartridge Channel Balance: L/R RMS Ratio = 4.00000 (12.041 dBFS)"));
}

TEST(CartridgeChannelBalance, ASilentChannelSkipsTheStageAndLeavesTheSamples) {
    // Zero, negative, infinite and NaN ratios are all treated as a silent channel: only the
    // warning is logged, no Info line appears and the samples are left as they were.
    for (const double ratio :
         {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(ratio);
        const std::vector<double> input = noise(2 * 500, 1.0e6, 8);
        auto job = trackJob(44100.0, input);
        job->rmsRatio = ratio;
        test::LogCapture log;
        CartridgeChannelBalance(*job, job->audioBuf_0);
        EXPECT_EQ(job->error, 0);
        EXPECT_EQ(test::toVector(job->audioBuf_0), input);
        EXPECT_TRUE(log.contains("<WARNING>  Cartridge Channel Balance skipped: a channel is silent"));
        EXPECT_EQ(log.countStartingWith("<Info>  Cartridge Channel Balance"), 0u);
    }
}

// ---- Disc echo removal ----

TEST(DiscEchoRemoval, AToneAtMinus80DbfsKeepsThreeTenthsFromTheFirstSample) {
    // Left at 1e-4 of full scale (-80 dBFS, about 839) and right at -838; both are below the
    // threshold from the first sample, so every sample must come out as exactly 0.3 of its input.
    const std::vector<double> input = stereoTone(9600, 48000.0, 1000.0, 1.0e-4 * kFullScale24, -838.0);
    auto job = trackJob(48000.0, input);
    DiscEchoRemoval(*job, job->audioBuf_0);
    ASSERT_EQ(job->error, 0);
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_NEAR(job->audioBuf_0[i], 0.3 * input[i], 1e-9) << "sample " << i;
    }
}

TEST(DiscEchoRemoval, AToneAtMinus20DbfsLosesAtMostSevenTenthsOfTheThreshold) {
    // The threshold is 0.001 of full scale, i.e. -60 dBFS.
    constexpr double kThreshold = 0.001 * kFullScale24;
    const std::vector<double> input =
        stereoTone(44100, 44100.0, 997.0, 0.1 * kFullScale24, 0.1 * kFullScale24);
    auto job = trackJob(44100.0, input);
    DiscEchoRemoval(*job, job->audioBuf_0);
    ASSERT_EQ(job->error, 0);
    double largest = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double change = std::abs(job->audioBuf_0[i] - input[i]);
        // No sample may change by more than 0.7 of the threshold, and the largest change must
        // reach that limit, so loud samples lose a fixed amount, not a fixed fraction.
        ASSERT_LE(change, 0.7 * kThreshold + 1e-6) << "sample " << i;
        largest = std::max(largest, change);
    }
    EXPECT_NEAR(largest, 0.7 * kThreshold, 1e-6);
}

TEST(DiscEchoRemoval, QuietSamplesAfterALoudPassageRecoverAt192DbPerSecondPerChannel) {
    // Left: half a second at -20 dBFS, then -80 dBFS; right: -80 dBFS throughout. The left gain ends the loud
    // part near -40 dB and needs about 0.21 s to come back to unity.
    constexpr double kRate = 44100.0;
    // Half a second at 44100 Hz.
    constexpr std::size_t kSwitch = 22050;
    const std::vector<double> loud = stereoTone(44100, kRate, 1000.0, 0.1 * kFullScale24, 0.0);
    std::vector<double> input =
        stereoTone(44100, kRate, 1000.0, 1.0e-4 * kFullScale24, 1.0e-4 * kFullScale24);
    for (std::size_t f = 0; f < kSwitch; ++f) {
        input[2 * f] = loud[2 * f];
    }
    auto job = trackJob(kRate, input);
    DiscEchoRemoval(*job, job->audioBuf_0);
    ASSERT_EQ(job->error, 0);
    const auto ratio = [&](std::size_t index) { return job->audioBuf_0[index] / input[index]; };
    // While the gain g is below 1 a sample keeps 1 - 0.7 g of its value, so g can be read back from it.
    const auto gain = [&](std::size_t f) { return (1.0 - ratio(2 * f)) / 0.7; };
    // Steps forward to a frame whose input is at least 500 in magnitude, so the ratio is not taken
    // near a zero crossing of the roughly 839-peak quiet tone.
    const auto nearPeak = [&](std::size_t f) {
        while (std::abs(input[2 * f]) < 500.0) {
            ++f;
        }
        return f;
    };
    // Points about 10 ms and 100 ms after the switch.
    const std::size_t early = nearPeak(kSwitch + 441);
    const std::size_t late = nearPeak(kSwitch + 4410);
    // The gain must rise at exactly 192 dB per second: over about 0.09 s that is about 17.3 dB, a
    // factor of about 7.3.
    EXPECT_NEAR(gain(late) / gain(early),
                std::pow(10.0, 192.0 * static_cast<double>(late - early) / kRate / 20.0), 1e-9);
    for (std::size_t f = 0; f < input.size() / 2; ++f) {
        // Frames where the right tone is near zero would make the ratio unstable, so they are
        // skipped for both checks.
        if (std::abs(input[2 * f + 1]) < 1.0) {
            continue;
        }
        // The right channel keeps 0.3 throughout, so the loud left passage does not change the
        // right channel's gain.
        ASSERT_NEAR(ratio(2 * f + 1), 0.3, 1e-12) << "right, frame " << f;
        if (f >= kSwitch && f < kSwitch + 882) {
            // Within 20 ms (882 frames) the left gain is still far below 1, so quiet left samples
            // keep almost all of their value.
            ASSERT_GT(ratio(2 * f), 0.98) << "left, 20 ms after the loud passage, frame " << f;
        }
        if (f >= kSwitch + 11025) {
            // By 250 ms the left gain is back at unity and left samples keep 0.3 again.
            ASSERT_NEAR(ratio(2 * f), 0.3, 1e-12) << "left, 250 ms after the loud passage, frame " << f;
        }
    }
}

// ---- VUZID-II response correction ----

TEST(Vuzid2ResponseCorrection, ShelfTakesOneAndAHalfDecibelsOffTheBassAndLeavesTheTreble) {
    struct Case {
        double freq;
        double expectedDb;
        double tolerance;
    };
    for (const double rate : kRates) {
        // About -1.51 dB at 40 Hz, -0.69 dB at 1 kHz and no change at 16 kHz, at every rate.
        for (const Case c : {Case{40.0, -1.51, 0.01}, Case{1000.0, -0.69, 0.01}, Case{16000.0, 0.0, 0.005}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << c.freq);
            const auto frames = static_cast<std::size_t>(rate);
            // The right channel is twice the left with opposite sign, so both channels are checked
            // for the same response whatever their level.
            const std::vector<double> input = stereoTone(frames, rate, c.freq, 1.0e6, -2.0e6);
            auto job = trackJob(rate, input);
            ASSERT_TRUE(Vuzid2ResponseCorrection(*job, job->audioBuf_0));
            ASSERT_EQ(job->error, 0);
            for (std::uint32_t channel : {0u, 1u}) {
                const auto in = phasor(input, 2, channel, rate, c.freq, frames / 2, frames / 2);
                const auto out = phasor(job->audioBuf_0, 2, channel, rate, c.freq, frames / 2, frames / 2);
                // The gain is the magnitude of the output phasor over the input phasor, both read
                // over the same late part of the track.
                EXPECT_NEAR(decibels(std::abs(out / in)), c.expectedDb, c.tolerance);
            }
        }
    }
}

// ---- LP distortion cancellation ----

TEST(LpDistortionCancellation, CorrectionGrowsWithTheSquareOfTheLateralSignal) {
    struct Case {
        double radius;
        double left;
        double right;
        double expectedShift; // added to the left, taken from the right
    };
    // r = 10 um: Td = 0.24, factor = 0.06; a mono pair (a, a) moves by 4 a^2 x 0.06 / FS.
    constexpr double a = 3.0e6;
    // Radius 2 gives no shift, and radius 1 gives a shift of opposite sign. Because the shift goes
    // with the square, (-a, -a) moves like (a, a), while (a, -a) does not move. At r = 10 the
    // shift is 4 * 9e12 * 0.06 / 2^23, about 2.57e5.
    for (const Case c : {Case{2.0, 3.0e6, 1.0e6, 0.0}, Case{10.0, a, a, 4.0 * a * a * 0.06 / kFullScale24},
                         Case{10.0, -a, -a, 4.0 * a * a * 0.06 / kFullScale24}, Case{10.0, a, -a, 0.0},
                         Case{1.0, a, a, -4.0 * a * a * 0.0075 / kFullScale24}}) {
        SCOPED_TRACE(testing::Message() << "r " << c.radius << ", L " << c.left << ", R " << c.right);
        // The pair ramps up from 1/301 of its value, so the shift grows with the square of the ramp.
        constexpr std::size_t kFrames = 301;
        // Frame 0 gets 1/301 of the value and the last frame all of it; frame 150 gets about a
        // half, so its shift is about a quarter.
        const auto ramp = [](std::size_t f) { return static_cast<double>(f + 1) / kFrames; };
        std::vector<double> input(2 * kFrames);
        for (std::size_t f = 0; f < kFrames; ++f) {
            input[2 * f] = c.left * ramp(f);
            input[2 * f + 1] = c.right * ramp(f);
        }
        auto job = trackJob(96000.0, input);
        job->lpDistortionStylusRadius = c.radius;
        LpDistortionCancellation(*job, job->audioBuf_0);
        ASSERT_EQ(job->error, 0);
        for (std::size_t f = 0; f < kFrames; ++f) {
            const double shift = c.expectedShift * ramp(f) * ramp(f);
            ASSERT_NEAR(job->audioBuf_0[2 * f], input[2 * f] + shift, 1e-6) << "frame " << f;
            ASSERT_NEAR(job->audioBuf_0[2 * f + 1], input[2 * f + 1] - shift, 1e-6) << "frame " << f;
        }
    }
}

TEST(LpDistortionCancellation, LogsTheFullScaleAndTheFactors) {
    // Twenty samples, i.e. ten frames, at 24 bits.
    auto job = trackJob(88200.0, std::vector<double>(20, 1000.0));
    job->lpDistortionStylusRadius = 10.0;
    test::LogCapture log;
    LpDistortionCancellation(*job, job->audioBuf_0);
    // highClamp is 2^23, the 24-bit full scale.
    EXPECT_TRUE(log.contains("<Info> highClamp = 8388608.000000"));
    EXPECT_TRUE(log.contains("<Info> Td = 0.240000"));
    EXPECT_TRUE(log.contains("<Info> factor =    0.0600000000"));
}

// ---- Needle-scratch filters and exciter ----

TEST(RestorationSections, EveryRowFollowsTheBilinearDesignWithQ0707) {
    struct Case {
        RestorationFilter filter;
        bool highPass;
        // The gradient corners change with the rate; the other filters keep one corner at all four
        // rates.
        std::array<double, 4> corners; // at 44100, 48000, 88200, 96000
    };
    for (const Case c :
         {Case{RestorationFilter::NeedleScratch, false, {10000.0, 10000.0, 10000.0, 10000.0}},
          Case{RestorationFilter::GradientNeedleScratch, false, {8400.0, 8500.0, 8900.0, 9000.0}},
          Case{RestorationFilter::ExciterFirst, true, {2450.0, 2450.0, 2450.0, 2450.0}},
          Case{RestorationFilter::ExciterSecond, true, {4200.0, 4200.0, 4200.0, 4200.0}}}) {
        for (std::size_t r = 0; r < kRates.size(); ++r) {
            SCOPED_TRACE(testing::Message() << "corner " << c.corners[r] << " at " << kRates[r]);
            // restorationSection returns an optional row that must be present at each listed rate
            // and absent at 22050 Hz.
            const auto row = restorationSection(c.filter, kRates[r]);
            ASSERT_TRUE(row.has_value());
            // bilinearSection takes high-pass or low-pass, the corner, the rate and Q.
            const kernel::SymmetricBiquad design =
                kernel::bilinearSection(c.highPass, c.corners[r], kRates[r], 0.707);
            EXPECT_NEAR(row->b0, design.b0, 1e-9);
            EXPECT_NEAR(row->b1, design.b1, 1e-9);
            EXPECT_NEAR(row->c1, design.c1, 1e-9);
            EXPECT_NEAR(row->c2, design.c2, 1e-9);
        }
        EXPECT_FALSE(restorationSection(c.filter, 22050.0).has_value());
    }
}

TEST(NeedleScratchFilters, ZeroPhaseWithTheirLevelAtOneKilohertzAndAtTheCorner) {
    struct Case {
        const char* name;
        Stage run;
        std::array<double, 4> corners;
        double oneKilohertzDb;
        double cornerDb;
    };
    // Each section is -3.01 dB at its corner: four passes for the needle-scratch filter, eight and the two
    // -1.5 dB gains for the gradient filter.
    const Case cases[] = {
        {"needle-scratch", stage(NeedleScratchRemoval), {10000.0, 10000.0, 10000.0, 10000.0}, 0.0, -12.05},
        {"gradient", stage(GradientNeedleScratchRemoval), {8400.0, 8500.0, 8900.0, 9000.0}, -3.0, -27.09},
    };
    for (const Case& c : cases) {
        for (std::size_t r = 0; r < kRates.size(); ++r) {
            const double rate = kRates[r];
            // Each filter is measured at 1 kHz and at its corner for the current rate.
            for (const double freq : {1000.0, c.corners[r]}) {
                SCOPED_TRACE(testing::Message() << c.name << " at " << rate << ", tone " << freq);
                const auto frames = static_cast<std::size_t>(rate);
                const std::vector<double> input = stereoTone(frames, rate, freq, 1.0e6, 2.0e6);
                auto job = trackJob(rate, input);
                c.run(*job, job->audioBuf_0, job->audioBuf_1);
                ASSERT_EQ(job->error, 0);
                for (std::uint32_t channel : {0u, 1u}) {
                    const auto in = phasor(input, 2, channel, rate, freq, frames / 4, frames / 2);
                    const auto out = phasor(job->audioBuf_0, 2, channel, rate, freq, frames / 4, frames / 2);
                    EXPECT_NEAR(decibels(std::abs(out / in)), freq == 1000.0 ? c.oneKilohertzDb : c.cornerDb,
                                0.01);
                    // A phase of zero at both frequencies shows that the reverse passes cancel the
                    // phase of the forward passes.
                    EXPECT_NEAR(std::arg(out / in), 0.0, 1e-6);
                }
            }
        }
    }
}

// The reference: the chain's filters section by section with the plain biquad primitive.
void referenceCascade(std::vector<double>& x, std::vector<double>& work, const kernel::SymmetricBiquad& k,
                      int sections, double gain, bool reverse) {
    ProgressCountdown none(nullptr, 1, 0);
    // Expands the symmetric section to plain coefficients, with b2 equal to b0.
    const BiquadCoefficients plain{k.b0, k.b1, k.b0, k.c1, k.c2};
    const std::uint64_t frames = x.size() / 2;
    // The first section reads x and writes work, and the later sections run in place on work, so
    // the result always ends in work and is then scaled by gain. Callers chain a forward call into
    // work with a reverse call back into their vector.
    kernel::biQuad(x, work, frames, 2, plain, reverse, none);
    for (int s = 1; s < sections; ++s) {
        kernel::biQuad(work, work, frames, 2, plain, reverse, none);
    }
    for (double& v : work) {
        v *= gain;
    }
}

TEST(NeedleScratchFilters, FusedCascadesMatchTheSectionBySectionReference) {
    // An odd length over several blocks, at full-scale noise.
    constexpr std::size_t kFrames = 3001;
    const std::vector<double> input = noise(2 * kFrames, kFullScale24, 11);
    for (const double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const auto needle = *restorationSection(RestorationFilter::NeedleScratch, rate);
        const auto gradient = *restorationSection(RestorationFilter::GradientNeedleScratch, rate);
        const auto first = *restorationSection(RestorationFilter::ExciterFirst, rate);
        const auto second = *restorationSection(RestorationFilter::ExciterSecond, rate);
        std::vector<double> work(input.size());

        std::vector<double> expected = input;
        // Two forward then two reversed sections: the four passes behind the -12.05 dB at the
        // corner.
        referenceCascade(expected, work, needle, 2, 1.0, false);
        referenceCascade(work, expected, needle, 2, 1.0, true);
        auto job = trackJob(rate, input);
        NeedleScratchRemoval(*job, job->audioBuf_0, job->audioBuf_1);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(job->audioBuf_0[i], expected[i], 1e-6) << "needle-scratch, sample " << i;
        }

        expected = input;
        // Four sections each way make the eight passes. 0.8413951416451951 is 10^(-1.5/20), one
        // -1.5 dB gain per direction, giving -3 dB overall.
        referenceCascade(expected, work, gradient, 4, 0.8413951416451951, false);
        referenceCascade(work, expected, gradient, 4, 0.8413951416451951, true);
        // The same job is reused, so its buffer is reset to the input before each stage.
        job->audioBuf_0.assign(input.begin(), input.end());
        GradientNeedleScratchRemoval(*job, job->audioBuf_0, job->audioBuf_1);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(job->audioBuf_0[i], expected[i], 1e-6) << "gradient, sample " << i;
        }

        std::vector<double> excited = input;
        // Two forward high-passes at the first corner, full-wave rectification, then two reversed
        // high-passes at the second corner scaled by 0.25. The stage output must equal the input
        // plus this result.
        referenceCascade(excited, work, first, 2, 1.0, false);
        for (double& v : work) {
            v = std::abs(v);
        }
        referenceCascade(work, excited, second, 2, 0.25, true);
        job->audioBuf_0.assign(input.begin(), input.end());
        ExciterChain(*job, job->audioBuf_0, job->audioBuf_1);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(job->audioBuf_0[i], input[i] + excited[i], 1e-6) << "exciter, sample " << i;
        }
        // error is checked once, after all three stages have run on the same job.
        ASSERT_EQ(job->error, 0);
    }
}

TEST(ExciterChain, AddsEssentiallyNothingToA100HzTone) {
    // Less than a quarter of a 24-bit step on a tone at -6 dBFS, including where it fades in and out.
    for (const double rate : kRates) {
        SCOPED_TRACE(rate);
        const auto frames = static_cast<std::size_t>(rate);
        // A 50 ms fade at each end; the tolerance 0.25 below is a quarter of a 24-bit step.
        const std::vector<double> input =
            stereoTone(frames, rate, 100.0, 0.5 * kFullScale24, -0.25 * kFullScale24, frames / 20);
        auto job = trackJob(rate, input);
        ExciterChain(*job, job->audioBuf_0, job->audioBuf_1);
        ASSERT_EQ(job->error, 0);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_NEAR(job->audioBuf_0[i], input[i], 0.25) << "sample " << i;
        }
    }
}

TEST(ExciterChain, AddsAQuarterOfTheRectifiedSecondHarmonicOfATrebleTone) {
    // |sin| carries its second harmonic at 4 / (3 pi) of the amplitude; the tone passes the first pair of
    // high-passes, the harmonic the second pair.
    for (const double rate : kRates) {
        SCOPED_TRACE(rate);
        // The harmonic at 11980 Hz lies above the second pair's 4200 Hz corner, and the tone lies
        // above the first pair's 2450 Hz corner.
        constexpr double kTone = 5990.0;
        const auto frames = static_cast<std::size_t>(rate);
        const double amplitude = 0.5 * kFullScale24;
        const std::vector<double> input = stereoTone(frames, rate, kTone, amplitude, amplitude);
        auto job = trackJob(rate, input);
        ExciterChain(*job, job->audioBuf_0, job->audioBuf_1);
        ASSERT_EQ(job->error, 0);
        const double first =
            sectionGain(*restorationSection(RestorationFilter::ExciterFirst, rate), kTone, rate);
        const double second =
            sectionGain(*restorationSection(RestorationFilter::ExciterSecond, rate), 2.0 * kTone, rate);
        // The tone meets two first-corner sections and the harmonic two second-corner sections, so
        // each section's gain is squared.
        const double expected =
            0.25 * 4.0 / (3.0 * std::numbers::pi) * amplitude * std::pow(first * second, 2);
        for (std::uint32_t channel : {0u, 1u}) {
            const double harmonic =
                std::abs(phasor(job->audioBuf_0, 2, channel, rate, 2.0 * kTone, frames / 4, frames / 2));
            EXPECT_NEAR(harmonic / expected, 1.0, 0.01);
            const double tone =
                std::abs(phasor(job->audioBuf_0, 2, channel, rate, kTone, frames / 4, frames / 2));
            // The tone itself must come out within 0.1 % of its input amplitude.
            EXPECT_NEAR(tone / amplitude, 1.0, 1e-3);
        }
    }
}

// ---- Common behaviour ----

struct NamedStage {
    std::string title;
    std::string logLine; // with an rmsRatio of 1.5
    Stage run;
    // True when the stage looks up a filter row by rate, so the wrong-rate fault applies to it.
    bool usesRate;
    // True when the stage uses the scratch buffer, so the short-scratch fault applies to it.
    bool usesScratch;
};

// All eight stages; each log line is the one expected with an rmsRatio of 1.5.
std::vector<NamedStage> everyStage() {
    return {
        {"Gain Ranging", "<Info>  Gain Ranging", stage(GainRanging), true, false},
        {"Cartridge Channel Balance",
         "<Info>  Cartridge Channel Balance: L/R RMS Ratio = 1.50000 (3.522 dBFS)",
         stage(CartridgeChannelBalance), false, false},
        {"Disc Echo Removal", "<Info>  Disc Echo Removal", stage(DiscEchoRemoval), true, false},
        {"VUZID-II Response Correction", "<Info>  VUZID-II Response Correction", vuzid(), true, false},
        {"LP Distortion Cancellation", "<Info>  LP Distortion Cancellation", stage(LpDistortionCancellation),
         false, false},
        {"Needle-Scratch Removal", "<Info>  Needle-Scratch Removal", stage(NeedleScratchRemoval), true, true},
        {"Gradient Needle-Scratch Removal", "<Info>  Gradient Needle-Scratch Removal",
         stage(GradientNeedleScratchRemoval), true, true},
        {"Exciter chain", "<Info>  Exciter chain", stage(ExciterChain), true, true},
    };
}

TEST(RestorationStages, EachShowsItsTitleAndEndsAtFullProgressEvenOnAnEmptyTrack) {
    for (const NamedStage& s : everyStage()) {
        // An empty track must still give the title and 100 %.
        for (const std::size_t frames : {std::size_t{0}, std::size_t{1500}}) {
            SCOPED_TRACE(testing::Message() << s.title << ", " << frames << " frames");
            auto job = trackJob(48000.0, noise(2 * frames, 1.0e5, 3));
            // 1.5 makes the balance stage log its Info line rather than the silent-channel
            // warning.
            job->rmsRatio = 1.5;
            test::LogCapture log;
            s.run(*job, job->audioBuf_0, job->audioBuf_1);
            EXPECT_EQ(job->error, 0);
            EXPECT_TRUE(log.contains(s.logLine));
            EXPECT_EQ(job->rowTexts().stateTableText, s.title + "...");
            EXPECT_EQ(job->rowTexts().progressTableText, "100%");
        }
    }
}

TEST(RestorationStages, CallsNoValidJobMakesAreInternalFaultsThatLeaveTheSamples) {
    struct Fault {
        const char* what;
        double rate;
        std::size_t stereoFrames;
        std::size_t scratchFrames;
    };
    for (const NamedStage& s : everyStage()) {
        for (const Fault f : {Fault{"rate", 22050.0, 1000, 1000}, Fault{"short buffer", 48000.0, 999, 1000},
                              Fault{"short scratch", 48000.0, 1000, 999}}) {
            // The rate fault applies only to stages with rate tables and the scratch fault only to
            // stages that use scratch; the short-buffer fault applies to every stage.
            if ((f.rate != 48000.0 && !s.usesRate) || (f.scratchFrames != 1000 && !s.usesScratch)) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << s.title << ", " << f.what);
            const std::vector<double> input = noise(2 * f.stereoFrames, 1.0e5, 5);
            auto job = trackJob(f.rate, input);
            // dstFrames is set after trackJob, so it disagrees with a 999-frame buffer.
            job->dstFrames = 1000;
            job->rmsRatio = 2.0;
            job->audioBuf_1.assign(2 * f.scratchFrames, 0.0);
            s.run(*job, job->audioBuf_0, job->audioBuf_1);
            // Each fault must report kErrorUnknown and leave the buffer exactly as it was input.
            EXPECT_EQ(job->error, kErrorUnknown);
            EXPECT_EQ(test::toVector(job->audioBuf_0), input);
        }
    }
}

// ---- Memory that cannot be had ----

// Every stage of the chain switched on, wow correction and hum removal included.
void everyStageOn(JobSettings& s) {
    s.useGainRanging = s.useCartridgeBalance = s.useDiscEchoRemoval = true;
    s.useWowCorrection = true;
    s.useVuzid2ResponseCorrection = true;
    s.phonographPopClick = 3;
    s.useLpDistortionCancel = true;
    s.phonographScratch = 3;
    s.useKestrinOne = s.useRumbleFilter = s.useHumFilter = true;
}

// Runs body with the allocation hook set to fail after 0, 1, 2 ... allocations, until a run makes fewer
// allocations than allowed; calls check(failed) after each run.
template <class Body, class Check> void failEachAllocationInTurn(Body body, Check check) {
    for (std::int64_t allowed = 0;; ++allowed) {
        SCOPED_TRACE(testing::Message() << "allocation " << allowed << " fails");
        // The hook makes an allocation fail once its allowance of allowed allocations is used up.
        allocationsBeforeFailure = allowed;
        body();
        // A value below zero after the run shows an allocation failed; -1 turns the hook off so
        // check and the next setup run without injected failures.
        const bool failed = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        check(failed);
        // A run that got through with this allowance allocates less than it, so every later
        // allowance would pass too.
        if (!failed) {
            break;
        }
    }
}

TEST(RestorationChain, AFailedAllocationInAnyStageEndsItWithTheMemoryErrorAndNoOutput) {
    const std::vector<double> track = noise(2 * 44100, 3000.0, 11);
    std::unique_ptr<AudioFile> job;
    std::unique_ptr<test::LogCapture> log;
    failEachAllocationInTurn(
        [&] {
            job = test::slotJob(test::flag("PA1"), 44100.0, track, 2, 7.0);
            job->dstSampleBits = 16;
            job->rmsRatio = 1.0;
            everyStageOn(*job);
            // A fresh capture on each run, so the memory error is counted for that run alone.
            log = std::make_unique<test::LogCapture>();
            PhonographEQ(*job, 1);
        },
        [&](bool failed) {
            if (!failed) {
                EXPECT_EQ(job->error, 0);
                return;
            }
            EXPECT_EQ(job->error, kErrorMemoryAllocation);
            // Exactly one memory error line, whichever stage's allocation failed.
            EXPECT_EQ(log->countStartingWith("<ERROR> Memory allocation"), 1u);
            // audioBuf_1 must still hold track.size() samples of the 7.0 passed to slotJob, so no
            // stage wrote output.
            EXPECT_EQ(job->audioBuf_1, SampleBuffer(track.size(), 7.0));
        });
}

TEST(RestorationChain, AConversionWhoseMemoryRunsOutNeverEndsComplete) {
    test::TempDir dir;
    test::writeFile(dir / "side-a.wav", test::stereoWav(44100));
    std::filesystem::create_directory(dir / "out");
    test::RecordingHost host;
    host.setPreference("ClipManagement", "2");
    // Separate locks for the analysis and processing passes.
    std::mutex analyseLock;
    std::mutex processLock;
    std::unique_ptr<AudioFile> job;
    failEachAllocationInTurn(
        [&] {
            job = std::make_unique<AudioFile>((dir / "side-a.wav").string(), false, false);
            PassSettings pass;
            pass.filterType_1 = test::flag("PA1");
            everyStageOn(pass);
            pass.destinationPath = (dir / "out").string();
            pass.destinationPathFollows = false;
            pass.host = &host;
            pass.passLock = &analyseLock;
            // Analysis runs with the hook off and the allowance is restored afterwards, so only
            // ProcessFileThread meets the failed allocation.
            const std::int64_t allowed = allocationsBeforeFailure;
            allocationsBeforeFailure = -1;
            AnalyseFileThread(*job, pass);
            allocationsBeforeFailure = allowed;
            pass.passLock = &processLock;
            ProcessFileThread(*job, pass);
        },
        [&](bool failed) {
            const RowTexts texts = job->rowTexts();
            if (!failed) {
                // The stream message shows the state text when the full run does not end
                // converted.
                EXPECT_EQ(job->state, kStateConverted) << texts.stateTableText;
                return;
            }
            EXPECT_EQ(job->state, kStateConversionFailed);
            EXPECT_EQ(texts.stateTableText, "Memory allocation error. ");
            // No destination name is shown after a failed conversion.
            EXPECT_EQ(texts.destinationNameTableText, "--");
            // The out directory must stay empty, so no partial file is left behind.
            EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
        });
}

} // namespace
} // namespace aurelith
