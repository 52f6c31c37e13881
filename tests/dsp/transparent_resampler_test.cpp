// The Transparent resampler, measured through the stages a conversion runs: flat passband, images and
// aliases far below the audio, output aligned with its source to the frame and of exact length.
#include "dsp/rate_conversion.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace aurelith {
namespace {

enum class Stage { DualUpSample, QuadDownSample, QuadUpSample };

struct RateCase {
    const char* name;
    Stage stage;
    double inRate;

    double outRate() const { return stage == Stage::QuadDownSample ? inRate / 2 : inRate * 2; }
    std::uint64_t outFrames(std::uint64_t inFrames) const {
        return stage == Stage::QuadDownSample ? inFrames / 2 : inFrames * 2;
    }
    // Where the response must be flat: 20 kHz for CD audio, else 0.45 of the lower of the two rates.
    double bandTop() const { return inRate == 44100.0 ? 20000.0 : 0.45 * std::min(inRate, outRate()); }
};

const RateCase kCases[] = {
    {"DualUpSample 44.1 kHz", Stage::DualUpSample, 44100.0},
    {"DualUpSample 48 kHz", Stage::DualUpSample, 48000.0},
    {"QuadDownSample 176.4 kHz", Stage::QuadDownSample, 176400.0},
    {"QuadDownSample 192 kHz", Stage::QuadDownSample, 192000.0},
    {"QuadUpSample 88.2 kHz", Stage::QuadUpSample, 88200.0},
    {"QuadUpSample 96 kHz", Stage::QuadUpSample, 96000.0},
};

// Runs the case's stage with the Transparent resampler on interleaved stereo `in` and returns the
// interleaved frames it leaves, after checking the job's counts, rates and report.
std::vector<double> resample(const RateCase& c, const std::vector<double>& in) {
    test::LogCapture capture;
    AudioFile job("/music/take.wav", false, false);
    job.resamplerQuality = kResamplerTransparent;
    const std::uint64_t inFrames = in.size() / 2;
    const std::uint64_t outFrames = c.outFrames(inFrames);
    job.srcChannels = job.dstChannels_1 = job.dstChannels_2 = 2;
    job.srcFrames = job.dstFrames = static_cast<std::uint32_t>(inFrames);
    job.srcFrameRate = job.dstFrameRate = c.inRate;
    std::vector<double> out;
    switch (c.stage) {
    case Stage::DualUpSample:
        job.upsampleType = 2;
        job.dstFrames = static_cast<std::uint32_t>(outFrames);
        job.dstFrameRate = c.outRate();
        job.audioIn.assign(in.begin(), in.end());
        job.audioBuf_0.assign(2 * outFrames, 0.0);
        DualUpSample(job);
        out.assign(job.audioBuf_0.begin(), job.audioBuf_0.end());
        EXPECT_EQ(job.srcFrames, inFrames);
        break;
    case Stage::QuadDownSample:
        job.upsampleType = 4;
        job.audioIn.assign(in.begin(), in.end());
        QuadDownSample(job);
        EXPECT_TRUE(std::all_of(job.audioIn.begin() + static_cast<std::ptrdiff_t>(2 * outFrames),
                                job.audioIn.end(), [](double v) { return v == 0.0; }));
        out.assign(job.audioIn.begin(), job.audioIn.begin() + static_cast<std::ptrdiff_t>(2 * outFrames));
        EXPECT_EQ(job.srcFrames, outFrames);
        break;
    case Stage::QuadUpSample:
        job.upsampleType = 4;
        job.srcFrames = static_cast<std::uint32_t>(inFrames);
        job.audioBuf_2.assign(2 * outFrames, 0.0);
        std::copy(in.begin(), in.end(), job.audioBuf_2.begin());
        QuadUpSample(job);
        out.assign(job.audioBuf_2.begin(), job.audioBuf_2.end());
        EXPECT_EQ(job.srcFrames, outFrames);
        break;
    }
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.dstFrames, outFrames);
    EXPECT_EQ(job.dstFrameRate, c.outRate());
    EXPECT_EQ(job.resamplerUsed, kResamplerTransparent);
    EXPECT_EQ(job.rowTexts().progressTableText, "100%");
    return out;
}

// The amplitude of the component at bin k of `length` frames of one channel from `first` on: with a whole
// number of cycles in the window, a rectangular window leaks nothing into the other bins.
double binAmplitude(const std::vector<double>& x, std::size_t channel, std::size_t first, std::size_t length,
                    std::size_t k) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < length; ++n) {
        const double phase =
            2.0 * std::numbers::pi * static_cast<double>(k * n % length) / static_cast<double>(length);
        sum += x[2 * (first + n) + channel] * std::polar(1.0, -phase);
    }
    return 2.0 * std::abs(sum) / static_cast<double>(length);
}

double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Frames of output measured, and the frames skipped at each end of it.
constexpr std::size_t kWindow = 16384;
constexpr std::size_t kMargin = 8192;

struct Tone {
    double hz;
    double amplitude;
};

// Stereo input of tones (the right channel in cosine phase) long enough for the window and its margins.
std::vector<double> tones(const RateCase& c, const std::vector<Tone>& list) {
    const std::uint64_t outFrames = kWindow + 2 * kMargin;
    const std::uint64_t inFrames = c.stage == Stage::QuadDownSample ? 2 * outFrames : outFrames / 2;
    std::vector<double> in(2 * inFrames, 0.0);
    for (std::uint64_t n = 0; n < inFrames; ++n) {
        for (const Tone& tone : list) {
            const double phase = 2.0 * std::numbers::pi * tone.hz * static_cast<double>(n) / c.inRate;
            in[2 * n] += tone.amplitude * std::sin(phase);
            in[2 * n + 1] += tone.amplitude * std::cos(phase);
        }
    }
    return in;
}

// The output bin nearest hz, and the frequency it stands for.
std::size_t binOf(const RateCase& c, double hz) {
    return static_cast<std::size_t>(std::lround(hz * kWindow / c.outRate()));
}
double hzOf(const RateCase& c, std::size_t bin) {
    return static_cast<double>(bin) * c.outRate() / kWindow;
}

TEST(TransparentResampler, IsFlatWithinAHundredthOfADecibelAcrossTheBand) {
    for (const RateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> bins;
        std::vector<Tone> list;
        for (const double fraction : {0.005, 0.1, 0.3, 0.5, 0.7, 0.9, 1.0}) {
            bins.push_back(binOf(c, fraction * c.bandTop()) - (fraction == 1.0 ? 1 : 0));
            list.push_back({hzOf(c, bins.back()), 0.1});
        }
        const std::vector<double> out = resample(c, tones(c, list));
        for (std::size_t i = 0; i < bins.size(); ++i) {
            for (std::size_t channel = 0; channel < 2; ++channel) {
                const double db = decibels(binAmplitude(out, channel, kMargin, kWindow, bins[i]) / 0.1);
                EXPECT_LT(std::abs(db), 0.01) << list[i].hz << " Hz, channel " << channel;
            }
        }
    }
}

// A full-scale tone near the top of the band: doubling must not leave its image above the old Nyquist
// frequency, halving must not fold a tone above the new one back into the band.
TEST(TransparentResampler, ImagesAndAliasesStayBelowMinus140Decibels) {
    for (const RateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool halving = c.stage == Stage::QuadDownSample;
        // Halving: a tone as far above the new Nyquist frequency as the band's top is below it.
        const std::size_t toneBin = halving ? kWindow - binOf(c, c.bandTop()) : binOf(c, c.bandTop());
        const double toneHz =
            halving ? c.outRate() * static_cast<double>(toneBin) / kWindow : hzOf(c, toneBin);
        // The image of f lies at inRate - f; the alias of f at outRate - f.
        const std::size_t unwanted = halving ? kWindow - toneBin : binOf(c, c.inRate - toneHz);
        const std::vector<double> out = resample(c, tones(c, {{toneHz, 1.0}}));
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const double db = decibels(binAmplitude(out, channel, kMargin, kWindow, unwanted));
            EXPECT_LT(db, -140.0) << toneHz << " Hz, channel " << channel;
        }
    }
}

// Normalised cross-correlation of output against input, the output frame that input frame i maps to
// shifted by lag, over input frames [first, last).
double correlation(const RateCase& c, const std::vector<double>& in, const std::vector<double>& out,
                   std::size_t channel, std::int64_t first, std::int64_t last, std::int64_t lag) {
    double xy = 0.0;
    double xx = 0.0;
    double yy = 0.0;
    for (std::int64_t i = first; i < last; ++i) {
        // Halving keeps every other input frame's place.
        if (c.stage == Stage::QuadDownSample && i % 2 != 0) {
            continue;
        }
        const std::int64_t o = (c.stage == Stage::QuadDownSample ? i / 2 : 2 * i) + lag;
        if (o < 0 || 2 * o + 1 >= static_cast<std::int64_t>(out.size())) {
            continue;
        }
        const double x = in[2 * static_cast<std::size_t>(i) + channel];
        const double y = out[2 * static_cast<std::size_t>(o) + channel];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xy / std::sqrt(xx * yy);
}

TEST(TransparentResampler, WhiteNoiseLinesUpToTheFrameWithExactLengthAndTail) {
    for (const RateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Odd, so that halving must drop the last frame as the Standard resampler does.
        constexpr std::int64_t kFrames = 40001;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        std::vector<double> in(2 * kFrames);
        for (double& x : in) {
            x = noise(random);
        }
        const std::vector<double> out = resample(c, in);
        ASSERT_EQ(out.size(), 2 * c.outFrames(kFrames));
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // At the start, in the middle and over the last frames: nothing is delayed, nothing cut.
            for (const std::int64_t first : {std::int64_t{0}, kFrames / 2, kFrames - 400}) {
                const std::int64_t last = std::min(first + 400, kFrames);
                double best = -2.0;
                std::int64_t bestLag = 99;
                for (std::int64_t lag = -6; lag <= 6; ++lag) {
                    const double r = correlation(c, in, out, channel, first, last, lag);
                    if (r > best) {
                        best = r;
                        bestLag = lag;
                    }
                }
                EXPECT_EQ(bestLag, 0) << "channel " << channel << " from " << first;
                EXPECT_GT(best, 0.6) << "channel " << channel << " from " << first;
            }
        }
    }
}

// Halved for processing and doubled back, band-limited material comes back as it went in, but for the
// transition at either end.
TEST(TransparentResampler, HalvingAndDoublingBackAt176kHzReturnsTheSource) {
    test::LogCapture capture;
    constexpr std::uint32_t kFrames = 1 << 17;
    AudioFile job("/music/take.wav", false, false);
    job.resamplerQuality = kResamplerTransparent;
    job.upsampleType = 4;
    job.srcChannels = job.dstChannels_1 = job.dstChannels_2 = 2;
    job.srcFrames = job.dstFrames = kFrames;
    job.srcFrameRate = job.dstFrameRate = 176400.0;
    // Tones across the band that is kept at 88.2 kHz, at uneven frequencies and phases.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> hz(20.0, 0.45 * 88200.0);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    std::vector<double> source(2 * kFrames, 0.0);
    for (int tone = 0; tone < 24; ++tone) {
        const double f = hz(random);
        const double p[2] = {phase(random), phase(random)};
        for (std::size_t n = 0; n < kFrames; ++n) {
            for (std::size_t channel = 0; channel < 2; ++channel) {
                source[2 * n + channel] +=
                    0.04 *
                    std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n) / 176400.0 + p[channel]);
            }
        }
    }
    job.audioIn.assign(source.begin(), source.end());

    QuadDownSample(job);
    ASSERT_EQ(job.error, 0);
    job.audioBuf_2.assign(2 * kFrames, 0.0);
    std::copy_n(job.audioIn.begin(), kFrames, job.audioBuf_2.begin());
    QuadUpSample(job);
    ASSERT_EQ(job.error, 0);
    EXPECT_EQ(job.dstFrames, kFrames);
    EXPECT_EQ(job.dstFrameRate, 176400.0);

    constexpr std::size_t kEdge = 8192;
    double worst = 0.0;
    double peak = 0.0;
    for (std::size_t i = 2 * kEdge; i < 2 * (kFrames - kEdge); ++i) {
        worst = std::max(worst, std::abs(job.audioBuf_2[i] - source[i]));
        peak = std::max(peak, std::abs(source[i]));
    }
    EXPECT_LT(decibels(worst / peak), -120.0);
}

} // namespace
} // namespace aurelith
