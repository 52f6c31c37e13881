#include "review/compare_pair.h"

#include "job/catalogue.h"
#include "pipeline/analysis_pass.h"
#include "pipeline/conversion_pass.h"
#include "support/test_host.h"
#include "support/wav_builder.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace aurelith {
namespace {

constexpr double kBandHz = 15000.0;

// Stereo noise of about -20 dBFS RMS, band-limited to kBandHz by a windowed-sinc filter: content every
// resampler passes alike, so that what a comparison removes is what the conversion changed.
std::vector<double> bandLimitedNoise(double rate, std::size_t frames, unsigned seed) {
    constexpr int kHalfTaps = 255;
    std::vector<double> taps(2 * kHalfTaps + 1);
    const double cutoff = kBandHz / rate;
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
        const double x = 2.0 * cutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * k / (kHalfTaps + 1)) +
                              0.08 * std::cos(2.0 * std::numbers::pi * k / (kHalfTaps + 1));
        taps[static_cast<std::size_t>(k + kHalfTaps)] = 2.0 * cutoff * sinc * window;
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 0.1);
    std::vector<double> white(2 * (frames + taps.size()));
    for (double& v : white) {
        v = normal(random);
    }
    std::vector<double> noise(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (std::size_t k = 0; k < taps.size(); ++k) {
                sum += taps[k] * white[2 * (i + k) + c];
            }
            noise[2 * i + c] = sum;
        }
    }
    return noise;
}

// A 24-bit stereo WAV of the samples; with bext, an empty broadcast chunk that the conversion's output
// carries on with its coding history.
void writeSource(const std::filesystem::path& path, double rate, const std::vector<double>& samples,
                 bool bext = false) {
    ByteBuffer data;
    for (const double v : samples) {
        const auto sample = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 8388607.0)));
        data.insert(data.end(), {static_cast<std::uint8_t>(sample), static_cast<std::uint8_t>(sample >> 8),
                                 static_cast<std::uint8_t>(sample >> 16)});
    }
    test::WavBuilder wav;
    wav.fmtPCM(2, static_cast<std::uint32_t>(rate), 24);
    if (bext) {
        wav.chunk("bext", ByteBuffer(602, 0));
    }
    wav.chunk("data", data).write(path);
}

// The lag within maxLag frames at which channel cb of b best matches channel ca of a, and the normalised
// correlation there.
std::int64_t bestLag(const Lane& a, std::uint32_t ca, const Lane& b, std::uint32_t cb, std::int64_t maxLag,
                     double& correlation) {
    const auto frames = static_cast<std::int64_t>(std::min(a.frames(), b.frames()));
    std::int64_t best = 0;
    correlation = 0.0;
    for (std::int64_t lag = -maxLag; lag <= maxLag; ++lag) {
        double cross = 0.0;
        double powerA = 0.0;
        double powerB = 0.0;
        for (std::int64_t i = maxLag; i < frames - maxLag; ++i) {
            const double x = a.audio[static_cast<std::size_t>(i) * a.channels + ca];
            const double y = b.audio[static_cast<std::size_t>(i + lag) * b.channels + cb];
            cross += x * y;
            powerA += x * x;
            powerB += y * y;
        }
        const double c = cross / std::sqrt(powerA * powerB + 1e-30);
        if (c > correlation) {
            correlation = c;
            best = lag;
        }
    }
    return best;
}

double rmsDb(const Lane& lane, std::uint32_t channel) {
    double power = 0.0;
    for (std::uint64_t j = 0; j < lane.frames(); ++j) {
        power += std::pow(lane.audio[j * lane.channels + channel], 2.0);
    }
    return 10.0 * std::log10(power / static_cast<double>(lane.frames()));
}

class ComparePairTest : public ::testing::Test {
protected:
    ComparePairTest() { std::filesystem::create_directory(dir / "out"); }

    // Analyses and converts the source at name as a front end would; returns the output's path.
    std::filesystem::path convert(const std::string& name, const JobSettings& settings) {
        AudioFile job((dir / name).string(), false, false);
        PassSettings pass;
        static_cast<JobSettings&>(pass) = settings;
        pass.host = &host;
        pass.passLock = &lock;
        AnalyseFileThread(job, pass);
        ProcessFileThread(job, pass);
        EXPECT_EQ(job.state, kStateConverted) << job.rowTexts().stateTableText;
        return job.rowTexts().destinationNameTableText;
    }

    // Enhancement 1 by code, dither off, the output beside the others in out/.
    JobSettings settingsFor(const char* code) {
        JobSettings s;
        s.destinationPath = (dir / "out").string();
        s.destinationPathFollows = false;
        s.destinationFileSuffix = std::string("-") + code;
        s.filterType_1 = findEnhancementByCode(code)->flag;
        s.ditherType = 0;
        return s;
    }

    // A flat phonograph curve with every restoration stage off: the audio passes unchanged but for what the
    // stages switched on do.
    JobSettings plainPhonograph() {
        JobSettings s = settingsFor("PF");
        s.hiResType = 0;
        s.useGainRanging = s.useCartridgeBalance = s.useDiscEchoRemoval = false;
        s.useLpDistortionCancel = s.useKestrinOne = s.useRumbleFilter = false;
        s.phonographPopClick = 1;
        return s;
    }

    test::TempDir dir;
    test::RecordingHost host;
    test::LogCapture capture;
    std::mutex lock;
};

// Every path a conversion changes rates by lines its result up with the source to the frame; where only the
// resampler's filter touched the band the noise fills, next to nothing is removed.
TEST_F(ComparePairTest, ResultsLineUpWithTheirSourceToTheFrame) {
    struct Case {
        const char* name;
        double rate;
        const char* code;
        std::int32_t resampler;
        bool bext;
        std::int32_t outputFormat;
        std::int32_t captureSpeed;
        const char* basis;
        bool bandOnlyResampled;
    };
    const Case cases[] = {
        {"Hi-Res, Standard, 44.1 kHz", 44100.0, "HR", kResamplerStandard, false, 1, 1, "enhancement", true},
        {"Hi-Res, Transparent, 44.1 kHz", 44100.0, "HR", kResamplerTransparent, true, 1, 1, "metadata", true},
        {"None at 96 kHz into FLAC", 96000.0, "NO", kResamplerStandard, false, kFileTypeFLAC, 1,
         "enhancement", true},
        {"None at 48 kHz into big-endian AIFF", 48000.0, "NO", kResamplerStandard, false, kFileTypeAIFF, 1,
         "enhancement", true},
        {"Hi-Res, Standard, 192 kHz", 192000.0, "HR", kResamplerStandard, true, 1, 1, "metadata", true},
        {"Wind-up 33 to 78 rpm, doubled from 44.1 kHz", 44100.0, "PF", kResamplerStandard, false, 1, 3,
         "enhancement", false},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "take" + std::to_string(seed) + ".wav";
        writeSource(dir / name, c.rate, bandLimitedNoise(c.rate, static_cast<std::size_t>(c.rate), seed++),
                    c.bext);
        JobSettings settings = std::string(c.code) == "PF" ? plainPhonograph() : settingsFor(c.code);
        settings.hiResType = 1;
        settings.resamplerQuality = c.resampler;
        settings.outputFormatType = c.outputFormat;
        settings.captureSpeed = c.captureSpeed;
        const std::filesystem::path result = convert(name, settings);

        ComparePair pair;
        std::string error;
        std::vector<double> fractions;
        ASSERT_TRUE(loadComparePair(dir / name, result, std::nullopt, std::nullopt, pair, error,
                                    [&fractions](double f) { fractions.push_back(f); }))
            << error;
        EXPECT_EQ(pair.alignment.basis, c.basis);
        EXPECT_TRUE(!fractions.empty() && std::is_sorted(fractions.begin(), fractions.end()) &&
                    fractions.back() == 1.0);
        ASSERT_TRUE(pair.hasRemoved);
        ASSERT_EQ(pair.lanes.size(), 3u);
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            double correlation = 0.0;
            EXPECT_EQ(bestLag(pair.lanes[0], channel, pair.lanes[1], channel, 200, correlation), 0);
            EXPECT_GT(correlation, 0.5);
            if (c.bandOnlyResampled) {
                EXPECT_LT(pair.removedLevels[channel].rmsDb, rmsDb(pair.lanes[0], channel) - 50.0);
            }
        }
    }
}

// A long source is resampled in stretches that the processors share. They meet without a seam: what is left
// of a rate change that only the resamplers' filters touched stays far below the music at its loudest
// moment, not only on average.
TEST_F(ComparePairTest, ALongSourceIsResampledWithoutASeam) {
    constexpr double kRate = 44100.0;
    constexpr std::size_t kFrames = 50 * 44100;
    // Sines well inside both resamplers' passbands, over fifty seconds far cheaper than filtered noise, faded
    // in and out so that the resamplers have no edge to differ at.
    constexpr double kHz[] = {220.0, 1234.5, 5432.1, 11025.7};
    constexpr double kFadeFrames = 0.1 * kRate;
    std::vector<double> samples(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double edge = std::min(static_cast<double>(i), static_cast<double>(kFrames - 1 - i));
        const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(1.0, edge / kFadeFrames));
        for (std::size_t c = 0; c < 2; ++c) {
            for (const double hz : kHz) {
                samples[2 * i + c] +=
                    0.1 * fade *
                    std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate + c + hz);
            }
        }
    }
    writeSource(dir / "long.wav", kRate, samples);
    JobSettings settings = settingsFor("HR");
    settings.hiResType = 1;
    const std::filesystem::path result = convert("long.wav", settings);

    ComparePair pair;
    std::string error;
    ASSERT_TRUE(loadComparePair(dir / "long.wav", result, std::nullopt, std::nullopt, pair, error)) << error;
    ASSERT_TRUE(pair.hasRemoved);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        float peak = 0.0f;
        for (std::uint64_t j = 0; j < pair.lanes[0].frames(); ++j) {
            peak = std::max(peak, std::fabs(pair.lanes[0].audio[j * 2 + channel]));
        }
        EXPECT_LT(pair.removedLevels[channel].peakDb, 20.0 * std::log10(peak) - 50.0);
        EXPECT_LT(pair.removedLevels[channel].rmsDb, rmsDb(pair.lanes[0], channel) - 50.0);
    }
}

// Pop and click removal takes out the clicks and nothing else: the removed lane holds energy only within a
// millisecond of each, and its events are the clicks, also within a span that starts later.
TEST_F(ComparePairTest, RemovedClicksAreFoundWhereTheyWere) {
    constexpr double kRate = 44100.0;
    struct Click {
        double seconds;
        double left;
        double right;
    };
    const Click clicks[] = {{0.25, 0.8, 0.8}, {0.5, 0.6, 0.0}, {0.75, 0.0, 0.7}};
    std::vector<double> samples = bandLimitedNoise(kRate, 44100, 7);
    for (double& v : samples) {
        v *= 0.1;
    }
    for (const Click& click : clicks) {
        const auto frame = static_cast<std::size_t>(click.seconds * kRate);
        for (std::size_t i = frame; i < frame + 2; ++i) {
            samples[2 * i] += click.left;
            samples[2 * i + 1] += click.right;
        }
    }
    writeSource(dir / "clicks.wav", kRate, samples);
    JobSettings settings = plainPhonograph();
    settings.phonographPopClick = 2;
    const std::filesystem::path result = convert("clicks.wav", settings);

    ComparePair pair;
    std::string error;
    ASSERT_TRUE(loadComparePair(dir / "clicks.wav", result, std::nullopt, std::nullopt, pair, error))
        << error;
    ASSERT_TRUE(pair.hasRemoved);
    const Lane& removed = pair.lanes[2];
    const auto nearClick = [&](std::uint64_t frame) {
        return std::any_of(std::begin(clicks), std::end(clicks), [&](const Click& click) {
            return std::fabs(static_cast<double>(frame) / kRate - click.seconds) <= 0.001;
        });
    };
    double near = 0.0;
    double far = 0.0;
    float farPeak = 0.0f;
    for (std::uint64_t j = 0; j < removed.frames(); ++j) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float x = removed.audio[j * 2 + c];
            (nearClick(j) ? near : far) += static_cast<double>(x) * x;
            farPeak = nearClick(j) ? farPeak : std::max(farPeak, std::fabs(x));
        }
    }
    EXPECT_GT(near, 0.1);
    EXPECT_LT(far, near * 1e-6);
    EXPECT_LT(farPeak, 1e-4f);

    ASSERT_EQ(pair.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(pair.events[i].time, clicks[i].seconds, 0.001);
        EXPECT_GT(pair.events[i].peakDb, -10.0);
    }
    EXPECT_EQ(pair.events[1].channel, 0u);
    EXPECT_EQ(pair.events[2].channel, 1u);

    ComparePair later;
    ASSERT_TRUE(loadComparePair(dir / "clicks.wav", result, 0.4, 0.9, later, error)) << error;
    EXPECT_DOUBLE_EQ(later.fromSeconds, 0.4);
    EXPECT_DOUBLE_EQ(later.toSeconds, 0.9);
    for (const Lane& lane : later.lanes) {
        EXPECT_EQ(lane.frames(), 22050u) << lane.title;
    }
    ASSERT_EQ(later.events.size(), 2u);
    EXPECT_NEAR(later.events[0].time, 0.5, 0.001);
    EXPECT_NEAR(later.events[1].time, 0.75, 0.001);
}

// A surround upmix keeps none of the source's channels as they were: each output channel gets its own lane,
// aligned, and nothing is called removed.
TEST_F(ComparePairTest, AChannelChangingEnhancementGivesALanePerOutputChannel) {
    writeSource(dir / "take.wav", 44100.0, bandLimitedNoise(44100.0, 22050, 3));
    JobSettings settings = settingsFor("OV51");
    settings.hiResType = 0;
    const std::filesystem::path result = convert("take.wav", settings);

    ComparePair pair;
    std::string error;
    ASSERT_TRUE(loadComparePair(dir / "take.wav", result, std::nullopt, std::nullopt, pair, error)) << error;
    EXPECT_FALSE(pair.hasRemoved);
    EXPECT_TRUE(pair.removedLevels.empty() && pair.events.empty());
    EXPECT_EQ(pair.alignment.gain, 1.0);
    std::vector<std::string> titles;
    for (const Lane& lane : pair.lanes) {
        titles.push_back(lane.title);
        EXPECT_EQ(lane.frames(), 22050u);
        EXPECT_TRUE(lane.waveform.has_value());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Source", "Result L", "Result R", "Result C", "Result LFE",
                                                "Result sL", "Result sR"}));
    EXPECT_EQ(pair.lanes[1].channels, 1u);
    double correlation = 0.0;
    EXPECT_EQ(bestLag(pair.lanes[0], 0, pair.lanes[1], 0, 50, correlation), 0);
    EXPECT_GT(correlation, 0.99);
}

TEST_F(ComparePairTest, PairsThatCannotBeAlignedAreRefusedWithTheReason) {
    writeSource(dir / "take.wav", 44100.0, bandLimitedNoise(44100.0, 4410, 5));
    writeSource(dir / "other.wav", 44100.0, bandLimitedNoise(44100.0, 2205, 6));
    test::writeFile(dir / "take.mp3", ByteBuffer(64, 0));
    const std::filesystem::path otherResult = convert("other.wav", settingsFor("HR"));
    struct Case {
        std::filesystem::path result;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "take.wav", "take.wav was not written by Aurelith"},
        {dir / "take.mp3", "Cannot read take.mp3: unsupported file type."},
        {dir / "gone.wav", "Cannot read gone.wav: no such file."},
        {otherResult, otherResult.filename().string() + " was not converted from take.wav"},
    };
    for (const Case& c : cases) {
        ComparePair pair;
        std::string error;
        EXPECT_FALSE(loadComparePair(dir / "take.wav", c.result, std::nullopt, std::nullopt, pair, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(pair.lanes.empty());
    }
}

} // namespace
} // namespace aurelith
