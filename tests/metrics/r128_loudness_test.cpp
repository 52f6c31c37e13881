/*
 * Tests an R128 loudness meter and the job-level analysis built on it, feeding both signals
 * generated here: interleaved sines on a 24-bit scale, seeded noise with level steps and
 * full-scale spikes, and a crescendo whose peaks fall between samples. measureLoudness is checked
 * against its filter coefficients, fixed conformance levels, true-peak interpolation, per-position
 * channel weights and block counts. It is then compared with test::referenceLoudness and, bit for
 * bit, with itself run in parts through measureLoudnessInParts. AnalyseAudioMetricsR128 is driven
 * on AudioFile jobs stage by stage. It must fill or empty the optional result fields, append
 * report lines, log, set warning and error flags and, when adjustment is on, scale audioBuf_2 to
 * the target loudness.
 */
#include "loudness_reference.h"
#include "metrics/basic_metrics.h"
#include "metrics/loudness_meter.h"
#include "metrics/r128_coefficients.h"
#include "metrics/r128_loudness.h"
#include "metrics/report_text.h"
#include "music_signal.h"
#include "support/sample_buffers.h"
#include "support/test_host.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <span>

namespace aurelith {
namespace {

// 2^23, the magnitude of the most negative 24-bit sample and the default full scale here, so an
// amplitude of exactly this value is 0 dBFS.
constexpr double k24BitFullScale = 8388608.0;
// Expected where nothing registers: the integrated loudness of LFE-only audio and the true peak of
// digital silence.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// A stretch of sine at a peak level in dBFS.
struct Segment {
    // Peak level: 0 puts the crests at k24BitFullScale, and -20 puts them at a tenth of it.
    double dBFS;
    // Duration, rounded to whole frames: 20.1 s at 48 kHz is 964800 frames.
    double seconds;
};

// Interleaved sines of frequency in the channels whose bit is set in mask, one segment after another, on
// the 24-bit scale. A frequency that divides the rate repeats one tabled period.
std::vector<double> sines(double rate, unsigned channels, std::vector<Segment> segments,
                          double frequency = 1000.0, unsigned mask = 0b11) {
    // Samples per cycle: 48000 / 1000 gives 48, a whole number, so 48 values are tabled once;
    // 48000 / 997 gives about 48.14, so tabled is 0 and every sample calls sin.
    const double period = rate / frequency;
    const auto tabled = static_cast<std::size_t>(period == std::floor(period) ? period : 0);
    std::vector<double> table(tabled);
    for (std::size_t n = 0; n < tabled; ++n) {
        table[n] = std::sin(2 * std::numbers::pi * static_cast<double>(n) / period);
    }
    // The total uses the same rounding as each segment below, so the loop fills the buffer
    // exactly.
    std::size_t total = 0;
    for (const Segment& s : segments) {
        total += static_cast<std::size_t>(std::llround(s.seconds * rate));
    }
    // Zero-filled, so channels outside the mask stay silent.
    std::vector<double> out(total * channels, 0.0);
    // n runs on across segments, so the phase stays continuous at each level step and only the
    // amplitude jumps.
    std::size_t n = 0;
    for (const Segment& s : segments) {
        // For example, -23 dBFS gives 10^(-1.15) ≈ 0.0708 of full scale, about 593900.
        const double amplitude = k24BitFullScale * std::pow(10.0, s.dBFS / 20);
        const auto frames = static_cast<std::size_t>(std::llround(s.seconds * rate));
        for (std::size_t i = 0; i < frames; ++i, ++n) {
            const double v =
                amplitude * (tabled != 0 ? table[n % tabled]
                                         : std::sin(2 * std::numbers::pi * static_cast<double>(n) / period));
            for (unsigned c = 0; c < channels; ++c) {
                // Bit c of mask selects channel c: 0b01 fills only the first channel, 0b11 fills
                // both.
                if ((mask >> c & 1) != 0) {
                    out[n * channels + c] = v;
                }
            }
        }
    }
    return out;
}

// Measures the whole buffer and flags any status other than measured as a failure; since EXPECT
// does not stop the test, a refused call still returns m.
LoudnessMeasurement measure(std::span<const double> x, double rate, unsigned channels,
                            double fullScale = k24BitFullScale) {
    LoudnessMeasurement m;
    // The frame count is the buffer size divided by channels, and any remainder is dropped.
    EXPECT_EQ(measureLoudness(x, x.size() / channels, channels, rate, fullScale, m),
              LoudnessStatus::measured);
    return m;
}

// Builds a job whose destination fields describe the samples as 24-bit audio with destination R128
// calculation on; the frame count is truncated to 32 bits.
std::unique_ptr<AudioFile> destinationJob(std::vector<double> samples, double rate, unsigned channels) {
    auto job = std::make_unique<AudioFile>("/music/take.wav", false, false);
    job->calculateDstR128 = true;
    job->dstFrames = static_cast<std::uint32_t>(samples.size() / channels);
    job->dstFrameRate = rate;
    job->dstChannels_2 = channels;
    job->dstSampleBits = 24;
    // The samples go into audioBuf_2, which the destination analysis measures and, when adjusting,
    // scales.
    job->audioBuf_2.assign(samples.begin(), samples.end());
    return job;
}

// Each half-prototype is mirrored into a full filter. Pairing tap k with tap 62 - k assumes 63
// taps, and taps summing to 1 give a gain of 1 at DC.
TEST(R128Coefficients, PrototypesAreSymmetricAndSumToOne) {
    for (const auto& half : {r128::kPrototypeAHalf, r128::kPrototypeBHalf}) {
        const auto taps = r128::mirroredPrototype(half);
        EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-9);
        for (std::size_t k = 0; k < taps.size(); ++k) {
            EXPECT_EQ(taps[k], taps[62 - k]);
        }
    }
}

TEST(R128Coefficients, KWeightingHasUnityGainAtOneKilohertzAndRisesTowardsTheTop) {
    // At 1 kHz the two stages together lift a sine by 0.65 to 0.69 dB, which is what makes a -23 dBFS
    // stereo sine measure about -23 LUFS; at 10 kHz the shelf adds about 4 dB.
    for (const r128::KWeighting& k : r128::kKWeightings) {
        // Evaluates each biquad's transfer function on the unit circle, with z1 = e^{-jw}, and
        // multiplies the two magnitudes; at 1 kHz and a 48 kHz rate, w is about 0.131 rad.
        auto gainDb = [&](double frequency) {
            const double w = 2 * std::numbers::pi * frequency / k.rate;
            auto stage = [w](const r128::KBiquad& q) {
                const std::complex<double> z1 = std::polar(1.0, -w);
                return std::abs((q.b0 + q.b1 * z1 + q.b2 * z1 * z1) / (1.0 + q.a1 * z1 + q.a2 * z1 * z1));
            };
            return 20 * std::log10(stage(k.shelf) * stage(k.highPass));
        };
        SCOPED_TRACE(k.rate);
        EXPECT_NEAR(gainDb(1000), 0.67, 0.03);
        EXPECT_NEAR(gainDb(10000), 4.0, 0.1);
        EXPECT_LT(gainDb(20), -10);
        // A numerator of b0, -2 b0, b0 factors as b0 (1 - z1)^2, a double zero at DC, so the
        // high-pass stage removes DC entirely.
        EXPECT_EQ(k.highPass.b1, -2 * k.highPass.b0);
        EXPECT_EQ(k.highPass.b2, k.highPass.b0);
    }
}

TEST(R128Meter, MeetsTheBroadcastConformanceCases) {
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        double integrated;
        double range;
    };
    // NaN marks a value that a case does not check; the isnan tests below skip it.
    const double none = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"1 kHz at -23 dBFS", {{-23, 20}}, -23.0, none},
        {"1 kHz at -33 dBFS", {{-33, 20}}, -33.0, none},
        {"relative gate drops the quiet ends", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, none},
        {"absolute gate drops near-silence",
         {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}},
         -23.0,
         none},
        {"level steps average in power", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, none},
        {"range of 10 LU", {{-20, 20}, {-30, 20}}, none, 10.0},
        {"range of 5 LU", {{-20, 20}, {-15, 20}}, none, 5.0},
        {"range of 20 LU", {{-40, 20}, {-20, 20}}, none, 20.0},
        {"range of 15 LU over five steps",
         {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}},
         none,
         15.0},
    };
    // Each case is a stereo 48 kHz 1 kHz sine. Integrated loudness must land within 0.1 LU and
    // loudness range within 1 LU.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoudnessMeasurement m = measure(sines(48000, 2, c.segments), 48000, 2);
        if (!std::isnan(c.integrated)) {
            EXPECT_NEAR(m.integratedLoudness, c.integrated, 0.1);
        }
        if (!std::isnan(c.range)) {
            EXPECT_NEAR(m.loudnessRange, c.range, 1.0);
        }
    }
    // Every momentary and short-term block of a steady sine has the same loudness, so both maxima
    // equal the integrated value and the range is zero.
    const LoudnessMeasurement steady = measure(sines(48000, 2, {{-23, 20}}), 48000, 2);
    EXPECT_NEAR(steady.maxMomentaryLoudness, -23.0, 0.1);
    EXPECT_NEAR(steady.maxShortTermLoudness, -23.0, 0.1);
    EXPECT_NEAR(steady.loudnessRange, 0.0, 0.1);
}

TEST(R128Meter, FullScale997HzSineInOneOrBothChannels) {
    // 997 Hz does not divide 48000, so the samples fall at changing phases; mask 0b01 puts the
    // tone in the first channel only.
    const LoudnessMeasurement left = measure(sines(48000, 2, {{0, 10}}, 997, 0b01), 48000, 2);
    const LoudnessMeasurement both = measure(sines(48000, 2, {{0, 10}}, 997, 0b11), 48000, 2);
    EXPECT_NEAR(left.integratedLoudness, -3.0, 0.1);
    EXPECT_NEAR(both.integratedLoudness, 0.0, 0.1);
    // With equal channel weights a second identical channel doubles the summed power, so the
    // difference is exactly 10 log10 2 ≈ 3.0103 dB, checked to 1e-9.
    EXPECT_NEAR(both.integratedLoudness - left.integratedLoudness, 10 * std::log10(2.0), 1e-9);
}

TEST(R128Meter, TruePeakFindsThePeakBetweenSamples) {
    // A quarter-rate sine sampled 45 degrees off its crests: every sample is 3 dB below the true peak.
    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(rate);
        std::vector<double> x;
        const double amplitude = k24BitFullScale * std::pow(10.0, -6.0 / 20);
        // One second of frames. The phase pi/2 n + pi/4 gives samples of ±sin 45° ≈ ±0.707 of the
        // amplitude, so sample peaks sit near -9 dBFS while the true peak is -6.
        for (int n = 0; n < static_cast<int>(rate); ++n) {
            const double v = amplitude * std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4);
            x.insert(x.end(), {v, v});
        }
        const LoudnessMeasurement m = measure(x, rate, 2);
        EXPECT_NEAR(m.maxTruePeakLevel, -6.0, 0.2);
    }
    // Near the top of the band the short interpolation filter rolls off (a 19 kHz tone at 48 kHz interpolates
    // to 2 dB below its samples); the true peak is still never below the sample peak.
    for (const auto& [rate, frequency] : {std::pair{44100.0, 19000.0}, std::pair{48000.0, 19000.0},
                                          std::pair{88200.0, 40000.0}, std::pair{96000.0, 44000.0}}) {
        SCOPED_TRACE(testing::Message() << frequency << " Hz at " << rate);
        const std::vector<double> x = sines(rate, 2, {{-1, 1}}, frequency);
        // Largest magnitude over every sample of both channels.
        const double samplePeak = std::fabs(*std::max_element(
            x.begin(), x.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }));
        const double truePeak = measure(x, rate, 2).maxTruePeakLevel;
        // In dBFS of the 24-bit scale: the true peak may exceed the sample peak but must never
        // fall below it.
        EXPECT_GE(truePeak, 20 * std::log10(samplePeak / k24BitFullScale));
        // The true peak must also land within 0.05 dB of the sine's -1 dBFS amplitude.
        EXPECT_NEAR(truePeak, -1.0, 0.05);
    }
    // At 176.4 kHz the samples are the signal.
    std::vector<double> x = sines(176400, 2, {{-6, 1}}, 44100, 0b11);
    for (double& v : x) {
        v = std::round(v);
    }
    const double samplePeak = std::abs(*std::max_element(
        x.begin(), x.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }));
    EXPECT_EQ(measure(x, 176400, 2).maxTruePeakLevel, 20 * std::log10(samplePeak / k24BitFullScale));
}

TEST(R128Meter, ChannelsCountByPosition) {
    // The same sine alone in each position of a 6-channel layout: L, R and C count once, the LFE not at all,
    // the surrounds 1.41 times. Fewer channels keep the weights of their positions.
    const double reference =
        measure(sines(48000, 6, {{-20, 5}}, 1000, 0b000001), 48000, 6).integratedLoudness;
    // Channel count, a mask picking the single channel that carries the sine, and the expected
    // offset in LU from the sine in the first channel alone.
    struct Case {
        unsigned channels;
        unsigned mask;
        double offset;
    };
    // A power weight of 1.41 is 10 log10 1.41 ≈ 1.49 LU.
    const double surround = 10 * std::log10(1.41);
    // The bit index is the channel position. In six channels, 0b010000 and 0b100000 are channels 4
    // and 5, the surrounds; in five channels, 0b10000 is channel 4, again weighted; in three
    // channels, 0b100 is channel 2, counted like the first.
    const Case cases[] = {
        {6, 0b000010, 0.0}, {6, 0b000100, 0.0},     {6, 0b010000, surround}, {6, 0b100000, surround},
        {3, 0b100, 0.0},    {5, 0b10000, surround}, {1, 0b1, 0.0},           {2, 0b10, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, mask " << c.mask);
        const LoudnessMeasurement m =
            measure(sines(48000, c.channels, {{-20, 5}}, 1000, c.mask), 48000, c.channels);
        // A tolerance of 1e-9 requires each weight to be exact, not approximate.
        EXPECT_NEAR(m.integratedLoudness, reference + c.offset, 1e-9);
        EXPECT_NEAR(m.maxTruePeakLevel, -20.0, 0.05) << "every layout gets a true peak";
    }
    // In four channels, channel 3 is expected not to count: no block passes the gates, so loudness
    // is minus infinity while the true peak still sees the tone.
    const LoudnessMeasurement lfeOnly = measure(sines(48000, 4, {{-20, 5}}, 1000, 0b1000), 48000, 4);
    EXPECT_EQ(lfeOnly.integratedLoudness, kMinusInfinity);
    EXPECT_NEAR(lfeOnly.maxTruePeakLevel, -20.0, 0.05);
}

TEST(R128Meter, LfeDoesNotChangeTheLoudnessOfSixChannels) {
    // 440 Hz at -30 dBFS in every channel except channel 3 (mask 0b110111).
    std::vector<double> quiet = sines(48000, 6, {{-30, 4}}, 440, 0b110111);
    std::vector<double> loud = quiet;
    // A full-scale 60 Hz tone in channel 3 only, added sample by sample.
    const std::vector<double> bass = sines(48000, 6, {{0, 4}}, 60, 0b001000);
    for (std::size_t i = 0; i < loud.size(); ++i) {
        loud[i] += bass[i];
    }
    const LoudnessMeasurement a = measure(quiet, 48000, 6);
    const LoudnessMeasurement b = measure(loud, 48000, 6);
    // EXPECT_EQ, not NEAR: adding the bass must leave the loudness values unchanged to the bit.
    EXPECT_EQ(a.integratedLoudness, b.integratedLoudness);
    EXPECT_EQ(a.maxShortTermLoudness, b.maxShortTermLoudness);
    // The true peak rises from about -30 to about 0 dBFS.
    EXPECT_GT(b.maxTruePeakLevel, a.maxTruePeakLevel + 20) << "the LFE still counts for the true peak";
}

TEST(R128Meter, BlockCountsFollowTheDuration) {
    struct Case {
        double rate;
        std::uint64_t frames;
        bool momentary;
        std::uint64_t momentaryBlocks;
        bool shortTerm;
        std::uint64_t divisor;
        std::uint64_t shortTermBlocks;
    };
    // The input is one channel of a constant 1000. Momentary counts follow the whole part of
    // (duration - 0.4 s) / 0.1 s, plus 1, once the duration exceeds 0.4 s: 2 s gives 17 and 60 s
    // gives 597. Short-term counts follow (duration - 3 s) / hop + 1, with a hop of 3 s / divisor:
    // divisor 6 at 60 s gives 57 / 0.5 + 1 = 115.
    const Case cases[] = {
        {48000, 14400, false, 0, false, 0, 0},          // 0.3 s
        {48000, 19200, false, 0, false, 0, 0},          // exactly 0.4 s is still too short
        {48000, 19201, true, 1, false, 0, 0},           // one momentary block
        {48000, 96000, true, 17, false, 0, 0},          // 2 s
        {44100, 132300, true, 27, false, 0, 0},         // exactly 3 s has no short-term block
        {44100, 132301, true, 27, true, 25165824, 191}, // one frame more: the hop shrinks below a frame
        {48000, 2880000, true, 597, true, 6, 115},      // 60 s: half-second hop
        {48000, 5760000, true, 1197, true, 3, 118},     // 120 s: one-second hop
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate);
        const std::vector<double> x(c.frames, 1000.0);
        LoudnessMeasurement m;
        ASSERT_EQ(measureLoudness(x, c.frames, 1, c.rate, k24BitFullScale, m), LoudnessStatus::measured);
        EXPECT_EQ(m.momentaryMeasured, c.momentary);
        EXPECT_EQ(m.momentaryBlocks, c.momentaryBlocks);
        EXPECT_EQ(m.shortTermMeasured, c.shortTerm);
        EXPECT_EQ(m.shortTermDivisor, c.divisor);
        EXPECT_EQ(m.shortTermBlocks, c.shortTermBlocks);
    }
}

// Equal within tolerance, or the same infinity.
void expectClose(double actual, double expected, double tolerance) {
    // Equal values, including matching infinities such as minus infinity from silence, skip
    // EXPECT_NEAR, where two infinities would differ by NaN.
    if (actual != expected) {
        EXPECT_NEAR(actual, expected, tolerance);
    }
}

// Noise in every channel with level steps, a full-scale sample at both ends and one in the middle.
std::vector<double> testNoise(std::size_t frames, unsigned channels, std::uint32_t seed) {
    // With 0 frames the buffer is empty, and the guard below skips the spikes.
    std::vector<double> x(frames * channels);
    std::uint32_t state = seed;
    for (std::size_t n = 0; n < frames; ++n) {
        // The level cycles every 20000 frames through 20000, 300 and 3. For example, frame 45000
        // gives 45000 / 20000 = 2, so level 3.
        const double level = (n / 20000) % 3 == 0 ? 20000.0 : (n / 20000) % 3 == 1 ? 300.0 : 3.0;
        for (unsigned c = 0; c < channels; ++c) {
            // One linear congruential step per sample, with unsigned 32-bit wraparound as the
            // modulus; the seed fixes the sequence, so runs repeat.
            state = state * 1664525u + 1013904223u;
            // The top 24 bits times 2^-24 lie in [0, 1); doubling and subtracting one gives [-1,
            // 1), which is scaled by the level and rounded to an integer sample.
            x[n * channels + c] = std::round(level * ((state >> 8) * 0x1.0p-24 * 2 - 1));
        }
    }
    // Without this guard, front, back and the middle index would be out of range for an empty
    // buffer.
    if (frames > 0) {
        // The first sample of the first channel and the last sample of the last channel get the
        // most negative 24-bit value; the middle frame's first channel gets the largest positive
        // one, 2^23 - 1.
        x.front() = -k24BitFullScale;
        x[frames / 2 * channels] = k24BitFullScale - 1;
        x.back() = -k24BitFullScale;
    }
    return x;
}

// A crescendo whose every peak falls between samples: a quarter-rate sine 45 degrees off its crests, so each
// new true peak lies 3 dB above the samples around it.
std::vector<double> crescendo(std::size_t frames, unsigned channels) {
    std::vector<double> x(frames * channels);
    for (std::size_t n = 0; n < frames; ++n) {
        // The amplitude ramps linearly from 0.1 to just under 0.9 of 32768, so every cycle sets a
        // new peak.
        const double amplitude = 32768.0 * (0.1 + 0.8 * static_cast<double>(n) / static_cast<double>(frames));
        const double v =
            amplitude * std::sin(std::numbers::pi / 2 * static_cast<double>(n % 4) + std::numbers::pi / 4);
        for (unsigned c = 0; c < channels; ++c) {
            x[n * channels + c] = std::round(v);
        }
    }
    return x;
}

TEST(R128Meter, StreamingAgreesWithThePlainMeasurement) {
    enum Signal { music, noise, rising };
    struct Case {
        double rate;
        unsigned channels;
        std::size_t frames;
        Signal signal;
    };
    // Rates, channel counts and lengths cover fractional short-term hops, momentary-only lengths,
    // lengths too short for any block, and the single-frame and empty buffers; the noise seed is
    // the frame count.
    const Case cases[] = {
        {44100, 2, 148617, music},  // just over 3 s: a short-term hop of a fraction of a frame
        {44100, 1, 705613, noise},  // 16 s: an eighth-of-a-second hop
        {48000, 2, 242407, music},  // 5 s
        {88200, 6, 220513, noise},  // 2.5 s
        {96000, 2, 326401, music},  // 3.4 s
        {176400, 2, 299881, music}, // 1.7 s
        {192000, 3, 178561, noise}, // momentary blocks only
        {48000, 2, 100003, rising}, {88200, 1, 100003, rising},
        {44100, 2, 1000, noise}, // too short for any block
        {48000, 5, 1, noise},       {96000, 2, 0, noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.frames << " frames of " << c.channels << " channels at " << c.rate);
        // Music comes from test::musicLikeSignal, which takes only a rate and a duration; noise
        // and crescendo are built with c.channels.
        const std::vector<double> x =
            c.signal == music   ? test::musicLikeSignal(c.rate, static_cast<double>(c.frames) / c.rate)
            : c.signal == noise ? testNoise(c.frames, c.channels, static_cast<std::uint32_t>(c.frames))
                                : crescendo(c.frames, c.channels);
        // The frame count is taken from the generated buffer, not from c.frames, because
        // musicLikeSignal sizes its output from the duration.
        const std::size_t frames = x.size() / c.channels;
        LoudnessMeasurement m;
        // Full scale here is 32768, so levels are relative to the 16-bit range.
        ASSERT_EQ(measureLoudness(x, frames, c.channels, c.rate, 32768.0, m), LoudnessStatus::measured);
        const test::ReferenceLoudness r = test::referenceLoudness(x, frames, c.channels, c.rate, 32768.0);
        expectClose(m.maxTruePeakLevel, r.truePeakLevel, 1e-9);
        // ASSERT ends the test when the two disagree on which block kinds exist, before any block
        // values are compared.
        ASSERT_EQ(m.momentaryMeasured, r.momentary);
        ASSERT_EQ(m.shortTermMeasured, r.shortTerm);
        if (r.momentary) {
            EXPECT_EQ(m.momentaryBlocks, r.momentaryBlocks);
            expectClose(m.integratedLoudness, r.integrated, 1e-9);
            expectClose(m.maxMomentaryLoudness, r.maxMomentary, 1e-9);
        }
        if (r.shortTerm) {
            EXPECT_EQ(m.shortTermBlocks, r.shortTermBlocks);
            EXPECT_EQ(m.shortTermDivisor, r.divisor);
            expectClose(m.loudnessRange, r.range, 1e-9);
            expectClose(m.maxShortTermLoudness, r.maxShortTerm, 1e-9);
        }
    }
}

// Whether every value of two measurements is the same double.
void expectSameBits(const LoudnessMeasurement& a, const LoudnessMeasurement& b) {
    // Comparing bit patterns rather than values also tells 0.0 from -0.0 and accepts NaNs with
    // identical bits, which == would reject.
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    EXPECT_EQ(bits(a.maxTruePeakLevel), bits(b.maxTruePeakLevel));
    EXPECT_EQ(a.momentaryMeasured, b.momentaryMeasured);
    EXPECT_EQ(a.momentaryBlocks, b.momentaryBlocks);
    EXPECT_EQ(bits(a.absoluteGatedLoudness), bits(b.absoluteGatedLoudness));
    EXPECT_EQ(bits(a.integratedLoudness), bits(b.integratedLoudness));
    EXPECT_EQ(bits(a.maxMomentaryLoudness), bits(b.maxMomentaryLoudness));
    EXPECT_EQ(a.shortTermMeasured, b.shortTermMeasured);
    EXPECT_EQ(a.shortTermBlocks, b.shortTermBlocks);
    EXPECT_EQ(a.shortTermDivisor, b.shortTermDivisor);
    EXPECT_EQ(bits(a.loudnessRange), bits(b.loudnessRange));
    EXPECT_EQ(bits(a.maxShortTermLoudness), bits(b.maxShortTermLoudness));
}

TEST(R128Meter, SplitMeasurementsEqualOnePassBitForBit) {
    // Later parts guess the K-weighting's state at their start: after the filters' lead-in the guess is off
    // by a few bits at most, without one by everything; in silence it never becomes exact. Their true peak
    // needs the frames before their start. Each case is measured in one, two and three parts with both
    // lead-ins and must give the same doubles every time.
    enum Signal { music, musicThenSilence, noise, burst };
    struct Case {
        const char* name;
        double rate;
        unsigned channels;
        double seconds;
        Signal signal;
    };
    const Case cases[] = {
        {"music", 48000, 2, 40.0, music},
        {"music, silent from 10 s on", 48000, 2, 20.0, musicThenSilence},
        {"six channels: pairs, a single one and the LFE", 44100, 6, 12.0, noise},
        {"one momentary block, parts inside one stretch and after the last edge", 192000, 3, 0.45, noise},
        // Parts start on chunks of 1024 frames: two parts of these 96 chunks meet at frame 49152.
        {"the true peak a few frames into the second part", 48000, 2, 2.048, burst},
    };
    for (const Case& c : cases) {
        // The frame count is truncated from rate × seconds: 0.45 s at 192 kHz is 86400 frames, and
        // 2.048 s at 48 kHz is 98304.
        const auto frames = static_cast<std::size_t>(c.rate * c.seconds);
        std::vector<double> x =
            c.signal == noise ? testNoise(frames, c.channels, 99) : test::musicLikeSignal(c.rate, c.seconds);
        if (c.signal == musicThenSilence) {
            // For stereo, half the interleaved samples is half the frames, so the 20 s case goes
            // silent from 10 s on.
            std::fill(x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2), x.end(), 0.0);
        }
        if (c.signal == burst) {
            // A quarter-rate sine 45 degrees off its crests, its envelope peaking 2 frames before the part:
            // the interpolation delays it by 8 frames, so the largest value is interpolated inside the part
            // from frames before it.
            for (std::size_t n = 0; n < frames; ++n) {
                // Distance from frame 49150, the envelope centre; the envelope falls to about 1/e
                // of its height 50 frames away.
                const double distance = std::fabs(static_cast<double>(n) - 49150.0);
                const double v =
                    (100.0 + 30000.0 * std::exp(-distance / 50.0)) *
                    std::sin(std::numbers::pi / 2 * static_cast<double>(n % 4) + std::numbers::pi / 4);
                // Writes both samples of a stereo frame directly, matching this case's two
                // channels.
                x[2 * n] = x[2 * n + 1] = std::round(v);
            }
        }
        LoudnessMeasurement one;
        // One part with no lead-in is the reference that every split must reproduce.
        ASSERT_EQ(measureLoudnessInParts(x, frames, c.channels, c.rate, 32768.0, one, 1, 0),
                  LoudnessStatus::measured);
        for (const unsigned parts : {2u, 3u}) {
            // Both the lead-in loudnessLeadInFrames gives for this rate and no lead-in at all must
            // give identical doubles.
            for (const std::uint64_t leadIn : {loudnessLeadInFrames(c.rate), std::uint64_t{0}}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << parts << " parts, lead-in " << leadIn);
                LoudnessMeasurement split;
                ASSERT_EQ(
                    measureLoudnessInParts(x, frames, c.channels, c.rate, 32768.0, split, parts, leadIn),
                    LoudnessStatus::measured);
                expectSameBits(split, one);
            }
        }
    }

    // One pass gives what the meter gave before it was split, pinned from that meter.
    const std::vector<double> x = test::musicLikeSignal(48000, 40.0);
    LoudnessMeasurement m;
    ASSERT_EQ(measureLoudnessInParts(x, x.size() / 2, 2, 48000, 32768.0, m, 1, 0), LoudnessStatus::measured);
    LoudnessMeasurement pinned;
    pinned.maxTruePeakLevel = -0x1.f5b0ca97c522p-1;
    pinned.momentaryMeasured = true;
    pinned.momentaryBlocks = 397;
    // For this signal, the absolute-gated and relative-gated loudness are the same double.
    pinned.absoluteGatedLoudness = -0x1.297188464c143p+4;
    pinned.integratedLoudness = -0x1.297188464c143p+4;
    pinned.maxMomentaryLoudness = -0x1.5956324b1ba08p+3;
    pinned.shortTermMeasured = true;
    pinned.shortTermBlocks = 149;
    pinned.shortTermDivisor = 12;
    pinned.loudnessRange = 0x1.11009962597p+1;
    pinned.maxShortTermLoudness = -0x1.ec95e19f82953p+3;
    expectSameBits(m, pinned);
}

TEST(R128Meter, RejectsWhatThePipelineNeverPasses) {
    // 33600 samples of 1.0.
    const std::vector<double> x(4800 * 7, 1.0);
    LoudnessMeasurement m;
    // A sentinel that each refused call must leave in place.
    m.maxTruePeakLevel = 7.0;
    // 32000 Hz is refused as a rate.
    EXPECT_EQ(measureLoudness(x, 4800, 2, 32000, 32768, m), LoudnessStatus::unsupportedRate);
    EXPECT_EQ(measureLoudness(x, 4800, 7, 48000, 32768, m), LoudnessStatus::unsupportedChannels);
    EXPECT_EQ(measureLoudness(x, 4800, 0, 48000, 32768, m), LoudnessStatus::unsupportedChannels);
    // 5601 frames of 6 channels need 33606 samples, six more than the buffer holds.
    EXPECT_EQ(measureLoudness(x, 5601, 6, 48000, 32768, m), LoudnessStatus::bufferTooSmall);
    EXPECT_EQ(m.maxTruePeakLevel, 7.0) << "a refused measurement leaves the result alone";
}

TEST(R128Loudness, SourceReportLogsAndFields) {
    auto job = std::make_unique<AudioFile>("/music/take.wav", false, false);
    job->calculateSrcR128 = true;
    // 20 s of a -23 dBFS stereo sine, 960000 frames at 48 kHz, converted to the job's sample
    // buffer type.
    job->audioIn = test::toSampleBuffer(sines(48000, 2, {{-23, 20}}));
    job->srcFrames = 960000;
    job->srcFrameRate = 48000;
    job->srcChannels = 2;
    job->srcSampleBits = 24;
    // An earlier metrics line; the R128 lines must be appended after it, not replace it.
    job->srcMetrics = {"Time = 00:20"};
    test::LogCapture capture;
    // The source stage reads audioIn and the src fields, and writes the src results, report and
    // log.
    AnalyseAudioMetricsR128(*job, kStageSource);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->warning, 0);
    EXPECT_NEAR(job->srcLoudnessValue.value(), -23.0, 0.1);
    EXPECT_NEAR(job->srcMaxTruePeakLevel.value(), -23.0, 0.05);
    EXPECT_NEAR(job->srcLoudnessRange.value(), 0.0, 0.1);
    // Report lines use three decimals, while the log lines below use the six of %f.
    const std::vector<std::string> expected = {
        "Time = 00:20",
        "---- R128 Metrics ----",
        formatText("Loudness Value = %.3f LUFS", job->srcLoudnessValue.value()),
        formatText("Loudness Range = %.3f LU", job->srcLoudnessRange.value()),
        formatText("Maximum True Peak Level = %.3f dBTP", job->srcMaxTruePeakLevel.value()),
        formatText("Maximum Momentary Loudness = %.3f LUFS", job->srcMaxMomentaryLoudness.value()),
        formatText("Maximum Short-Term Loudness = %.3f LUFS", job->srcMaxShortTermLoudness.value()),
    };
    EXPECT_EQ(job->srcMetrics, expected);
    const std::vector<std::string> logged = capture.lines();
    const std::vector<std::string> expectedLog = {
        "<Info> Analysing the source audio R128 metrics",
        formatText("<Info>  Absolute-gated loudness = %f LUFS", job->srcLoudnessValue.value()),
        formatText("<Info>  Relative-gated loudness = %f LUFS", job->srcLoudnessValue.value()),
        formatText("<Info>  Maximum momentary loudness = %f LUFS", job->srcMaxMomentaryLoudness.value()),
        formatText("<Info>  Loudness Value = %f LUFS", job->srcLoudnessValue.value()),
        formatText("<Info>  Loudness range = %f LU", job->srcLoudnessRange.value()),
        formatText("<Info>  Maximum True Peak = %f LUFS", job->srcMaxTruePeakLevel.value()),
        formatText("<Info>  Maximum momentary loudness = %f LUFS", job->srcMaxMomentaryLoudness.value()),
        formatText("<Info>  Maximum short-term loudness = %f LUFS", job->srcMaxShortTermLoudness.value()),
    };
    EXPECT_EQ(logged, expectedLog);
    EXPECT_EQ(job->rowTexts().stateTableText, "Analysing source R128 metrics...");
    EXPECT_EQ(job->rowTexts().progressTableText, "100%");
}

TEST(R128Loudness, ShortTracksWarnAndLeaveTheBlockValuesUnmeasured) {
    // The fields hold values of an earlier conversion; none of them may pass for this audio's.
    auto job = destinationJob(sines(48000, 2, {{-6, 0.3}}), 48000, 2);
    job->dstLoudnessValue = 1.5;
    job->dstLoudnessRange = 2.5;
    job->dstMaxMomentaryLoudness = 3.5;
    job->dstMaxShortTermLoudness = 4.5;
    job->adjustDstR128 = true;
    job->adjustDstR128Level = -23.0;
    // Kept to check afterwards that no gain was applied.
    const SampleBuffer before = job->audioBuf_2;
    test::LogCapture capture;
    AnalyseAudioMetricsR128(*job, kStageDestination);
    EXPECT_EQ(job->error, 0);
    EXPECT_EQ(job->warning, kWarningTooShortForR128);
    EXPECT_TRUE(capture.contains(
        "<WARNING> Momenary loudness calculations are not possible if track is less than 0.400000 seconds"));
    EXPECT_TRUE(capture.contains("<WARNING> Short-term loudness calculations are not possible if track is "
                                 "less than 3.000000 seconds"));
    // The stale values are emptied, not kept; only the true peak, which needs no block, is filled.
    EXPECT_FALSE(job->dstLoudnessValue);
    EXPECT_FALSE(job->dstLoudnessRange);
    EXPECT_FALSE(job->dstMaxMomentaryLoudness);
    EXPECT_FALSE(job->dstMaxShortTermLoudness);
    EXPECT_NEAR(job->dstMaxTruePeakLevel.value(), -6.0, 0.05);
    // Unmeasured values print as "--".
    const std::vector<std::string> expected = {
        "---- R128 Metrics ----",
        "Loudness Value = -- LUFS",
        "Loudness Range = -- LU",
        formatText("Maximum True Peak Level = %.3f dBTP", *job->dstMaxTruePeakLevel),
        "Maximum Momentary Loudness = -- LUFS",
        "Maximum Short-Term Loudness = -- LUFS",
    };
    EXPECT_EQ(job->dstMetrics, expected);
    EXPECT_TRUE(capture.contains("<Info>  Loudness Value = -- LUFS"));
    EXPECT_EQ(job->audioBuf_2, before) << "no gain from a loudness this call did not measure";
    EXPECT_TRUE(
        capture.contains("<WARNING>  Loudness is not adjusted: the audio has no measurable loudness"));
}

TEST(R128Loudness, NormalisationScalesTheAudioAndReportsTheAdjustedValues) {
    // Calibrate a sine to measure -17.5 LUFS; loudness follows gain exactly.
    std::vector<double> x = sines(48000, 2, {{-20, 8}});
    const double measured = measure(x, 48000, 2).integratedLoudness;
    // The gain that moves the measured loudness to -17.5: a measured -20.0 would give 10^(2.5/20)
    // ≈ 1.334.
    const double calibration = std::pow(10.0, (-17.5 - measured) / 20);
    for (double& v : x) {
        v *= calibration;
    }
    auto job = destinationJob(x, 48000, 2);
    job->adjustDstR128 = true;
    job->adjustDstR128Level = -23.0;
    // An earlier line; with the header, the adjust line and five metric lines, the report must
    // reach 8 entries.
    job->dstMetrics = {"Dither = Off"};
    test::LogCapture capture;
    AnalyseAudioMetricsR128(*job, kStageDestination);
    EXPECT_EQ(job->warning, kWarningLoudnessAdjusted);
    ASSERT_EQ(job->dstMetrics.size(), 8u);
    EXPECT_EQ(job->dstMetrics[1], "---- R128 Metrics ----");
    EXPECT_EQ(job->dstMetrics[2], "Adjust loudness from -17.500 to -23.000 LUFS (-5.500 LU)");
    EXPECT_EQ(job->dstMetrics[3], "Loudness Value = -23.000 LUFS");
    EXPECT_TRUE(capture.contains("<Info>  Adjust loudness from -17.500 to -23.000 LUFS (-5.500 LU)"));
    EXPECT_TRUE(capture.contains("<Info>  Loudness Value = -23.000000 LUFS"));
    // The expected change is -23 - (-17.5) = -5.5 LU, a factor of about 0.531.
    const double gain = std::pow(10.0, -5.5 / 20);
    for (std::size_t i = 0; i < x.size(); i += 997) {
        // Every 997th sample must be within a millionth of full scale, about 8.4 in 24-bit units.
        ASSERT_NEAR(job->audioBuf_2[i], x[i] * gain, 1e-6 * k24BitFullScale);
    }
    // The adjusted values are what the scaled audio measures.
    const LoudnessMeasurement after = measure(job->audioBuf_2, 48000, 2);
    EXPECT_NEAR(job->dstLoudnessValue.value(), after.integratedLoudness, 1e-6);
    EXPECT_NEAR(job->dstMaxTruePeakLevel.value(), after.maxTruePeakLevel, 1e-6);
    EXPECT_NEAR(job->dstMaxMomentaryLoudness.value(), after.maxMomentaryLoudness, 1e-6);
    EXPECT_NEAR(job->dstMaxShortTermLoudness.value(), after.maxShortTermLoudness, 1e-6);
    EXPECT_EQ(job->dstMetrics[4], formatText("Loudness Range = %.3f LU", after.loudnessRange));
}

TEST(R128Loudness, AdjustmentMovesOnlyTheValuesMeasuredNow) {
    // Two seconds have momentary blocks but no short-term block: the short-term values stay unmeasured
    // instead of showing, or shifting, an earlier conversion's.
    auto job = destinationJob(sines(48000, 2, {{-20, 2}}), 48000, 2);
    job->dstLoudnessRange = 2.5;
    job->dstMaxShortTermLoudness = 4.5;
    job->adjustDstR128 = true;
    job->adjustDstR128Level = -23.0;
    AnalyseAudioMetricsR128(*job, kStageDestination);
    // Both warning bits are set together.
    EXPECT_EQ(job->warning, kWarningTooShortForR128 | kWarningLoudnessAdjusted);
    EXPECT_NEAR(job->dstLoudnessValue.value(), -23.0, 1e-9);
    EXPECT_FALSE(job->dstLoudnessRange);
    EXPECT_FALSE(job->dstMaxShortTermLoudness);
}

TEST(R128Loudness, SilenceHasNoLoudnessAndIsNeverAdjusted) {
    // 5 s of stereo zeros: long enough for both block kinds.
    auto job = destinationJob(std::vector<double>(2 * 48000 * 5, 0.0), 48000, 2);
    job->adjustDstR128 = true;
    job->adjustDstR128Level = -23.0;
    test::LogCapture capture;
    AnalyseAudioMetricsR128(*job, kStageDestination);
    EXPECT_EQ(job->error, 0);
    // The warning flags stay 0 here, even though the log reports the requested adjustment as
    // refused.
    EXPECT_EQ(job->warning, 0);
    EXPECT_FALSE(job->dstLoudnessValue) << "no block passes the gates";
    EXPECT_FALSE(job->dstLoudnessRange);
    // Blocks exist, so the maxima are set, here to -100, while the gated loudness and range stay
    // empty.
    EXPECT_EQ(job->dstMaxMomentaryLoudness, -100.0);
    EXPECT_EQ(job->dstMaxShortTermLoudness, -100.0);
    EXPECT_EQ(job->dstMaxTruePeakLevel, kMinusInfinity) << "measured: no peak at all";
    const std::vector<std::string> expected = {
        "---- R128 Metrics ----",
        "Loudness Value = -- LUFS",
        "Loudness Range = -- LU",
        "Maximum True Peak Level = -inf dBTP",
        "Maximum Momentary Loudness = -100.000 LUFS",
        "Maximum Short-Term Loudness = -100.000 LUFS",
    };
    EXPECT_EQ(job->dstMetrics, expected);
    EXPECT_TRUE(
        capture.contains("<WARNING>  Loudness is not adjusted: the audio has no measurable loudness"));
    EXPECT_TRUE(
        std::all_of(job->audioBuf_2.begin(), job->audioBuf_2.end(), [](double v) { return v == 0.0; }));
}

TEST(R128Loudness, RunsOnlyForItsStagesAndSettings) {
    // One second: momentary blocks only.
    auto job = destinationJob(sines(48000, 2, {{-20, 1}}), 48000, 2);
    job->audioIn = job->audioBuf_2;
    job->srcFrames = job->dstFrames;
    job->srcFrameRate = 48000;
    job->srcChannels = 2;
    job->srcSampleBits = 24;
    job->calculateDstR128 = false;
    // Stale values from an earlier run that the calls below must clear.
    job->srcMaxTruePeakLevel = job->dstMaxTruePeakLevel = 1.0;
    // Stages 1 to 4 run with destination calculation off and the source flag left as the
    // constructor set it.
    for (const unsigned stage : {1u, 2u, 3u, 4u}) {
        AnalyseAudioMetricsR128(*job, stage);
    }
    EXPECT_FALSE(job->srcMaxTruePeakLevel || job->dstMaxTruePeakLevel) << "an earlier run's values are gone";
    job->calculateSrcR128 = true;
    job->calculateDstR128 = true;
    // kStageMid with both flags on must append no metrics for any stage and fill no peak.
    AnalyseAudioMetricsR128(*job, kStageMid);
    EXPECT_TRUE(job->srcMetrics.empty() && job->midMetrics.empty() && job->dstMetrics.empty());
    EXPECT_FALSE(job->srcMaxTruePeakLevel || job->dstMaxTruePeakLevel);
}

TEST(R128Loudness, InternalFaultsSetTheUnknownErrorAndAppendNothing) {
    struct Case {
        double rate;
        unsigned channels;
        std::size_t samples;
        const char* log;
    };
    // Each case breaks one input: a rate with no upsample factor, seven channels over exactly 4800
    // frames, or a stereo buffer one sample short of 4800 frames.
    const Case cases[] = {
        {32000, 2, 9600, "<ERROR> Upsample factor not defined in AnalyseAudioMetricsR128"},
        {48000, 7, 9600 * 7 / 2, "<ERROR> Unexpected number of channels 7 in AnalyseAudioMetricsR128"},
        {48000, 2, 9599, "<ERROR> Sample buffer is shorter than its frames in AnalyseAudioMetricsR128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        auto job = destinationJob(std::vector<double>(c.samples, 1.0), c.rate, c.channels);
        // Overrides the frame count that destinationJob derived, so the short buffer is measured
        // against 4800 frames.
        job->dstFrames = 4800;
        test::LogCapture capture;
        AnalyseAudioMetricsR128(*job, kStageDestination);
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(capture.contains(c.log));
        // After an error, nothing is appended to the destination report.
        EXPECT_TRUE(job->dstMetrics.empty());
    }
}

} // namespace
} // namespace aurelith
