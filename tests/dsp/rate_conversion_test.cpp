/*
 * Checks the three resampler kernels against their stated centre taps, gains and
 * frequency-response points. It then compares HalfRateDecimator and TwoTimesInterpolator with
 * convolutions written straight from their formulas, both in one call and in pieces. The remaining
 * tests run DualUpSample, QuadDownSample and QuadUpSample on AudioFile jobs and check samples,
 * delay, frame counts, rates, log lines and row texts. QuadDownSample halves a 192 kHz job in
 * place in audioIn, and the audio then moves into audioBuf_2 so QuadUpSample can double it back. A
 * refused plan must set kErrorUnknown, log one line and leave every checked field unchanged.
 */
#include "dsp/rate_conversion.h"
#include "dsp/resampler_kernels.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace aurelith {
namespace {

// |H(f)| of a kernel in dB, f in cycles per sample.
double responseDb(std::span<const double> h, double f) {
    // Evaluates the kernel's discrete-time Fourier transform at f. At f = 0 every phase is zero,
    // so the result is 20·log10 of the tap sum, which is 0 dB for taps summing to 1.
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(n);
        re += h[n] * std::cos(phase);
        im -= h[n] * std::sin(phase);
    }
    return 20.0 * std::log10(std::hypot(re, im));
}

// The extreme response over [from, to] on a grid far finer than the kernel's lobes.
double extremeDb(std::span<const double> h, double from, double to, bool highest) {
    // The start value lies beyond anything the scan can reach, so the first grid point replaces
    // it. A 2e-5 step puts 25000 points between 0 and the Nyquist frequency 0.5.
    double extreme = highest ? -400.0 : 400.0;
    for (double f = from; f <= to; f += 2e-5) {
        const double db = responseDb(h, f);
        extreme = highest ? std::max(extreme, db) : std::min(extreme, db);
    }
    return extreme;
}

// A stopband limit: from the frequency from, in cycles per sample, up to 0.5, the response must
// stay at or below maxDb.
struct StopBound {
    double from;
    double maxDb;
};

// One kernel's expectations. centreTaps are the seven middle taps to four decimals, the response
// should read -0.1 dB at passEdge and -3 dB at halfPowerEdge, and interpolator turns on the
// per-phase DC check.
struct KernelCase {
    const char* name;
    std::span<const double> h;
    std::array<double, 7> centreTaps;
    double passEdge;
    double halfPowerEdge;
    std::vector<StopBound> stopbands;
    bool interpolator;
};

TEST(ResamplerKernels, MeetTheirCentreTapsGainsAndResponsePoints) {
    const KernelCase cases[] = {
        {"QuadDownSample",
         kQuadDownSampleKernel,
         {-0.0402, 0.1114, 0.2938, 0.3756, 0.2938, 0.1114, -0.0402},
         0.168,
         0.1825,
         {{0.239, -60.0}, {0.25, -65.0}},
         false},
        {"QuadUpSample",
         kQuadUpSampleKernel,
         {-0.0992, -0.0318, 0.3159, 0.5322, 0.3159, -0.0318, -0.0992},
         0.244,
         0.2605,
         {{0.3175, -60.0}, {0.4, -78.0}},
         true},
        {"DualUpSample",
         kDualUpSampleKernel,
         {-0.0684, 0.0856, 0.3049, 0.4090, 0.3049, 0.0856, -0.0684},
         0.187,
         0.199,
         {{0.225, -60.0}, {0.25, -84.0}},
         true},
    };
    for (const KernelCase& k : cases) {
        SCOPED_TRACE(k.name);
        const std::size_t size = k.h.size();
        // An odd, mirror-symmetric kernel has a single centre tap and linear phase. Its delay is
        // (size - 1) / 2 samples.
        ASSERT_EQ(size % 2, 1u);
        for (std::size_t n = 0; n < size; ++n) {
            ASSERT_EQ(k.h[n], k.h[size - 1 - n]) << "tap " << n;
        }
        // For an odd size, size / 2 is the middle index, and the seven compared taps run from
        // centre - 3 to centre + 3.
        const std::size_t centre = size / 2;
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_NEAR(k.h[centre - 3 + i], k.centreTaps[i], 5e-5) << "tap " << centre - 3 + i;
        }

        // Even and odd taps are summed separately. An interpolator's output phase p uses only taps
        // of parity p, doubled, so each parity must sum to 0.5 for DC to come out at 2 × 0.5 = 1
        // on both phases.
        double phaseSums[2] = {0.0, 0.0};
        for (std::size_t n = 0; n < size; ++n) {
            phaseSums[n % 2] += k.h[n];
        }
        EXPECT_NEAR(phaseSums[0] + phaseSums[1], 1.0, 1e-12);
        if (k.interpolator) {
            EXPECT_NEAR(phaseSums[0], 0.5, 1e-12) << "DC must come out flat on both output phases";
            EXPECT_NEAR(phaseSums[1], 0.5, 1e-12);
        }

        // The pass edge sits at -0.1 dB and the half-power edge at -3 dB, each within 0.05 dB.
        EXPECT_NEAR(responseDb(k.h, k.passEdge), -0.1, 0.05);
        EXPECT_NEAR(responseDb(k.h, k.halfPowerEdge), -3.0, 0.05);
        // The stated points must be the first crossings: nothing earlier dips below them.
        EXPECT_GE(extremeDb(k.h, 0.0, k.passEdge, false), -0.15);
        EXPECT_GE(extremeDb(k.h, 0.0, k.halfPowerEdge, false), -3.05);
        // Each stopband is scanned from its start to Nyquist for its highest value, so a sidelobe
        // anywhere in that range fails the bound.
        for (const StopBound& stop : k.stopbands) {
            EXPECT_LE(extremeDb(k.h, stop.from, 0.5, true), stop.maxDb) << "from " << stop.from << " fs";
        }
    }
}

// The decimator written straight from its formula: y[i] = sum over k <= min(2i, L - 1) of h[k] x[2i - k].
std::vector<double> referenceDecimate(std::span<const double> h, const std::vector<double>& x,
                                      std::size_t ch) {
    const std::size_t frames = x.size() / ch;
    // Output count is frames / 2 rounded down, so an odd final frame gives no output: 4099 frames
    // give 2049.
    std::vector<double> y(frames / 2 * ch);
    for (std::size_t i = 0; i < frames / 2; ++i) {
        for (std::size_t c = 0; c < ch; ++c) {
            double sum = 0.0;
            // The limit min(2i, L - 1) treats samples before the start as zero and keeps 2i - k
            // from going negative. For i = 1, only taps 0 to 2 take part.
            for (std::size_t k = 0; k <= std::min(2 * i, h.size() - 1); ++k) {
                sum += h[k] * x[(2 * i - k) * ch + c];
            }
            y[i * ch + c] = sum;
        }
    }
    return y;
}

// The interpolator written straight from its formula: out[2i + p] = sum over j <= i of 2h[2j + p] x[i - j].
std::vector<double> referenceInterpolate(std::span<const double> h, const std::vector<double>& x,
                                         std::size_t ch) {
    const std::size_t frames = x.size() / ch;
    // Each input frame yields two output frames, at phases p = 0 and p = 1.
    std::vector<double> y(2 * frames * ch);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t p = 0; p < 2; ++p) {
            for (std::size_t c = 0; c < ch; ++c) {
                double sum = 0.0;
                // j stops at i because earlier input counts as zero, and stops at the kernel's end
                // for phase p. The factor 2 restores the gain lost to the zeros inserted when the
                // rate doubles.
                for (std::size_t j = 0; j <= i && 2 * j + p < h.size(); ++j) {
                    sum += 2.0 * h[2 * j + p] * x[(i - j) * ch + c];
                }
                y[(2 * i + p) * ch + c] = sum;
            }
        }
    }
    return y;
}

// Runs a processor over x in pieces of the given frame counts (the rest in one last piece).
template <class Processor>
std::vector<double> runInPieces(Processor& processor, const std::vector<double>& x, std::size_t ch,
                                std::size_t outPerIn, std::size_t inPerOut, std::vector<std::size_t> pieces) {
    const std::size_t frames = x.size() / ch;
    // The output is prefilled with -1, so a slot that no call wrote shows up as a mismatch instead
    // of a plausible sample.
    std::vector<double> y(frames * outPerIn / inPerOut * ch, -1.0);
    std::size_t done = 0;
    // The appended piece makes the loop finish the remainder, and min clamps each piece to what is
    // left. Once the input runs out, any further pieces become zero-length calls: 5 frames with
    // pieces {2, 36, ...} run as 2, 3 and then 0 frames.
    pieces.push_back(frames);
    for (std::size_t piece : pieces) {
        const std::size_t n = std::min(piece, frames - done);
        processor.process(std::span(x).subspan(done * ch, n * ch),
                          std::span(y).subspan(done * outPerIn / inPerOut * ch));
        done += n;
    }
    return y;
}

void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // ASSERT stops at the first mismatch, so a broken processor reports one sample rather than
        // thousands.
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
    }
}

TEST(RateProcessors, MatchTheirFormulasWholeAndInPiecesAcrossResets) {
    struct Case {
        const char* name;
        std::span<const double> h;
        bool decimator;
        std::size_t channels;
        std::size_t frames;
    };
    const Case cases[] = {
        {"decimator, stereo, several blocks and an odd frame", kQuadDownSampleKernel, true, 2, 4099},
        {"decimator, mono, shorter than the kernel", kQuadDownSampleKernel, true, 1, 5},
        {"hi-res interpolator, stereo, several blocks", kDualUpSampleKernel, false, 2, 4099},
        {"interpolator back to 192 kHz, six channels", kQuadUpSampleKernel, false, 6, 2051},
        {"interpolator back to 192 kHz, mono, three frames", kQuadUpSampleKernel, false, 1, 3},
    };
    // A fixed seed gives every run the same input.
    std::mt19937 random(20240611);
    // Samples span the signed 24-bit range, -2^23 to 2^23 - 1.
    std::uniform_real_distribution<double> sample(-8388608.0, 8388607.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x(c.frames * c.channels);
        for (double& v : x) {
            v = sample(random);
        }
        // The tolerance is 1e-12 of full scale, about 8.4e-6.
        const double tolerance = 1e-12 * 8388608.0;
        if (c.decimator) {
            const std::vector<double> expected = referenceDecimate(c.h, x, c.channels);
            HalfRateDecimator decimator(c.h, c.channels);
            expectClose(runInPieces(decimator, x, c.channels, 1, 2, {}), expected, tolerance);
            // Reset clears the history left by the first run, so the second run must reproduce the
            // same expected output from a fresh start.
            decimator.reset();
            // Pieces are whole pairs of frames, as the decimator requires of every call but the last.
            expectClose(runInPieces(decimator, x, c.channels, 1, 2, {2, 36, 1024, 2050}), expected,
                        tolerance);
        } else {
            const std::vector<double> expected = referenceInterpolate(c.h, x, c.channels);
            TwoTimesInterpolator interpolator(c.h, c.channels);
            expectClose(runInPieces(interpolator, x, c.channels, 2, 1, {}), expected, tolerance);
            interpolator.reset();
            // Any piece size works here, since each input frame maps to two output frames. For
            // 4099 frames the pieces take 3110 and leave 989 for the last call, while the
            // three-frame case runs 1, 2 and then empty calls.
            expectClose(runInPieces(interpolator, x, c.channels, 2, 1, {1, 37, 1023, 2049}), expected,
                        tolerance);
        }
    }
}

class RateConversion : public ::testing::Test {
protected:
    // Attaching the recording host lets a test check host.refreshes.
    RateConversion() { job.host = &host; }

    test::RecordingHost host;
    test::LogCapture capture;
    AudioFile job{"/music/take.wav", false, false};
};

TEST_F(RateConversion, DualUpSampleDoublesWithTheKernelDelayAndFlatDC) {
    job.srcChannels = 2;
    job.upsampleType = 2;
    job.srcFrames = 400;
    job.dstFrames = 800;
    job.srcFrameRate = 44100.0;
    job.dstFrameRate = 88200.0;
    // Both channels start at 1000. The loop then turns the left channel into a unit impulse at
    // frame 0, while the right channel stays at a constant 1000.
    job.audioIn.assign(800, 1000.0);
    for (std::size_t i = 0; i < 400; ++i) {
        job.audioIn[2 * i] = i == 0 ? 1.0 : 0.0;
    }
    // 800 output frames × 2 channels.
    job.audioBuf_0.assign(1600, 0.0);

    DualUpSample(job);

    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.srcFrames, 400u);
    EXPECT_EQ(job.dstFrames, 800u);
    std::vector<double> left(800);
    for (std::size_t n = 0; n < 800; ++n) {
        left[n] = job.audioBuf_0[2 * n];
        // An impulse at frame 0 makes out[n] = 2h[n], so left frame n is twice kernel tap n and
        // zero past the kernel's end.
        EXPECT_NEAR(left[n], n < kDualUpSampleKernel.size() ? 2.0 * kDualUpSampleKernel[n] : 0.0, 1e-15)
            << "frame " << n;
    }
    // The peak falls on the kernel's centre tap, which is the interpolator's delay in output
    // frames. Its height is twice the 0.4090 centre tap.
    EXPECT_EQ(std::max_element(left.begin(), left.end()) - left.begin(), 126);
    EXPECT_NEAR(left[126], 2.0 * 0.4090, 1e-12);
    // Past the kernel length the right channel's zero history has flushed out, so 1000 passes at
    // gain 2 × 0.5 = 1 on both phases.
    for (std::size_t n = kDualUpSampleKernel.size(); n < 800; ++n) {
        ASSERT_NEAR(job.audioBuf_0[2 * n + 1], 1000.0, 1e-9) << "frame " << n;
    }

    EXPECT_TRUE(capture.contains("<Info>  Hi-Res upconversion to 88200.0 Hz"));
    const RowTexts texts = job.rowTexts();
    EXPECT_EQ(texts.stateTableText, "Hi-Res upconversion...");
    EXPECT_EQ(texts.frameRateTableText, "44100 > 88200");
    EXPECT_EQ(texts.progressTableText, "100%");
    EXPECT_GT(host.refreshes, 0);
}

// Long enough to be split between the processors: every part's lead-in must give it the history one pass
// would have, so the result is the same to the bit.
TEST_F(RateConversion, DualUpSampleInPartsEqualsOnePassBitForBit) {
    constexpr std::uint32_t kFrames = 300007;
    job.srcChannels = 2;
    job.upsampleType = 2;
    job.srcFrames = kFrames;
    job.dstFrames = 2 * kFrames;
    job.srcFrameRate = 44100.0;
    job.dstFrameRate = 88200.0;
    job.audioIn.resize(2 * kFrames);
    // The input comes from a fixed linear congruential sequence, read as signed and divided by
    // 65536, so samples span about ±32768.
    std::uint32_t state = 12345;
    for (double& sample : job.audioIn) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<double>(static_cast<std::int32_t>(state)) / 65536.0;
    }
    job.audioBuf_0.assign(4 * kFrames, 0.0);
    SampleBuffer expected(4 * kFrames);
    // The expected output comes from one process call over the whole input, and the check below
    // demands exact equality rather than a tolerance.
    TwoTimesInterpolator(kDualUpSampleKernel, 2).process(job.audioIn, expected);

    DualUpSample(job);

    EXPECT_EQ(job.error, 0);
    EXPECT_TRUE(job.audioBuf_0 == expected);
    EXPECT_EQ(job.rowTexts().progressTableText, "100%");
}

TEST_F(RateConversion, DualUpSampleCopiesUnlessUpsampling) {
    // With these types the job keeps equal frame counts, and audioBuf_0 must receive audioIn
    // unchanged.
    for (const std::int32_t type : {1, 4, 8}) {
        SCOPED_TRACE(type);
        job.srcChannels = 2;
        job.upsampleType = type;
        job.srcFrames = job.dstFrames = 3;
        job.audioIn = {1, 2, 3, 4, 5, 6};
        job.audioBuf_0.assign(6, 0.0);
        DualUpSample(job);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(job.audioBuf_0, job.audioIn);
    }
    // None of these runs may log a Hi-Res line.
    EXPECT_EQ(capture.countStartingWith("<Info>  Hi-Res"), 0u);
}

TEST_F(RateConversion, A192kHzFileHalvedThenDoubledKeepsItsRateFramesAndSignal) {
    constexpr std::uint32_t kFrames = 4096;
    // Both channel counts are set because the halving plan uses srcChannels and the restoring plan
    // uses dstChannels_2, as the fault cases' plans show.
    job.srcChannels = job.dstChannels_2 = 2;
    job.upsampleType = 4;
    job.srcFrames = job.dstFrames = kFrames;
    job.srcFrameRate = job.dstFrameRate = 192000.0;
    // 1 kHz left and 9 kHz right, well inside both kernels' passbands.
    const auto source = [](std::int64_t frame, std::size_t c) {
        const double hz = c == 0 ? 1000.0 : 9000.0;
        return frame < 0
                   ? 0.0
                   : 4e6 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / 192000.0);
    };
    job.audioIn.resize(2 * kFrames);
    for (std::size_t i = 0; i < 2 * kFrames; ++i) {
        job.audioIn[i] = source(static_cast<std::int64_t>(i / 2), i % 2);
    }

    // Frame counts and both rates halve in place. audioIn keeps its 2 × 4096 samples, with the
    // halved audio first and zeros after it.
    QuadDownSample(job);
    ASSERT_EQ(job.error, 0);
    EXPECT_EQ(job.srcFrames, kFrames / 2);
    EXPECT_EQ(job.dstFrames, kFrames / 2);
    EXPECT_EQ(job.srcFrameRate, 96000.0);
    EXPECT_EQ(job.dstFrameRate, 96000.0);
    ASSERT_EQ(job.audioIn.size(), 2u * kFrames);
    EXPECT_TRUE(
        std::all_of(job.audioIn.begin() + kFrames, job.audioIn.end(), [](double v) { return v == 0.0; }));
    EXPECT_TRUE(capture.contains("<Info>  High sample rate processing (1/2)"));
    EXPECT_EQ(job.rowTexts().stateTableText, "High sample rate processing...");
    EXPECT_EQ(job.rowTexts().progressTableText, "100%");

    // The pipeline hands the processed audio over in a buffer with room for the doubled frames.
    job.audioBuf_2.assign(4u * job.dstFrames, 0.0);
    // Only the 2 × 2048 halved samples are copied, and the rest of the buffer stays zero as room
    // for the doubled output.
    std::copy_n(job.audioIn.begin(), 2u * job.dstFrames, job.audioBuf_2.begin());
    QuadUpSample(job);
    ASSERT_EQ(job.error, 0);
    EXPECT_EQ(job.srcFrames, kFrames);
    EXPECT_EQ(job.dstFrames, kFrames);
    EXPECT_EQ(job.srcFrameRate, 192000.0);
    EXPECT_EQ(job.dstFrameRate, 192000.0);
    EXPECT_TRUE(capture.contains("<Info>  Hi-Res processing (2/2)"));
    EXPECT_EQ(job.rowTexts().stateTableText, "Hi-Res processing...");
    EXPECT_EQ(job.rowTexts().progressTableText, "100%");

    // Neither stage compensates its delay: 59 input frames down, 59 output frames up.
    constexpr std::int64_t kDelay = 118;
    // Starting at frame 400 skips the frames where the kernels still hold the zero history. The
    // tolerance is 0.3% of the 4e6 amplitude, which is 12000.
    for (std::size_t frame = 400; frame < kFrames; ++frame) {
        for (std::size_t c = 0; c < 2; ++c) {
            ASSERT_NEAR(job.audioBuf_2[2 * frame + c], source(static_cast<std::int64_t>(frame) - kDelay, c),
                        4e6 * 3e-3)
                << "frame " << frame << " channel " << c;
        }
    }
}

TEST(RateConversionHalving, OneFrameAt192kHzHalvesToNoneForBothHalvingPlans) {
    // Plan 4 halves a 192 kHz source, plan 8 a half-speed capture of 96 kHz played as 192 kHz.
    for (const std::int32_t type : {4, 8}) {
        SCOPED_TRACE(type);
        test::LogCapture capture;
        AudioFile job("/music/take.wav", false, false);
        job.srcChannels = 2;
        job.upsampleType = type;
        // One frame halves to 1 / 2 = 0 frames. The rates still halve, and the two samples are
        // zeroed in place rather than removed.
        job.srcFrames = job.dstFrames = 1;
        job.srcFrameRate = job.dstFrameRate = 192000.0;
        job.audioIn = {100.0, -100.0};
        QuadDownSample(job);
        EXPECT_EQ(job.error, 0);
        EXPECT_EQ(job.srcFrames, 0u);
        EXPECT_EQ(job.dstFrames, 0u);
        EXPECT_EQ(job.srcFrameRate, 96000.0);
        EXPECT_EQ(job.dstFrameRate, 96000.0);
        EXPECT_EQ(job.audioIn, (SampleBuffer{0.0, 0.0}));
    }
}

TEST_F(RateConversion, StagesOutsideTheirRatePlanLeaveTheJobAlone) {
    job.srcChannels = job.dstChannels_2 = 2;
    job.srcFrames = job.dstFrames = 4;
    job.srcFrameRate = job.dstFrameRate = 96000.0;
    job.audioIn.assign(8, 7.0);
    job.audioBuf_2.assign(16, 7.0);
    // QuadDownSample must leave types 1 and 2 alone, and QuadUpSample types 1, 2 and 8. Fields,
    // buffers and the log must stay as they were.
    for (const std::int32_t type : {1, 2}) {
        job.upsampleType = type;
        QuadDownSample(job);
    }
    for (const std::int32_t type : {1, 2, 8}) {
        job.upsampleType = type;
        QuadUpSample(job);
    }
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.srcFrames, 4u);
    EXPECT_EQ(job.dstFrames, 4u);
    EXPECT_EQ(job.srcFrameRate, 96000.0);
    EXPECT_EQ(job.dstFrameRate, 96000.0);
    EXPECT_EQ(job.audioIn, SampleBuffer(8, 7.0));
    EXPECT_EQ(job.audioBuf_2, SampleBuffer(16, 7.0));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(RateConversionFaults, ImpossiblePlansFailTheJobAndChangeNothing) {
    // setup is a std::function because its lambdas capture the shared plan builders by reference.
    struct Case {
        const char* line;
        std::function<void(AudioFile&)> setup;
        void (*operation)(AudioFile&);
    };
    // Each case starts from a valid plan for its operation and breaks one thing.
    const auto halving = [](AudioFile& job) {
        job.upsampleType = 4;
        job.srcChannels = 2;
        job.srcFrames = job.dstFrames = 8;
        job.srcFrameRate = job.dstFrameRate = 192000.0;
        // 8 frames × 2 channels = 16 samples at 192 kHz.
        job.audioIn.assign(16, 1.0);
    };
    const auto restoring = [](AudioFile& job) {
        job.upsampleType = 4;
        job.dstChannels_2 = 2;
        job.srcFrames = job.dstFrames = 8;
        job.srcFrameRate = job.dstFrameRate = 96000.0;
        // The restoring plan needs room for the doubled frames, 4 × 8 = 32 samples.
        job.audioBuf_2.assign(32, 1.0);
    };
    const auto doubling = [](AudioFile& job) {
        job.upsampleType = 2;
        job.srcChannels = 2;
        job.srcFrames = 8;
        job.dstFrames = 16;
        job.srcFrameRate = 44100.0;
        job.dstFrameRate = 88200.0;
        job.audioIn.assign(16, 1.0);
        // 16 output frames × 2 channels = 32 samples.
        job.audioBuf_0.assign(32, 1.0);
    };
    const Case cases[] = {
        {"<ERROR> Unexpected frame rate in QuadDownSample",
         [&](AudioFile& job) {
             halving(job);
             job.srcFrameRate = 96000.0;
         },
         QuadDownSample},
        {"<ERROR> Unexpected buffer size in QuadDownSample",
         [&](AudioFile& job) {
             halving(job);
             // One sample short of the 16 the plan needs.
             job.audioIn.resize(15);
         },
         QuadDownSample},
        {"<ERROR> Unexpected frame rate in QuadUpSample",
         [&](AudioFile& job) {
             restoring(job);
             job.dstFrameRate = 192000.0;
         },
         QuadUpSample},
        {"<ERROR> Unexpected buffer size in QuadUpSample",
         [&](AudioFile& job) {
             restoring(job);
             // Half of the 32 samples the plan needs.
             job.audioBuf_2.resize(16);
         },
         QuadUpSample},
        {"<ERROR> The number of channels must be 2 in DualUpSample",
         [&](AudioFile& job) {
             doubling(job);
             job.srcChannels = 1;
         },
         DualUpSample},
        {"<ERROR> Source and destination frames match in DualUpSample",
         [&](AudioFile& job) {
             doubling(job);
             // Type 2 with equal frame counts is refused as matching frames.
             job.dstFrames = 8;
         },
         DualUpSample},
        {"<ERROR> Source and destination frames do not match in DualUpSample",
         [&](AudioFile& job) {
             doubling(job);
             // Type 1 with 8 source and 16 destination frames is refused as mismatched.
             job.upsampleType = 1;
         },
         DualUpSample},
        {"<ERROR> Unexpected buffer size in DualUpSample",
         [&](AudioFile& job) {
             doubling(job);
             job.audioBuf_0.resize(16);
         },
         DualUpSample},
        {"<ERROR> Unexpected buffer size in DualUpSample",
         [&](AudioFile& job) {
             doubling(job);
             // With dstFrames at 12, the 32-sample audioBuf_0 no longer equals 2 × 12, so this too
             // is a buffer size error.
             job.dstFrames = 12;
         },
         DualUpSample},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::LogCapture capture;
        AudioFile job("/music/take.wav", false, false);
        c.setup(job);
        // Every field a stage might change is saved first, so the checks below can show that a
        // refused plan changes nothing.
        const std::uint32_t srcFrames = job.srcFrames;
        const std::uint32_t dstFrames = job.dstFrames;
        const double srcRate = job.srcFrameRate;
        const double dstRate = job.dstFrameRate;
        const SampleBuffer audioIn = job.audioIn;
        const SampleBuffer audioBuf_0 = job.audioBuf_0;
        const SampleBuffer audioBuf_2 = job.audioBuf_2;

        c.operation(job);

        EXPECT_EQ(job.error, kErrorUnknown);
        // Exactly one log line, the error itself, with no Info line before it.
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(job.srcFrames, srcFrames);
        EXPECT_EQ(job.dstFrames, dstFrames);
        EXPECT_EQ(job.srcFrameRate, srcRate);
        EXPECT_EQ(job.dstFrameRate, dstRate);
        EXPECT_EQ(job.audioIn, audioIn);
        EXPECT_EQ(job.audioBuf_0, audioBuf_0);
        EXPECT_EQ(job.audioBuf_2, audioBuf_2);
        // "--" shows the refused stage did not set its state text.
        EXPECT_EQ(job.rowTexts().stateTableText, "--");
    }
}

} // namespace
} // namespace aurelith
