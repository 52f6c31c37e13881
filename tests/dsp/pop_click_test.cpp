#include "dsp/phono/pop_click.h"

#include "support/signals.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace aurelith {
namespace {

using test::phasor;

constexpr double kRate = 44100.0;
constexpr std::uint64_t kWindow = 882;
constexpr std::uint64_t kMargin = 15;

std::unique_ptr<AudioFile> popClickJob(double rate, std::uint32_t frames, double ccc) {
    auto job = std::make_unique<AudioFile>("/music/side-a.wav", false, false);
    job->dstFrameRate = rate;
    job->dstFrames = frames;
    job->ccc = ccc;
    return job;
}

// A stereo tone: amplitude x sin at freq, the right channel phase-shifted so that the side signal is not 0.
std::vector<double> stereoTone(std::size_t frames, double freq, double amplitude, double rightPhase) {
    std::vector<double> v(2 * frames);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = 2.0 * std::numbers::pi * freq * static_cast<double>(n) / kRate;
        v[2 * n] = amplitude * std::sin(t);
        v[2 * n + 1] = amplitude * std::sin(t + rightPhase);
    }
    return v;
}

// The local RMS of one channel at frame n, summed afresh over the window of the frame.
double localRms(const std::vector<double>& stereo, std::size_t channel, std::uint64_t n,
                std::uint64_t window) {
    const std::uint64_t frames = stereo.size() / 2;
    const std::uint64_t start =
        std::min(n + 1 > window / 2 ? n + 1 - window / 2 : std::uint64_t{0}, frames - window);
    double sum = 0.0;
    for (std::uint64_t k = start; k < start + window; ++k) {
        sum += stereo[2 * k + channel] * stereo[2 * k + channel];
    }
    return std::sqrt(sum / static_cast<double>(window));
}

// Checks one channel of a repair: every sample in [first, last] louder than its local RMS in the input is
// at levelDb below that RMS with its sign kept; every other sample is exactly the input's.
void expectRepairedRange(const std::vector<double>& in, const std::vector<double>& out, std::size_t channel,
                         std::uint64_t first, std::uint64_t last, double levelDb) {
    const double level = std::pow(10.0, levelDb / 20.0);
    std::size_t repaired = 0;
    for (std::uint64_t n = 0; n < in.size() / 2; ++n) {
        const double v = in[2 * n + channel];
        const double rms = localRms(in, channel, n, kWindow);
        if (n >= first && n <= last && std::abs(v) > rms) {
            ++repaired;
            ASSERT_NEAR(out[2 * n + channel], std::copysign(level * rms, v), 1e-9 * rms)
                << "channel " << channel << " frame " << n;
        } else {
            ASSERT_EQ(out[2 * n + channel], v) << "channel " << channel << " frame " << n;
        }
    }
    EXPECT_GT(repaired, 1u) << "the range holds the click and louder music samples";
}

// The removal as a plain run over full-length buffers: squares, level ratios in dB of the samples and of the
// side signal, and a frame-by-frame event walk that scans the whole look-ahead of every frame. Its running
// sums add and remove the squares in the same order as the stage, so that the two agree bit for bit.
std::vector<double> plainRemoval(std::vector<double> x, double rate, double ccc) {
    const auto lengths = kernel::popClickLengths(rate);
    const std::uint64_t w = lengths.window;
    const std::uint64_t frames = x.size() / 2;
    const auto pass = [&](double sampleDb, bool useSide, double sideDb, double levelDb) {
        std::vector<double> squares(2 * frames);
        std::vector<double> ratio(2 * frames);
        std::vector<double> sideRatio(2 * frames);
        std::vector<double> side(frames);
        for (std::uint64_t n = 0; n < frames; ++n) {
            squares[2 * n] = x[2 * n] * x[2 * n];
            squares[2 * n + 1] = x[2 * n + 1] * x[2 * n + 1];
            side[n] = (x[2 * n] - x[2 * n + 1]) * 0.5;
        }
        for (std::size_t c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (std::uint64_t k = 0; k < w; ++k) {
                sum += squares[2 * k + c];
            }
            std::uint64_t start = 0;
            for (std::uint64_t n = 0; n < frames; ++n) {
                const std::uint64_t wanted = std::min(n + 1 > w / 2 ? n + 1 - w / 2 : 0, frames - w);
                if (wanted > start) {
                    start = wanted;
                    sum += squares[2 * (start + w - 1) + c] - squares[2 * (start - 1) + c];
                }
                const double rms = std::sqrt(sum / static_cast<double>(w));
                ratio[2 * n + c] = 20.0 * std::log10(std::abs(x[2 * n + c]) / rms);
                sideRatio[2 * n + c] = 20.0 * std::log10(std::abs(side[n]) / rms);
            }
        }
        for (std::size_t c = 0; c < 2; ++c) {
            const auto hit = [&](std::uint64_t n) {
                return ratio[2 * n + c] > sampleDb && (!useSide || sideRatio[2 * n + c] > sideDb);
            };
            bool inEvent = false;
            std::uint64_t start = 0;
            std::uint64_t last = 0;
            std::uint64_t unrepaired = 0;
            std::uint64_t n = 0;
            while (n < frames) {
                if (!inEvent) {
                    if (hit(n)) {
                        inEvent = true;
                        start = last = n;
                    }
                    ++n;
                    continue;
                }
                bool ahead = false;
                for (std::uint64_t k = n; k < std::min(n + lengths.lookAhead, frames); ++k) {
                    ahead = ahead || hit(k);
                }
                if (ahead) {
                    last = n++;
                    continue;
                }
                const std::uint64_t first =
                    std::max(start > lengths.margin ? start - lengths.margin : 0, unrepaired);
                const std::uint64_t end = std::min(last + lengths.margin, frames - 1);
                for (std::uint64_t k = first; k <= end; ++k) {
                    if (ratio[2 * k + c] > 0.0) {
                        x[2 * k + c] *= std::pow(10.0, (levelDb - ratio[2 * k + c]) / 20.0);
                    }
                }
                unrepaired = end + 1;
                inEvent = false;
                n = end + 1;
            }
        }
    };
    if (ccc < 20.0) {
        pass(16.0, false, 0.0, -14.0);
    }
    pass(14.0, true, 9.0, -16.0);
    return x;
}

// ---- Lengths and event grouping ----

TEST(PopClickLengths, FollowTheFrameRate) {
    struct Case {
        double rate;
        kernel::PopClickLengths expected;
    };
    for (const Case c : {Case{44100.0, {882, 25, 15}}, Case{48000.0, {960, 27, 16}},
                         Case{88200.0, {1764, 50, 30}}, Case{96000.0, {1920, 54, 33}}}) {
        SCOPED_TRACE(c.rate);
        const auto lengths = kernel::popClickLengths(c.rate);
        EXPECT_EQ(lengths.window, c.expected.window);
        EXPECT_EQ(lengths.lookAhead, c.expected.lookAhead);
        EXPECT_EQ(lengths.margin, c.expected.margin);
    }
}

TEST(PopClickMarkEvents, GroupsHitsIntoEventsWidenedByTheMargin) {
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    struct Case {
        const char* name;
        std::uint64_t frames;
        std::vector<std::uint64_t> hits;
        std::uint64_t lookAhead;
        std::uint64_t margin;
        std::vector<Range> marked;
    };
    const Case cases[] = {
        {"one hit", 100, {40}, 25, 15, {{25, 55}}},
        {"hits less than the look-ahead apart are one event", 100, {40, 60}, 25, 5, {{35, 65}}},
        {"hits the look-ahead apart still join", 100, {40, 65}, 25, 5, {{35, 70}}},
        {"hits farther apart are two events", 100, {40, 66}, 25, 5, {{35, 45}, {61, 71}}},
        {"a margin frame after the last hit never starts an event", 60, {10, 16}, 3, 10, {{0, 20}}},
        {"the next event starts after the frames marked before", 100, {40, 66}, 25, 15, {{25, 81}}},
        {"the margin stops at both ends of the track", 100, {3, 97}, 25, 15, {{0, 18}, {82, 99}}},
        {"an event open at the last frame stays unmarked", 100, {80, 99}, 25, 5, {}},
        {"a hit on the last frame alone stays unmarked", 100, {99}, 25, 5, {}},
        {"no hits", 100, {}, 25, 5, {}},
    };
    constexpr std::uint8_t kHitBit = 0x02;
    constexpr std::uint8_t kMarkBit = 0x08;
    constexpr std::uint8_t kOtherBit = 0x01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> flags(c.frames, 0);
        for (std::uint64_t n = 0; n < c.frames; n += 7) {
            flags[n] |= kOtherBit;
        }
        for (const std::uint64_t hit : c.hits) {
            flags[hit] |= kHitBit;
        }
        const std::vector<std::uint8_t> before = flags;
        const std::uint64_t marked = kernel::markEvents(flags, kHitBit, kMarkBit, c.lookAhead, c.margin);
        std::uint64_t expectedCount = 0;
        for (std::uint64_t n = 0; n < c.frames; ++n) {
            const bool inRange = std::any_of(c.marked.begin(), c.marked.end(),
                                             [n](const Range& r) { return n >= r.first && n <= r.second; });
            expectedCount += inRange ? 1 : 0;
            EXPECT_EQ((flags[n] & kMarkBit) != 0, inRange) << "frame " << n;
            EXPECT_EQ(flags[n] & ~kMarkBit, before[n]) << "frame " << n;
        }
        EXPECT_EQ(marked, expectedCount);
    }
}

// ---- Detection passes ----

TEST(PopClickCrackle, RepairsOnlyClicksTheActivePassesCanSee) {
    // A click 20 dB above the RMS of a tone in one channel shows in the side signal 14 dB above it: the
    // second pass repairs it to -16 dB. In phase in both channels it has no side signal; only the first
    // pass, which runs below a channel correlation of 20 dB, repairs that, to -14 dB.
    constexpr std::uint32_t kFrames = 10000;
    constexpr std::uint64_t kClick = 5000;
    constexpr double kAmplitude = 1000.0;
    const double click = 10.0 * kAmplitude / std::sqrt(2.0);
    constexpr double kUntouched = 0.0;
    struct Case {
        const char* name;
        double ccc;
        double left;
        double right;
        double leftLevel;
        double rightLevel;
    };
    const Case cases[] = {
        {"one channel, second pass", 30.0, click, 0.0, -16.0, kUntouched},
        {"in phase in both channels, second pass only", 30.0, click, click, kUntouched, kUntouched},
        {"opposite signs, second pass", 30.0, click, -click, -16.0, -16.0},
        {"one channel, first pass", 10.0, 0.0, -click, kUntouched, -14.0},
        {"in phase in both channels, first pass", 10.0, click, click, -14.0, -14.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> in = stereoTone(kFrames, 441.0, kAmplitude, 1.0);
        in[2 * kClick] += c.left;
        in[2 * kClick + 1] += c.right;
        std::vector<double> out = in;
        auto job = popClickJob(kRate, kFrames, c.ccc);
        PopClick_Crackle(*job, out, true, false);
        ASSERT_EQ(job->error, 0);
        const double levels[2] = {c.leftLevel, c.rightLevel};
        for (std::size_t channel = 0; channel < 2; ++channel) {
            if (levels[channel] == kUntouched) {
                for (std::uint64_t n = 0; n < kFrames; ++n) {
                    ASSERT_EQ(out[2 * n + channel], in[2 * n + channel]) << "frame " << n;
                }
            } else {
                expectRepairedRange(in, out, channel, kClick - kMargin, kClick + kMargin, levels[channel]);
            }
        }
    }
}

TEST(PopClickCrackle, LogsEachPassAndEndsCleared) {
    // The first pass repairs the click, so the second, on its output, finds nothing left.
    constexpr std::uint32_t kFrames = 10000;
    std::vector<double> buffer = stereoTone(kFrames, 441.0, 1000.0, 1.0);
    buffer[2 * 2500] += 8000.0;
    auto job = popClickJob(kRate, kFrames, 10.0);
    job->error = kErrorUnknown | kErrorCancelled;
    test::LogCapture log;
    PopClick_Crackle(*job, buffer, true, false);
    EXPECT_EQ(job->error, kErrorCancelled);
    const std::vector<std::string> expected = {
        "<Info>  Pop-Click Removal",
        "<Info>  Pop/click pass 1 : channel = 0, samples over threshold = 1 (0.010000%)",
        "<Info>  Pop/click pass 1 : channel = 1, samples over threshold = 0 (0.000000%)",
        "<Info>  Pop/click pass 2 : channel = 0, samples over threshold = 0 (0.000%)",
        "<Info>  Pop/click pass 2 : channel = 1, samples over threshold = 0 (0.000%)",
    };
    EXPECT_EQ(log.lines(), expected);
    const RowTexts texts = job->rowTexts();
    EXPECT_EQ(texts.stateTableText, "Pop-Click Removal...");
    EXPECT_EQ(texts.progressTableText, "100%");
}

TEST(PopClickCrackle, TrackNoLongerThanTheWindowIsLeftAlone) {
    struct Case {
        double rate;
        std::uint32_t frames;
        bool tooShort;
    };
    for (const Case c : {Case{44100.0, 0, true}, Case{44100.0, 882, true}, Case{96000.0, 1920, true},
                         Case{44100.0, 883, false}}) {
        SCOPED_TRACE(c.frames);
        std::vector<double> buffer = stereoTone(c.frames, 441.0, 1000.0, 1.0);
        if (c.frames > 0) {
            buffer[c.frames] = 20000.0;
        }
        const std::vector<double> in = buffer;
        auto job = popClickJob(c.rate, c.frames, 30.0);
        job->error = kErrorUnknown | kErrorCancelled;
        test::LogCapture log;
        PopClick_Crackle(*job, buffer, true, true);
        EXPECT_EQ(job->error, kErrorCancelled);
        EXPECT_EQ(log.contains("<WARNING>  Track is too short to perform Pop-Click Removal"), c.tooShort);
        EXPECT_EQ(log.contains("<Info>  Pop-Click Removal"), !c.tooShort);
        EXPECT_EQ(buffer == in, c.tooShort);
    }
}

TEST(PopClickCrackle, CallsNoValidJobMakesAreInternalFaults) {
    struct Case {
        const char* name;
        double rate;
        std::uint32_t bufferFrames;
        bool popClick;
        bool crackle;
        const char* line;
    };
    const Case cases[] = {
        {"neither mode", 44100.0, 4000, false, false,
         "<ERROR> bPopClickRemoval or bCrackleRemoval must be set in PopClick_Crackle"},
        {"unknown rate", 22050.0, 4000, true, false,
         "<ERROR> Destination frame rate 22050.000000 is unknown in PopClick_Crackle"},
        {"buffer shorter than the track", 44100.0, 3999, false, true,
         "<ERROR> Unexpected buffer size in PopClick_Crackle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> buffer = stereoTone(c.bufferFrames, 441.0, 1000.0, 1.0);
        buffer[2 * 2000] = 20000.0;
        const std::vector<double> in = buffer;
        auto job = popClickJob(c.rate, 4000, 30.0);
        test::LogCapture log;
        PopClick_Crackle(*job, buffer, c.popClick, c.crackle);
        EXPECT_EQ(job->error, kErrorUnknown);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_EQ(buffer, in);
    }
}

TEST(PopClickCrackle, AgreesBitForBitWithAPlainFullBufferRun) {
    // Dense clicks of every kind on music-like noise at 48 kHz with an odd length: clusters that merge into
    // one event, clicks in the margins of others, clicks on the first and on the last frames, and clicks in
    // digital silence, where the window sums of whole-numbered samples come back to exactly 0. Fractional
    // samples make every rounding of the running sums show.
    constexpr double kRate48 = 48000.0;
    constexpr std::uint64_t kFrames = 3 * 48000 + 7;
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole-numbered samples" : "fractional samples");
        std::mt19937 random(48000);
        std::normal_distribution<double> noise(0.0, 1.0);
        std::uniform_int_distribution<std::uint64_t> where(0, kFrames - 1);
        std::uniform_real_distribution<double> size(-40000.0, 40000.0);
        std::vector<double> in(2 * kFrames);
        double low[2] = {0.0, 0.0};
        for (std::uint64_t n = 0; n < kFrames; ++n) {
            const bool silent = n >= 60000 && n < 70000;
            for (std::size_t c = 0; c < 2; ++c) {
                low[c] = 0.99 * low[c] + 30.0 * noise(random);
                const double v = low[c] + 0.5 * low[1 - c] + 50.0 * noise(random);
                in[2 * n + c] = silent ? 0.0 : whole ? std::round(v) : v;
            }
        }
        std::vector<std::uint64_t> places = {0, 1, 40, kFrames - 30, kFrames - 1, 65000, 65020, 65100};
        for (int i = 0; i < 400; ++i) {
            const std::uint64_t n = where(random);
            places.push_back(n);
            places.push_back(std::min(n + 1 + where(random) % 60, kFrames - 1));
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            const double v = size(random);
            in[2 * places[i] + i % 2] += v;
            if (i % 3 == 0) {
                in[2 * places[i] + 1 - i % 2] += i % 2 == 0 ? v : -v;
            }
        }
        for (const double ccc : {30.0, 10.0}) {
            SCOPED_TRACE(ccc);
            std::vector<double> out = in;
            auto job = popClickJob(kRate48, kFrames, ccc);
            PopClick_Crackle(*job, out, true, false);
            ASSERT_EQ(job->error, 0);
            const std::vector<double> expected = plainRemoval(in, kRate48, ccc);
            ASSERT_NE(expected, in);
            for (std::uint64_t i = 0; i < out.size(); ++i) {
                ASSERT_EQ(out[i], expected[i]) << "frame " << i / 2 << " channel " << i % 2;
            }
        }
    }
}

TEST(PopClickPass, JudgesByTheLevelRatioWhereTheSquaresCannotDecide) {
    // A left sample at frame 5000 of a tone whose square lies a hair (1e-10) off a threshold times the mean
    // square of its window, where only the level ratio decides; and a window whose running sum rounds to
    // below 0 once two samples of very different size have passed through it, where there is no ratio.
    constexpr std::uint64_t kFrames = 10000;
    constexpr std::uint64_t kAt = 5000;
    constexpr double kHair = 1e-10;
    const auto lengths = kernel::popClickLengths(kRate);
    const auto w = static_cast<double>(lengths.window);
    const kernel::ClickPass first{16.0, false, 0.0, -14.0};
    const kernel::ClickPass second{14.0, true, 9.0, -16.0};
    enum class Signal { Tone, Rounded };
    struct Case {
        const char* name;
        Signal signal;
        const kernel::ClickPass& pass;
        double sampleDb;
        double sideDb;
        std::uint64_t hits;
    };
    const Case cases[] = {
        {"sample a hair above", Signal::Tone, first, 16.0 + kHair, 0.0, 1},
        {"sample a hair below", Signal::Tone, first, 16.0 - kHair, 0.0, 0},
        {"side a hair above", Signal::Tone, second, 20.0, 9.0 + kHair, 1},
        {"side a hair below", Signal::Tone, second, 20.0, 9.0 - kHair, 0},
        {"window summing below 0", Signal::Rounded, first, 0.0, 0.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = stereoTone(kFrames, 441.0, 1000.0, 1.0);
        if (c.signal == Signal::Tone) {
            // The sample v at a ratio of r dB to its window: v^2 = t (rest + v^2) / w with t = 10^(r / 10).
            double rest = 0.0;
            for (std::uint64_t k = kAt + 1 - lengths.window / 2; k <= kAt + lengths.window / 2; ++k) {
                rest += k == kAt ? 0.0 : x[2 * k] * x[2 * k];
            }
            const double t = std::pow(10.0, c.sampleDb / 10.0);
            const double square = t * rest / (w - t);
            x[2 * kAt] = std::sqrt(square);
            if (c.sideDb != 0.0) {
                const double side = std::sqrt(std::pow(10.0, c.sideDb / 10.0) * (rest + square) / w);
                x[2 * kAt + 1] = x[2 * kAt] - 2.0 * side;
            }
        } else {
            // 1e16 + 2.25 rounds to 1e16 + 2: the window sums to -0.25 once both samples have left it. The
            // large sample is the one hit; no frame of the silence after it has a ratio.
            for (std::uint64_t n = 0; n < kFrames; ++n) {
                x[2 * n] = 0.0;
            }
            x[2 * 1000] = 1e8;
            x[2 * 1001] = 1.5;
        }
        std::vector<std::uint8_t> flags(kFrames);
        std::vector<double> work(kernel::clickPassWork(kFrames, lengths, 1));
        ProgressCountdown progress(nullptr, kFrames, 0);
        const auto hits = kernel::clickPass(x, lengths, c.pass, 1, flags, work, progress);
        EXPECT_EQ(hits[0], c.hits);
    }
}

// Long enough to be split between many processors. A part must start from the running window sums that one
// pass over all the frames before it has there, to the bit, and must not see the repairs its neighbours make
// meanwhile: clicks at and around every boundary, a burst of them across one and digital silence across
// another give the same samples, counts, flags and progress in any number of parts.
TEST(PopClickPass, SplitIntoPartsEqualsOnePartBitForBit) {
    constexpr std::uint64_t kFrames = 5 * 65536 + 7;
    const auto lengths = kernel::popClickLengths(kRate);
    std::mt19937 random(65536);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_real_distribution<double> size(-40000.0, 40000.0);
    std::uniform_int_distribution<std::uint64_t> where(0, kFrames - 1);
    std::vector<double> in(2 * kFrames);
    double low[2] = {0.0, 0.0};
    for (std::uint64_t n = 0; n < kFrames; ++n) {
        const bool silent = n + 3000 >= kFrames / 3 && n < kFrames / 3 + 3000;
        for (std::size_t c = 0; c < 2; ++c) {
            low[c] = 0.99 * low[c] + 30.0 * noise(random);
            in[2 * n + c] = silent ? 0.0 : low[c] + 0.5 * low[1 - c] + 50.0 * noise(random);
        }
    }
    // In one channel, or in both with opposite signs, so that both passes find them.
    const auto click = [&](std::uint64_t n, bool both) {
        const double v = size(random);
        in[2 * n + n % 2] += v;
        if (both) {
            in[2 * n + 1 - n % 2] -= v;
        }
    };
    const unsigned splits[] = {2, 3, 5, 64};
    for (const unsigned parts : splits) {
        for (unsigned part = 1; part < parts; ++part) {
            const std::uint64_t boundary = kFrames * part / parts;
            for (const std::uint64_t offset : {0, 1, 2, 30, 440, 441, 442, 881, 882, 883}) {
                click(boundary + offset, offset % 3 == 0);
                click(boundary - 1 - offset, offset % 3 == 1);
            }
        }
    }
    for (std::uint64_t n = kFrames / 2 - 1500; n < kFrames / 2 + 1500; n += 7) {
        click(n, n % 3 == 0);
    }
    click(kFrames / 3, true);
    click(kFrames / 3 + 100, false);
    for (int i = 0; i < 2000; ++i) {
        click(where(random), i % 3 == 0);
    }

    struct Run {
        std::vector<double> out;
        std::vector<std::uint8_t> flags;
        std::vector<std::array<std::uint64_t, 2>> counts;
        std::uint32_t progress = 0;
    };
    const kernel::ClickPass passes[] = {{16.0, false, 0.0, -14.0}, {14.0, true, 9.0, -16.0}};
    const auto run = [&](unsigned parts) {
        Run r{in, std::vector<std::uint8_t>(kFrames), {}, 0};
        std::vector<double> work(kernel::clickPassWork(kFrames, lengths, parts));
        ProgressCountdown progress(nullptr, 1000, 0);
        for (const kernel::ClickPass& pass : passes) {
            r.counts.push_back(kernel::clickPass(r.out, lengths, pass, parts, r.flags, work, progress));
        }
        r.progress = progress.count();
        return r;
    };
    const Run one = run(1);
    for (const auto& counts : one.counts) {
        ASSERT_GT(counts[0], 100u);
        ASSERT_GT(counts[1], 100u);
    }
    EXPECT_EQ(one.progress, 2 * 5 * kFrames / 1000);
    for (const unsigned parts : splits) {
        SCOPED_TRACE(parts);
        const Run split = run(parts);
        EXPECT_EQ(split.counts, one.counts);
        EXPECT_EQ(split.progress, one.progress);
        EXPECT_TRUE(split.flags == one.flags);
        for (std::uint64_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(split.out[i]), std::bit_cast<std::uint64_t>(one.out[i]))
                << "frame " << i / 2 << " channel " << i % 2;
        }
    }
}

// ---- Crackle mode ----

TEST(PopClickCrackle, CrackleModeKeepsTheLowBandThroughARepairedEvent) {
    // One period of 100 Hz centred on the click: pop/click mode pulls the tone's samples in the event down
    // with the click, crackle mode gives back the band below 2 kHz of the input.
    constexpr std::uint32_t kFrames = 44100;
    constexpr std::size_t kClick = 22050;
    constexpr std::size_t kPeriod = 441;
    std::vector<double> in = stereoTone(kFrames, 100.0, 3000.0, 0.5);
    in[2 * kClick] += 25000.0;
    const auto reference = phasor(in, 2, 0, kRate, 100.0, kClick - kPeriod / 2, kPeriod);
    // The click keeps its own band below 2 kHz in crackle mode, so it loses less there.
    struct Case {
        bool crackle;
        double minError;
        double maxError;
        double clickDb;
    };
    for (const Case c : {Case{true, 0.0, 1e-4, -15.0}, Case{false, 0.01, 1.0, -20.0}}) {
        SCOPED_TRACE(c.crackle);
        std::vector<double> out = in;
        auto job = popClickJob(kRate, kFrames, 30.0);
        PopClick_Crackle(*job, out, !c.crackle, c.crackle);
        ASSERT_EQ(job->error, 0);
        const double error =
            std::abs(phasor(out, 2, 0, kRate, 100.0, kClick - kPeriod / 2, kPeriod) - reference) /
            std::abs(reference);
        EXPECT_GE(error, c.minError);
        EXPECT_LE(error, c.maxError);
        const double tone = 3000.0 * std::sin(2.0 * std::numbers::pi * 100.0 * kClick / kRate);
        EXPECT_LE(20.0 * std::log10(std::abs(out[2 * kClick] - tone) / 25000.0), c.clickDb);
        EXPECT_LT(std::abs(out[2 * 1000 + 1] - in[2 * 1000 + 1]), 1e-5 * 3000.0) << "far from the click";
    }
}

// ---- A needle drop ----

TEST(PopClickCrackle, NeedleDropLosesItsClicksAndKeepsTheMusicBetweenThem) {
    constexpr std::uint32_t kFrames = 10 * 44100;
    constexpr std::size_t kClicks = 50;
    std::mt19937 random(20240611);
    std::normal_distribution<double> hiss(0.0, 30.0);
    std::vector<double> music(2 * kFrames);
    const double tones[][3] = {{110.0, 4000.0, 0.3},
                               {220.0, 2500.0, 1.1},
                               {440.0, 2000.0, 2.0},
                               {1234.0, 1000.0, 0.7},
                               {3321.0, 500.0, 2.9}};
    for (std::size_t n = 0; n < kFrames; ++n) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            double v = hiss(random);
            for (const auto& tone : tones) {
                const double t = 2.0 * std::numbers::pi * tone[0] * static_cast<double>(n) / kRate;
                v += tone[1] * std::sin(t + (channel == 0 ? 0.0 : tone[2]));
            }
            music[2 * n + channel] = v;
        }
    }
    // Clicks of one to three samples, 20 to 30 times the music's RMS, in the left channel, the right one or
    // both with opposite signs (as a groove wall defect shows).
    struct Click {
        std::size_t first;
        std::size_t length;
    };
    std::vector<Click> clicks;
    std::vector<double> in = music;
    std::uniform_real_distribution<double> size(20.0 * 3700.0, 30.0 * 3700.0);
    std::uniform_int_distribution<std::size_t> jitter(0, 2000);
    for (std::size_t i = 0; i < kClicks; ++i) {
        const Click click{(i + 1) * (kFrames / (kClicks + 1)) + jitter(random) - 1000, 1 + i % 3};
        const double peak = (i % 2 == 0 ? 1.0 : -1.0) * size(random);
        const double shape[] = {1.0, -0.6, 0.3};
        for (std::size_t k = 0; k < click.length; ++k) {
            const double v = peak * shape[k];
            switch (i % 3) {
            case 0:
                in[2 * (click.first + k)] += v;
                break;
            case 1:
                in[2 * (click.first + k) + 1] += v;
                break;
            default:
                in[2 * (click.first + k)] += v;
                in[2 * (click.first + k) + 1] -= v;
                break;
            }
        }
        clicks.push_back(click);
    }
    for (const double ccc : {30.0, 10.0}) {
        SCOPED_TRACE(ccc);
        std::vector<double> out = in;
        auto job = popClickJob(kRate, kFrames, ccc);
        PopClick_Crackle(*job, out, true, false);
        ASSERT_EQ(job->error, 0);
        std::vector<bool> nearClick(kFrames, false);
        for (const Click& click : clicks) {
            for (std::size_t channel = 0; channel < 2; ++channel) {
                if (in[2 * click.first + channel] == music[2 * click.first + channel]) {
                    continue;
                }
                double peakIn = 0.0;
                double peakOut = 0.0;
                for (std::size_t n = click.first; n < click.first + click.length; ++n) {
                    peakIn = std::max(peakIn, std::abs(in[2 * n + channel]));
                    peakOut = std::max(peakOut, std::abs(out[2 * n + channel]));
                }
                EXPECT_LE(20.0 * std::log10(peakOut / peakIn), -20.0) << "click at " << click.first;
            }
            for (std::size_t n = click.first - kMargin; n < click.first + click.length + kMargin; ++n) {
                nearClick[n] = true;
            }
        }
        for (std::size_t n = 0; n < kFrames; ++n) {
            if (!nearClick[n]) {
                ASSERT_EQ(out[2 * n], in[2 * n]) << "frame " << n;
                ASSERT_EQ(out[2 * n + 1], in[2 * n + 1]) << "frame " << n;
            }
        }
    }
}

} // namespace
} // namespace aurelith
