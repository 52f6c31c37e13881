/*
 * Checks the filter primitives against plain per-channel reference versions and against exact
 * values traced by hand. It then runs all ten wrapper functions through one shared table to test
 * empty calls, progress counting and argument rejection. referenceBiquad and referenceFir rebuild
 * each output from explicit history, so the kernels' interleaved arithmetic can be compared within
 * a tolerance. The wrappers take an AudioFile job and report failures through job.error and the
 * log. They count progress from a start value the caller gives, in steps the caller gives, and the
 * failure tests require that a rejected call leaves both buffers untouched.
 */
#include "dsp/filter_primitives.h"
#include "job/audio_file.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace aurelith {
namespace {

// A fixed seed makes every case reproducible. The values stay inside ±30000, within the 16-bit
// integer range.
std::vector<double> randomSignal(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-30000.0, 30000.0);
    std::vector<double> v(n);
    for (double& x : v) {
        x = uniform(generator);
    }
    return v;
}

// The biquad written as plainly as possible: one channel at a time, history in arrays.
std::vector<double> referenceBiquad(const std::vector<double>& in, std::size_t frames, std::size_t channels,
                                    const BiquadCoefficients& k, bool reverse) {
    // Sized like the input, so any samples past frames * channels stay zero.
    std::vector<double> out(in.size());
    for (std::size_t c = 0; c < channels; ++c) {
        std::vector<double> x(frames);
        for (std::size_t n = 0; n < frames; ++n) {
            // With reverse, x holds the channel read backwards, so the recurrence runs from the
            // last frame to the first. The loop at the end writes the results back through the
            // same mapping.
            x[n] = in[(reverse ? frames - 1 - n : n) * channels + c];
        }
        std::vector<double> y(frames);
        for (std::size_t n = 0; n < frames; ++n) {
            // Missing history counts as zero: the filter starts from rest at its first frame, in
            // either direction.
            const double x1 = n >= 1 ? x[n - 1] : 0.0;
            const double x2 = n >= 2 ? x[n - 2] : 0.0;
            const double y1 = n >= 1 ? y[n - 1] : 0.0;
            const double y2 = n >= 2 ? y[n - 2] : 0.0;
            // Both feedback terms are added, so c1 and c2 carry their own sign. The usual form
            // maps in as c1 = -a1, c2 = -a2.
            y[n] = k.b0 * x[n] + k.b1 * x1 + k.b2 * x2 + k.c1 * y1 + k.c2 * y2;
        }
        for (std::size_t n = 0; n < frames; ++n) {
            out[(reverse ? frames - 1 - n : n) * channels + c] = y[n];
        }
    }
    return out;
}

// A causal convolution per channel. The k <= n bound drops taps that would reach before frame 0,
// so a buffer shorter than the kernel still gets a zero-history result.
std::vector<double> referenceFir(const std::vector<double>& in, std::size_t frames, std::size_t channels,
                                 const std::vector<double>& taps) {
    std::vector<double> out(in.size());
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t n = 0; n < frames; ++n) {
            double sum = 0.0;
            for (std::size_t k = 0; k < taps.size() && k <= n; ++k) {
                sum += taps[k] * in[(n - k) * channels + c];
            }
            out[n * channels + c] = sum;
        }
    }
    return out;
}

// The arguments after the channel count are b0, b1, b2, c1, c2, then reverse, the progress step
// and the progress start.
TEST(BiQuadFilter, ImpulseResponsesForwardReverseAndPerChannel) {
    AudioFile job("/music/a.wav", false, false);
    // Mono impulse at frame 3 of 8.
    const std::vector<double> impulse{0, 0, 0, 1, 0, 0, 0, 0};
    // Filled with 99 so that any sample the filter did not write would show.
    std::vector<double> out(8, 99.0);

    BiQuadFilter(job, impulse, out, 8, 1, 1, 0, 0, 0, 0, false, 1, 0);
    EXPECT_EQ(out, impulse) << "b0 = 1 copies";

    BiQuadFilter(job, impulse, out, 8, 1, 1, 0, 0, 0.5, 0, false, 1, 0);
    // With c1 = 0.5 each output after the impulse is half the one before it: 1, 0.5, 0.25 and so
    // on.
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 1, 0.5, 0.25, 0.125, 0.0625})) << "feedback is added";

    BiQuadFilter(job, impulse, out, 8, 1, 1, 0, 0, 0.5, 0, true, 1, 0);
    // Run backwards, the decay spreads toward frame 0 instead: frame 2 gets 0.5, frame 1 gets 0.25
    // and frame 0 gets 0.125.
    EXPECT_EQ(out, (std::vector<double>{0.125, 0.25, 0.5, 1, 0, 0, 0, 0})) << "reverse mirrors the response";

    // Stereo, impulse in the left channel only, filtered in place.
    std::vector<double> stereo{1, 0, 0, 0, 0, 0, 0, 0};
    // The same vector serves as input and output. Four stereo frames are filtered, and the right
    // channel stays zero, so the channels do not leak into each other.
    BiQuadFilter(job, stereo, stereo, 4, 2, 1, 0, 0, 0.5, 0, false, 1, 0);
    EXPECT_EQ(stereo, (std::vector<double>{1, 0, 0.5, 0, 0.25, 0, 0.125, 0}));
    EXPECT_EQ(job.error, 0);
}

// Runs the kernel directly, both into a separate buffer and in place, over every combination of
// channel count, length and direction.
TEST(BiQuadFilter, MatchesPlainReferenceOverOddLengthsAndChannelCounts) {
    // A resonant low-pass section in the form the equalisers use, c1 = -a1 and c2 = -a2. The inputs span
    // +/-30000 and the kernel may add its terms in another order, so the last bits may differ.
    const BiquadCoefficients k{0.0200833656, 0.0401667312, 0.0200833656, 1.5610180758, -0.6413515381};
    // The lengths 1, 2 and 3 reach only partly into the two-sample history. The lengths 1023, 1025
    // and 4099 sit just off powers of two.
    for (const std::size_t channels : {1u, 2u, 3u, 6u}) {
        for (const std::size_t frames : {1u, 2u, 3u, 1023u, 1025u, 4099u}) {
            for (const bool reverse : {false, true}) {
                const auto in =
                    randomSignal(frames * channels, static_cast<std::uint32_t>(frames * 7 + channels));
                const auto expected = referenceBiquad(in, frames, channels, k, reverse);
                std::vector<double> out(in.size());
                // No host, a step of 1 and a start of 0. Progress is not checked here.
                ProgressCountdown progress(nullptr, 1, 0);
                kernel::biQuad(in, out, frames, static_cast<std::uint32_t>(channels), k, reverse, progress);
                std::vector<double> inPlace = in;
                ProgressCountdown progressInPlace(nullptr, 1, 0);
                kernel::biQuad(inPlace, inPlace, frames, static_cast<std::uint32_t>(channels), k, reverse,
                               progressInPlace);
                for (std::size_t i = 0; i < in.size(); ++i) {
                    ASSERT_NEAR(out[i], expected[i], 1e-9)
                        << channels << " ch, " << frames << " frames, i " << i;
                    // Exact equality: filtering in place must reproduce the separate-buffer result
                    // bit for bit, not just within the tolerance.
                    ASSERT_EQ(inPlace[i], out[i]) << "in place gives the same samples";
                }
            }
        }
    }
}

// The FIR arguments are the input, the output, frames, channels, the tap vector, the tap count,
// the step and the start.
TEST(FiniteImpulseResponse, ImpulseAndPlainReference) {
    AudioFile job("/music/a.wav", false, false);
    const std::vector<double> taps{0.25, 0.5, 0.25};
    // Stereo: impulse in the right channel at frame 1; the output starts dirty to show it is cleared.
    std::vector<double> in(10, 0.0);
    // Sample index 3 is frame 1 of the right channel.
    in[3] = 1.0;
    std::vector<double> out(10, 7.0);
    FiniteImpulseResponse(job, in, out, 5, 2, taps, 3, 1, 0);
    // The taps appear in the right channel at frames 1, 2 and 3 (indices 3, 5, 7). Every other
    // sample, the prefilled 7s included, becomes 0.
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 0.25, 0, 0.5, 0, 0.25, 0, 0}));

    // Longer kernels, block-crossing lengths and buffers shorter than the kernel.
    const auto longTaps = randomSignal(119, 5);
    for (const std::size_t channels : {1u, 2u, 6u}) {
        for (const std::size_t frames : {1u, 5u, 200u, 1031u}) {
            const auto signal =
                randomSignal(frames * channels, static_cast<std::uint32_t>(frames + channels));
            std::vector<double> result(signal.size());
            // Separate buffers are needed: passing the same buffer as input and output is rejected
            // as overlap, as the failure test below shows.
            FiniteImpulseResponse(job, signal, result, frames, static_cast<std::uint32_t>(channels), longTaps,
                                  119, 1, 0);
            const auto expected = referenceFir(signal, frames, channels, longTaps);
            for (std::size_t i = 0; i < signal.size(); ++i) {
                ASSERT_NEAR(result[i], expected[i], 1e-6)
                    << channels << " ch, " << frames << " frames, i " << i;
            }
        }
    }
    EXPECT_EQ(job.error, 0);
}

// The arguments after the buffers are frames, input channels, output channels, b0, b1, a1, mix,
// reverse, the step and the start.
TEST(MoravellFilter, FeedsTheFilteredDifferenceAcross) {
    AudioFile job("/music/a.wav", false, false);
    const double b0 = 0.9, b1 = -0.9, a1 = 0.8, mix = 0.3;
    const std::size_t frames = 1500;
    // Three input channels, four output channels: only channels 0 and 1 of the output are written.
    const auto in = randomSignal(frames * 3, 11);
    for (const bool reverse : {false, true}) {
        // Prefilled with 42 so the test can show that output channels 2 and 3 are never written.
        std::vector<double> out(frames * 4, 42.0);
        MoravellFilter(job, in, out, frames, 3, 4, b0, b1, a1, mix, reverse, 1, 0);
        std::vector<double> difference(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            difference[f] = in[f * 3] - in[f * 3 + 1];
        }
        // The expected model is built here. Left minus right goes through a first-order section:
        // b2 and c2 are zero and a1 is the added feedback. Mix times that result is then taken
        // from the left and added to the right.
        const auto filtered = referenceBiquad(difference, frames, 1, {b0, b1, 0, a1, 0}, reverse);
        for (std::size_t f = 0; f < frames; ++f) {
            ASSERT_NEAR(out[f * 4], in[f * 3] - mix * filtered[f], 1e-6) << "frame " << f;
            ASSERT_NEAR(out[f * 4 + 1], in[f * 3 + 1] + mix * filtered[f], 1e-6) << "frame " << f;
            ASSERT_EQ(out[f * 4 + 2], 42.0);
            ASSERT_EQ(out[f * 4 + 3], 42.0);
        }
    }

    // Left equals right in every frame, so the difference is zero and nothing is fed across,
    // whatever the coefficients.
    std::vector<double> same{5, 5, -3, -3, 8, 8, 1, 1};
    const std::vector<double> original = same;
    MoravellFilter(job, same, same, 4, 2, 2, 0.37, 1.4, -0.6, 0.9, false, 1, 0);
    EXPECT_EQ(same, original) << "identical channels pass unchanged";
    EXPECT_EQ(job.error, 0);
}

// Frames (1,0), (1,1) and (0,1): each channel gains 0.15 of left minus right, with opposite signs.
// For example, (1,0) becomes (1 + 0.15, 0 - 0.15). The equal pair (1,1) has no side and stays put.
TEST(TsymWidthCompensationFilter, WidensTheSideAndRejectsOtherChannelCounts) {
    AudioFile job("/music/a.wav", false, false);
    std::vector<double> buffer{1, 0, 1, 1, 0, 1};
    TsymWidthCompensationFilter(job, buffer, buffer, 3, 2, 1, 0);
    const std::vector<double> expected{1.15, -0.15, 1, 1, -0.15, 1.15};
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        EXPECT_NEAR(buffer[i], expected[i], 1e-15);
    }
    EXPECT_EQ(job.error, 0);

    test::LogCapture log;
    std::vector<double> six(12, 1.0);
    // Six channels are refused: the error word is set, the message is logged and the buffer keeps
    // its ones.
    TsymWidthCompensationFilter(job, six, six, 2, 6, 1, 0);
    EXPECT_EQ(job.error, kErrorUnknown);
    EXPECT_TRUE(log.contains("<ERROR> The number of channels must be 2 in TsymWidthCompensationFilter"));
    EXPECT_EQ(six, std::vector<double>(12, 1.0));
}

TEST(InPlacePrimitives, GainRectifierAndLeftMinusRight) {
    AudioFile job("/music/a.wav", false, false);
    std::vector<double> buffer{1, -2, 0.5, -0.25};
    // Gain multiplies in place: 1 × -4 = -4, -2 × -4 = 8.
    GainAdjust(job, buffer, 2, 2, -4.0, 1, 0);
    EXPECT_EQ(buffer, (std::vector<double>{-4, 8, -2, 1}));

    std::vector<double> signs{-0.0, -3, 2, 0};
    // The rectifier takes magnitudes in place, and negative zero comes out with its sign bit
    // cleared.
    Rectifier(job, signs, 2, 2, 1, 0);
    EXPECT_EQ(signs, (std::vector<double>{0, 3, 2, 0}));
    EXPECT_FALSE(std::signbit(signs[0])) << "negative zero becomes positive zero";

    std::vector<double> six{3, 1, 9, 9, 9, 9, -1, 4, 0, 0, 7, 7};
    // Two six-channel frames: every channel of a frame receives that frame's left minus right, for
    // example 3 - 1 = 2 and -1 - 4 = -5.
    ChannelLeftMinusRight(job, six, 2, 6, 1, 0);
    EXPECT_EQ(six, (std::vector<double>{2, 2, 2, 2, 2, 2, -5, -5, -5, -5, -5, -5}));
    EXPECT_EQ(job.error, 0);
}

TEST(ShrinkAndStretchTrack, ExactValues) {
    AudioFile job("/music/a.wav", false, false);
    const std::vector<double> ramp{10, 11, 12, 13, 14, 15, 16};
    std::vector<double> shrunk(7, 99.0);
    // Keeps every factor-th frame, floor(frames / factor) of them, and zeroes the rest. For 7
    // frames at factor 2 that is frames 0, 2 and 4 (10, 12, 14), and frame 6 is dropped.
    ShrinkTrack(job, ramp, shrunk, 7, 1, 2, 1, 0);
    EXPECT_EQ(shrunk, (std::vector<double>{10, 12, 14, 0, 0, 0, 0}));

    std::vector<double> stereo{1, -1, 2, -2, 3, -3, 4, -4, 5, -5};
    // Five stereo frames at factor 3 keep floor(5/3) = 1 frame per channel. The remaining eight
    // samples of the shared buffer become 0.
    ShrinkTrack(job, stereo, stereo, 5, 2, 3, 1, 0);
    EXPECT_EQ(stereo, (std::vector<double>{1, -1, 0, 0, 0, 0, 0, 0, 0, 0})) << "in place, per channel";
    std::vector<double> copy(7);
    ShrinkTrack(job, ramp, copy, 7, 1, 1, 1, 0);
    EXPECT_EQ(copy, ramp) << "factor 1 copies";

    struct Case {
        std::vector<double> in;
        std::uint64_t frames;
        std::uint64_t factor;
        std::vector<double> expected;
    };
    // Here frames is the output length. Each input frame opens a group of factor output frames
    // that steps linearly toward the next input frame.
    const Case cases[] = {
        {{0, 4, 8}, 5, 2, {0, 2, 4, 6, 8}},         // the incomplete last group is held flat
        {{0, 4, 8, 20}, 6, 2, {0, 2, 4, 6, 8, 14}}, // a complete last group reads one frame more
        {{5}, 3, 4, {5, 5, 5}},                     // a single incomplete group
        {{5, 9}, 2, 2, {5, 5}},                     // group 0 interpolates only when frames > factor
        {{0, 3, 6}, 6, 3, {0, 1, 2, 3, 4, 5}},      // a third is accumulated, not recomputed
        {{1, 2, 3, 4, 99}, 4, 1, {1, 2, 3, 4}},     // factor 1 copies (and reads the target 99)
    };
    for (const Case& c : cases) {
        std::vector<double> out(c.frames, -1.0);
        StretchTrack(job, c.in, out, c.frames, 1, c.factor, 1, 0);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_NEAR(out[i], c.expected[i], 1e-12)
                << c.frames << " frames, factor " << c.factor << ", i " << i;
        }
        // The same result in place, in a buffer long enough for the output.
        std::vector<double> inPlace(std::max<std::size_t>(c.frames, c.in.size()), 0.0);
        std::copy(c.in.begin(), c.in.end(), inPlace.begin());
        StretchTrack(job, inPlace, inPlace, c.frames, 1, c.factor, 1, 0);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Must match the separate-buffer output exactly, even though each output frame
            // overwrites the space of input frames that may not have been read yet.
            EXPECT_EQ(inPlace[i], out[i]) << c.frames << " frames, factor " << c.factor << ", i " << i;
        }
    }
    const std::vector<double> stereoIn{0, 100, 4, 200, 8, 300};
    std::vector<double> stereoOut(10);
    // Three stereo input frames stretch to five. Each channel is interpolated on its own: left 0,
    // 2, …, 8 and right 100, 150, …, 300.
    StretchTrack(job, stereoIn, stereoOut, 5, 2, 2, 1, 0);
    EXPECT_EQ(stereoOut, (std::vector<double>{0, 100, 2, 150, 4, 200, 6, 250, 8, 300}));
    EXPECT_EQ(job.error, 0);
}

// Every primitive over the same buffers, so that progress and argument checks are tested for all ten.
using Call = std::function<void(AudioFile&, std::span<double> a, std::span<double> b, std::uint64_t frames,
                                std::uint32_t channels, std::uint64_t step, std::uint32_t count)>;

// Pairs a primitive with a name for failure messages. In call, a is the input or the in-place
// buffer and b is the output, which in-place primitives ignore.
struct Primitive {
    std::string name;
    Call call;
};

// Each entry fixes its filter settings, so only the buffers, frames, channels, step and start
// vary. The taps are static so that the capture-less lambda can use them.
std::vector<Primitive> allPrimitives() {
    static const std::vector<double> taps{0.5, 0.25, 0.125};
    return {
        {"BiQuadFilter",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s,
            std::uint32_t n) { BiQuadFilter(j, a, b, f, c, 1, 0.1, 0.1, 0.2, 0.1, true, s, n); }},
        {"FiniteImpulseResponse",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { FiniteImpulseResponse(j, a, b, f, c, taps, 3, s, n); }},
        {"MoravellFilter",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s,
            std::uint32_t n) { MoravellFilter(j, a, b, f, c, c, 0.5, -0.5, 0.7, 0.2, false, s, n); }},
        {"TsymWidthCompensationFilter",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { TsymWidthCompensationFilter(j, a, b, f, c, s, n); }},
        {"GainAdjust",
         [](AudioFile& j, std::span<double> a, std::span<double>, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { GainAdjust(j, a, f, c, 2.0, s, n); }},
        {"Rectifier", [](AudioFile& j, std::span<double> a, std::span<double>, std::uint64_t f,
                         std::uint32_t c, std::uint64_t s, std::uint32_t n) { Rectifier(j, a, f, c, s, n); }},
        {"ChannelLeftMinusRight",
         [](AudioFile& j, std::span<double> a, std::span<double>, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { ChannelLeftMinusRight(j, a, f, c, s, n); }},
        {"ShrinkTrack",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { ShrinkTrack(j, a, b, f, c, 3, s, n); }},
        {"StretchTrack",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { StretchTrack(j, a, b, f, c, 2, s, n); }},
        {"CopyBuffer",
         [](AudioFile& j, std::span<double> a, std::span<double> b, std::uint64_t f, std::uint32_t c,
            std::uint64_t s, std::uint32_t n) { CopyBuffer(j, a, b, f, c, s, n); }},
    };
}

// Three empty calls are made: zero frames, zero channels and empty spans. None may touch the
// progress text, refresh the host, write a buffer or set an error. That includes
// TsymWidthCompensationFilter, which would otherwise reject any channel count but 2.
TEST(FilterPrimitives, EmptyCallsReportNothing) {
    for (const Primitive& p : allPrimitives()) {
        test::RecordingHost host;
        AudioFile job("/music/a.wav", false, false);
        // The recording host counts refreshes, so a single progress report would show.
        job.host = &host;
        std::vector<double> a(8, 1.0);
        std::vector<double> b(8, 1.0);
        p.call(job, a, b, 0, 2, 1, 99);
        p.call(job, a, b, 4, 0, 1, 99);
        p.call(job, {}, {}, 0, 2, 1, 99);
        EXPECT_EQ(job.rowTexts().progressTableText, "") << p.name;
        EXPECT_EQ(host.refreshes, 0) << p.name;
        EXPECT_EQ(a, std::vector<double>(8, 1.0)) << p.name;
        EXPECT_EQ(b, std::vector<double>(8, 1.0)) << p.name;
        EXPECT_EQ(job.error, 0) << p.name;
    }
}

TEST(FilterPrimitives, ProgressStartsAtTheCallersCountAndAdvancesByStep) {
    // 1700 stereo frames: 3400 samples. The step is chosen so that each primitive's elements make exactly 50
    // counts: from 50 it shows 100 %, from 0 it stays below.
    const std::vector<std::uint64_t> steps{68, 68, 34, 34, 68, 68, 68, 68, 68, 68};
    const auto primitives = allPrimitives();
    for (std::size_t i = 0; i < primitives.size(); ++i) {
        for (const std::uint32_t start : {0u, 50u}) {
            AudioFile job("/music/a.wav", false, false);
            std::vector<double> a(3400, 1.0);
            std::vector<double> b(3400, 1.0);
            primitives[i].call(job, a, b, 1700, 2, steps[i], start);
            EXPECT_EQ(job.rowTexts().progressTableText == "100%", start == 50)
                << primitives[i].name << " " << start;
            EXPECT_EQ(job.error, 0) << primitives[i].name;
        }
    }
}

// Calls each kernel directly, with a start of 1000 and a step of 7. Afterwards the count must be
// 1000 + elements / 7 in integer division. For 7500 samples that is 1000 + 1071.
TEST(FilterPrimitives, KernelsCountTheirElements) {
    const std::uint64_t frames = 2500;
    const std::uint32_t channels = 3;
    std::vector<double> a(frames * channels, 0.5);
    std::vector<double> b(frames * channels, 0.5);
    const std::vector<double> taps{1.0, 0.5};
    const std::uint64_t samples = frames * channels;
    // moravell and tsymWidthCompensation count one element per frame, not per sample.
    const std::uint64_t perFrame = frames;
    struct Case {
        const char* name;
        std::function<void(ProgressCountdown&)> run;
        std::uint64_t elements;
    };
    const Case cases[] = {
        {"biQuad", [&](ProgressCountdown& p) { kernel::biQuad(a, b, frames, channels, {}, false, p); },
         samples},
        {"finiteImpulseResponse",
         [&](ProgressCountdown& p) { kernel::finiteImpulseResponse(a, b, frames, channels, taps, p); },
         samples},
        {"moravell", [&](ProgressCountdown& p) { kernel::moravell(a, b, frames, 3, 3, {}, true, p); },
         perFrame},
        {"tsymWidthCompensation",
         [&](ProgressCountdown& p) { kernel::tsymWidthCompensation(a, b, frames, p); }, perFrame},
        {"gainAdjust", [&](ProgressCountdown& p) { kernel::gainAdjust(a, frames, channels, 1.0, p); },
         samples},
        {"rectifier", [&](ProgressCountdown& p) { kernel::rectifier(a, frames, channels, p); }, samples},
        {"leftMinusRight", [&](ProgressCountdown& p) { kernel::leftMinusRight(a, frames, channels, p); },
         samples},
        {"shrinkTrack", [&](ProgressCountdown& p) { kernel::shrinkTrack(a, b, frames, channels, 4, p); },
         samples},
        {"stretchTrack",
         [&](ProgressCountdown& p) { kernel::stretchTrack(a, b, frames - 1, channels, 3, p); },
         samples - channels},
        {"copyBuffer", [&](ProgressCountdown& p) { kernel::copyBuffer(a, b, frames, channels, p); }, samples},
    };
    for (const Case& c : cases) {
        ProgressCountdown progress(nullptr, 7, 1000);
        c.run(progress);
        EXPECT_EQ(progress.count(), 1000 + c.elements / 7) << c.name;
    }
}

// Each case breaks one precondition on 8-sample buffers. The job must fail with kErrorUnknown, log
// that line and leave both buffers as they were.
TEST(FilterPrimitives, CallsNoStageMakesFailTheJob) {
    struct Case {
        const char* line;
        std::function<void(AudioFile&, std::vector<double>&, std::vector<double>&)> call;
    };
    const Case cases[] = {
        {"<ERROR> Unexpected buffer size in BiQuadFilter",
         [](AudioFile& j, auto& a, auto& b) {
             // Four stereo frames need 8 output samples, but the span gives only 7.
             BiQuadFilter(j, a, std::span(b).first(7), 4, 2, 1, 0, 0, 0, 0, false, 1, 0);
         }},
        {"<ERROR> Input and output buffers overlap in FiniteImpulseResponse",
         [](AudioFile& j, auto& a, auto&) {
             FiniteImpulseResponse(j, a, a, 4, 2, std::vector<double>{1.0}, 1, 1, 0);
         }},
        {"<ERROR> Unexpected buffer size in FiniteImpulseResponse",
         [](AudioFile& j, auto& a, auto& b) {
             // The tap count of 2 exceeds the single tap supplied.
             FiniteImpulseResponse(j, a, b, 4, 2, std::vector<double>{1.0}, 2, 1, 0);
         }},
        {"<ERROR> Unexpected number of channels in MoravellFilter",
         [](AudioFile& j, auto& a, auto& b) { MoravellFilter(j, a, b, 8, 1, 2, 1, 0, 0, 1, false, 1, 0); }},
        {"<ERROR> Unexpected number of channels in ChannelLeftMinusRight",
         [](AudioFile& j, auto& a, auto&) { ChannelLeftMinusRight(j, a, 8, 1, 1, 0); }},
        {"<ERROR> Unexpected factor in ShrinkTrack",
         [](AudioFile& j, auto& a, auto& b) { ShrinkTrack(j, a, b, 4, 2, 0, 1, 0); }},
        {"<ERROR> Unexpected buffer size in StretchTrack",
         [](AudioFile& j, auto& a, auto& b) { StretchTrack(j, std::span(a).first(5), b, 4, 2, 2, 1, 0); }},
        {"<ERROR> Unexpected buffer size in CopyBuffer",
         [](AudioFile& j, auto& a, auto& b) { CopyBuffer(j, a, b, 5, 2, 1, 0); }},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        AudioFile job("/music/a.wav", false, false);
        std::vector<double> a{1, 2, 3, 4, 5, 6, 7, 8};
        std::vector<double> b(8, -1.0);
        c.call(job, a, b);
        EXPECT_EQ(job.error, kErrorUnknown) << c.line;
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8})) << c.line;
        EXPECT_EQ(b, std::vector<double>(8, -1.0)) << c.line;
    }
}

} // namespace
} // namespace aurelith
