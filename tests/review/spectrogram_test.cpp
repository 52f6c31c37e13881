/*
 * Tests computeSpectrogram, WaveformSummary, spanLevels and CompareView against audio built in the
 * test itself: sines, lone-sample clicks, seeded uniform noise and silence, all as interleaved
 * float frames. Each expectation is computed independently from the same samples, such as a min
 * and max walked frame by frame or spanLevels over the raw span, and the code under test must
 * agree with it, often exactly. handBuiltPair builds the three-lane pair that the CompareView
 * tests share, and expectSamePicture compares two pictures lane by lane, with exact equality on
 * levels and extremes.
 */
#include "review/compare_view.h"
#include "review/spectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace aurelith {
namespace {

// Interleaved frames of channels channels, each holding a sine of amplitude at freq.
std::vector<float> sineFrames(std::size_t frames, std::uint32_t channels, double rate, double freq,
                              double amplitude) {
    // The vector holds frames times channels floats. Frame n occupies indices n*channels up to
    // n*channels+channels-1, so with 2 channels frame 1 fills indices 2 and 3.
    std::vector<float> samples(frames * channels);
    for (std::size_t n = 0; n < frames; ++n) {
        // The value is computed in double and narrowed once, and every channel of the frame gets
        // the same value. With amplitude 1 the crest reads exactly 1.0 whenever n*freq/rate lands
        // on a quarter period.
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate);
        std::fill_n(samples.begin() + n * channels, channels, static_cast<float>(x));
    }
    return samples;
}

float levelAt(const SpectrogramTile& tile, std::uint32_t column, std::uint32_t row) {
    // Levels are stored column by column, each column holding tile.rows consecutive values. With
    // 200 rows, column 2 and row 5 is index 405.
    return tile.levels[std::size_t(column) * tile.rows + row];
}

TEST(Spectrogram, AFullScaleSineReadsZeroDecibelsInItsRowAndFarLessAnOctaveAway) {
    struct Case {
        double rate;
        double freq;
    };
    // 44.1 and 48 kHz use 4096-point FFTs, 96 kHz 8192 points.
    for (const Case c : {Case{44100.0, 1000.0}, Case{48000.0, 7000.0}, Case{96000.0, 1000.0}}) {
        SCOPED_TRACE(c.rate);
        // The axis runs from 20 Hz to the Nyquist frequency in 200 rows, so the top row follows
        // the rate: 22050, 24000 or 48000 Hz.
        const FrequencyAxis axis{20.0, c.rate / 2.0, 200};
        const auto samples = sineFrames(60000, 2, c.rate, c.freq, 1.0);
        // Columns well inside the sine, so that no window sees its start or end.
        const auto tile = computeSpectrogram(samples, 2, c.rate, 10000, 3000.0, 12, axis);
        ASSERT_EQ(tile.levels.size(), 12u * axis.rows);
        const std::uint32_t row = axis.rowOf(c.freq);
        for (std::uint32_t column = 0; column < tile.columns; ++column) {
            // The Hann window loses at most 1.42 dB between bins.
            EXPECT_LE(levelAt(tile, column, row), 0.05f) << column;
            EXPECT_GE(levelAt(tile, column, row), -1.45f) << column;
            const auto first = tile.levels.begin() + std::size_t(column) * axis.rows;
            // The largest level in the column must sit in the sine's own row, not merely be close
            // to 0 dB.
            EXPECT_EQ(std::max_element(first, first + axis.rows) - first, row) << column;
            // Rows an octave below and above must be more than 60 dB down, which bounds how far
            // the window's leakage reaches.
            EXPECT_LT(levelAt(tile, column, axis.rowOf(c.freq / 2.0)), -60.0f) << column;
            EXPECT_LT(levelAt(tile, column, axis.rowOf(c.freq * 2.0)), -60.0f) << column;
        }
    }
}

TEST(Spectrogram, SilenceAndFramesOutsideTheSamplesReadTheFloor) {
    const FrequencyAxis axis{20.0, 22050.0, 64};
    const std::vector<float> silence(20000 * 2, 0.0f);
    const auto sine = sineFrames(20000, 2, 44100.0, 1000.0, 1.0);
    // The check uses exact equality, so out-of-range and silent frames must produce the floor
    // constant itself and not a value near it.
    const auto isFloor = [](float level) { return level == kSpectrogramFloorDb; };
    // The three tiles are plain silence, a start at frame 30000, which lies past the 20000 frames,
    // and a start at frame 23000, which is also past the end.
    for (const auto& tile : {computeSpectrogram(silence, 2, 44100.0, 0, 5000.0, 4, axis),
                             computeSpectrogram(sine, 2, 44100.0, 30000, 5000.0, 4, axis),
                             computeSpectrogram(sine, 2, 44100.0, 23000, 1000.0, 4, axis)}) {
        ASSERT_EQ(tile.levels.size(), 4u * axis.rows);
        EXPECT_TRUE(std::all_of(tile.levels.begin(), tile.levels.end(), isFloor));
    }
}

TEST(Spectrogram, AClickShowsInTheColumnThatHoldsIt) {
    constexpr double kRate = 44100.0;
    const FrequencyAxis axis{20.0, kRate / 2.0, 100};
    struct Case {
        double framesPerColumn;
        bool neighboursSilent;
    };
    // One window per column below 2048 frames (half the FFT), windows spread across wider ones.
    for (const Case c : {Case{1000.0, false}, Case{3000.0, false}, Case{50000.0, true}}) {
        // Column 3 covers frames 3*framesPerColumn up to 4*framesPerColumn-1. The click is placed
        // at its first, middle and last frame, which for 1000 frames per column is 3000, 3500 and
        // 3999.
        const auto columnStart = static_cast<std::size_t>(3 * c.framesPerColumn);
        const auto columnEnd = static_cast<std::size_t>(4 * c.framesPerColumn);
        for (const std::size_t at : {columnStart, (columnStart + columnEnd) / 2, columnEnd - 1}) {
            // The buffer holds seven columns of stereo silence, so that the click's column has
            // quiet columns on both sides.
            std::vector<float> samples(static_cast<std::size_t>(7 * c.framesPerColumn) * 2, 0.0f);
            // In one channel only: the mean of the channels halves it.
            samples[at * 2 + 1] = 1.0f;
            // The same summary serves both loop passes, and each tile is made once with a null
            // summary and once with it, so both paths must show the click.
            const WaveformSummary summary(samples, 2);
            for (const WaveformSummary* withSummary :
                 {static_cast<const WaveformSummary*>(nullptr), &summary}) {
                SCOPED_TRACE(testing::Message() << c.framesPerColumn << " frames per column, click at " << at
                                                << (withSummary ? " with" : " without") << " summary");
                const auto tile =
                    computeSpectrogram(samples, 2, kRate, 0, c.framesPerColumn, 7, axis, withSummary);
                for (std::uint32_t row = 0; row < axis.rows; ++row) {
                    // A lone sample of 0.5 spreads over every bin at about -72 dB.
                    ASSERT_GT(levelAt(tile, 3, row), -80.0f) << row;
                    // Only the 50000-frame columns assert that columns 1 and 5 read the floor
                    // exactly. In the narrower cases a neighbouring column's FFT window can reach
                    // the click.
                    if (c.neighboursSilent) {
                        ASSERT_EQ(levelAt(tile, 1, row), kSpectrogramFloorDb) << row;
                        ASSERT_EQ(levelAt(tile, 5, row), kSpectrogramFloorDb) << row;
                    }
                }
            }
        }
    }
}

TEST(WaveformSummary, ColumnsAreTheMinimumAndMaximumOfTheirFrames) {
    constexpr std::uint64_t kFrames = 20000;
    // A fixed seed makes the noise, and so every expected extreme, the same on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(kFrames * 2);
    std::generate(samples.begin(), samples.end(), [&] { return uniform(random); });
    const WaveformSummary summary(samples, 2);
    struct Case {
        double framesPerColumn;
        std::uint64_t firstFrame;
        std::uint32_t columns;
    };
    // Each runs past the end of the samples; fractional widths and widths under a block read raw frames.
    for (const Case c : {Case{0.4, 19000, 3000}, Case{3.7, 123, 6000}, Case{100.0, 5, 250},
                         Case{256.0, 256, 90}, Case{1000.3, 77, 25}, Case{4097.0, 0, 6}}) {
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE(testing::Message()
                         << c.framesPerColumn << " frames per column, channel " << channel);
            const auto columns = summary.columns(channel, c.firstFrame, c.framesPerColumn, c.columns);
            ASSERT_EQ(columns.size(), c.columns);
            for (std::uint32_t column = 0; column < c.columns; ++column) {
                // A column's first frame is firstFrame plus column*framesPerColumn truncated,
                // mirroring how the summary must split fractional widths.
                const auto first = c.firstFrame + static_cast<std::uint64_t>(column * c.framesPerColumn);
                // The end is at least first+1, so a column narrower than a frame still covers one
                // frame, and it is clamped to the sample count. At 0.4 frames per column and
                // firstFrame 19000, column 2 covers frame 19000 alone and column 3 covers frame
                // 19001.
                const auto end = std::min(
                    kFrames, std::max(first + 1, c.firstFrame + static_cast<std::uint64_t>(
                                                                    (column + 1) * c.framesPerColumn)));
                OverviewColumn expected;
                // Columns that start at or past frame 20000 keep a default-constructed expected
                // value, so the summary must return that same default there.
                if (first < end) {
                    expected = {samples[first * 2 + channel], samples[first * 2 + channel]};
                    for (std::uint64_t f = first; f < end; ++f) {
                        expected.min = std::min(expected.min, samples[f * 2 + channel]);
                        expected.max = std::max(expected.max, samples[f * 2 + channel]);
                    }
                }
                ASSERT_EQ(columns[column].min, expected.min) << column;
                ASSERT_EQ(columns[column].max, expected.max) << column;
            }
        }
    }
}

// A summary made at once shares its blocks between the processors; one filled span by span, in any order,
// is what the comparison's passes make. Both hold each block's extremes and levels, the channel counts that
// run in vector registers and one that does not alike, up to a partial last block.
TEST(WaveformSummary, SummariesMadeAtOnceOrSpanBySpanHoldEveryBlock) {
    constexpr std::uint64_t kBlock = WaveformSummary::kBlockFrames;
    constexpr std::uint64_t kFrames = 700 * kBlock + 77;
    constexpr std::uint64_t kSpan = 16 * kBlock;
    // The block count is rounded up, so the trailing 77 frames count as one more block.
    const auto blocks = static_cast<std::uint32_t>((kFrames + kBlock - 1) / kBlock);
    for (const std::uint32_t channels : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        std::mt19937 random(channels);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> samples(kFrames * channels);
        std::generate(samples.begin(), samples.end(), [&] { return uniform(random); });
        const WaveformSummary atOnce(samples, channels);
        // The Deferred form holds the samples without summarising any block until summarise is
        // called.
        WaveformSummary bySpans(samples, channels, WaveformSummary::Deferred{});
        for (std::uint64_t end = kFrames; end > 0;) {
            // The start is end-1 rounded down to a multiple of kSpan. The first call takes the
            // final, possibly partial span and each later call the whole span before it, down to
            // frame 0, so the blocks are filled last first.
            const std::uint64_t first = (end - 1) / kSpan * kSpan;
            bySpans.summarise(first, end);
            end = first;
        }
        const SpanLevels expected = spanLevels(samples, channels, 0, kFrames);
        for (const WaveformSummary* summary : {&atOnce, static_cast<const WaveformSummary*>(&bySpans)}) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                // Each column is exactly one block wide, so the column extremes are the stored
                // block extremes.
                const auto columns = summary->columns(c, 0, static_cast<double>(kBlock), blocks);
                for (std::uint32_t b = 0; b < blocks; ++b) {
                    // The running minimum and maximum start from the block's first sample. For the
                    // last block the loop stops at kFrames, not at the block's nominal end.
                    float low = samples[b * kBlock * channels + c];
                    float high = low;
                    for (std::uint64_t f = b * kBlock; f < std::min(kFrames, (b + 1) * kBlock); ++f) {
                        low = std::min(low, samples[f * channels + c]);
                        high = std::max(high, samples[f * channels + c]);
                    }
                    ASSERT_EQ(columns[b].min, low) << "block " << b;
                    ASSERT_EQ(columns[b].max, high) << "block " << b;
                }
            }
            // Levels read from the blocks must match spanLevels over the raw samples to within
            // 1e-9, for both ways of building the summary.
            EXPECT_NEAR(summary->levels(0, kFrames).rmsDb, expected.rmsDb, 1e-9);
            EXPECT_NEAR(summary->levels(0, kFrames).peakDb, expected.peakDb, 1e-9);
        }
    }
}

TEST(SpanLevels, AFullScaleSinePeaksAtZeroAndHasAnRmsOfMinusThreeDecibels) {
    // 48 samples a period, so that one of them lands on the crest; 1000 whole periods.
    const auto sine = sineFrames(48000, 2, 48000.0, 1000.0, 1.0);
    const SpanLevels levels = spanLevels(sine, 2, 0, 48000);
    EXPECT_NEAR(levels.peakDb, 0.0, 1e-6);
    // An RMS of -3.0103 dB is 20*log10(1/sqrt 2), the RMS of a full-scale sine.
    EXPECT_NEAR(levels.rmsDb, -3.0103, 1e-3);

    const std::vector<float> silence(1000, 0.0f);
    // Silence reads exactly -200 for both peak and RMS, so a zero level is reported as a fixed
    // value and not minus infinity.
    EXPECT_EQ(spanLevels(silence, 2, 0, 500).peakDb, -200.0);
    EXPECT_EQ(spanLevels(silence, 2, 0, 500).rmsDb, -200.0);

    // The summary's levels come from its blocks but must match the samples', partial blocks included.
    const WaveformSummary summary(sine, 2);
    // The spans start and end inside blocks, and the last one runs past the 48000 frames. Since
    // spanLevels gets the same bounds, both must treat the overrun alike.
    for (const auto& [first, end] :
         {std::pair<std::uint64_t, std::uint64_t>{0, 48000}, {100, 30001}, {300, 400}, {47000, 90000}}) {
        SCOPED_TRACE(first);
        const SpanLevels expected = spanLevels(sine, 2, first, end);
        EXPECT_NEAR(summary.levels(first, end).peakDb, expected.peakDb, 1e-9);
        EXPECT_NEAR(summary.levels(first, end).rmsDb, expected.rmsDb, 1e-9);
    }
}

// A pair of three lanes at 48 kHz, two seconds long, as loading would leave it: a source with a tone and a
// click, a result with the tone only and a summary of its own, and the removed click.
ComparePair handBuiltPair() {
    constexpr std::size_t kFrames = 96000;
    ComparePair pair;
    pair.rate = 48000.0;
    pair.alignment = {48000.0, 48000.0, 1.0, 0, 1.0, "metadata", "Declick", "Transparent"};
    const auto tone = sineFrames(kFrames, 2, pair.rate, 440.0, 0.5);
    pair.lanes.resize(3);
    // The tone has amplitude 0.5, so with no click a lane peaks at 20*log10(0.5), about -6.02 dB.
    pair.lanes[0] = {"Source", 2, SpillVector<float>(tone.begin(), tone.end()), std::nullopt};
    // The click of 1.0 sits at frame 60000 in the left channel, which is 1.25 s at 48 kHz.
    pair.lanes[0].audio[60000 * 2] = 1.0f;
    pair.lanes[1] = {"Result", 2, SpillVector<float>(tone.begin(), tone.end()), std::nullopt};
    // Only the Result lane is given a waveform summary, built over its own audio. The others stay
    // nullopt, so the view must cope with lanes that have a summary and lanes that do not.
    pair.lanes[1].waveform.emplace(std::span<const float>(pair.lanes[1].audio), 2);
    pair.lanes[2] = {"Removed", 1, SpillVector<float>(kFrames, 0.0f), std::nullopt};
    // The Removed lane is mono and holds only the click's 0.5, at the same frame as the source
    // click.
    pair.lanes[2].audio[60000] = 0.5f;
    pair.hasRemoved = true;
    pair.toSeconds = 2.0;
    return pair;
}

// Spectrogram levels and waveform extremes are compared exactly, so a cached path must reproduce
// the same floats as a fresh one.
void expectSamePicture(const ComparePicture& a, const ComparePicture& b) {
    ASSERT_EQ(a.lanes.size(), b.lanes.size());
    for (std::size_t lane = 0; lane < a.lanes.size(); ++lane) {
        SCOPED_TRACE(a.lanes[lane].title);
        EXPECT_EQ(a.lanes[lane].spectrogram.levels, b.lanes[lane].spectrogram.levels);
        ASSERT_EQ(a.lanes[lane].waveform.size(), b.lanes[lane].waveform.size());
        for (std::size_t channel = 0; channel < a.lanes[lane].waveform.size(); ++channel) {
            for (std::size_t c = 0; c < a.lanes[lane].waveform[channel].size(); ++c) {
                ASSERT_EQ(a.lanes[lane].waveform[channel][c].min, b.lanes[lane].waveform[channel][c].min);
                ASSERT_EQ(a.lanes[lane].waveform[channel][c].max, b.lanes[lane].waveform[channel][c].max);
            }
        }
        EXPECT_EQ(a.lanes[lane].levels.peakDb, b.lanes[lane].levels.peakDb);
        EXPECT_EQ(a.lanes[lane].levels.rmsDb, b.lanes[lane].levels.rmsDb);
    }
}

TEST(CompareView, APictureHasEveryLaneAtTheRequestedWidthOnOneAxis) {
    const ComparePair pair = handBuiltPair();
    CompareView view(pair);
    const ComparePicture picture = view.picture(0.25, 1.75, 300);
    // The asserts expect the picture to span 0 to 2 s, the pair's whole length, though 0.25 to
    // 1.75 s is asked for.
    EXPECT_DOUBLE_EQ(picture.startSeconds, 0.0);
    EXPECT_DOUBLE_EQ(picture.endSeconds, 2.0);
    // 24000 Hz is the Nyquist frequency of the pair's 48 kHz rate.
    EXPECT_DOUBLE_EQ(picture.axis.highHz, 24000.0);
    EXPECT_EQ(picture.caption.find('\n'), std::string::npos);
    ASSERT_EQ(picture.lanes.size(), pair.lanes.size());
    for (std::size_t lane = 0; lane < pair.lanes.size(); ++lane) {
        const LanePicture& out = picture.lanes[lane];
        SCOPED_TRACE(out.title);
        EXPECT_EQ(out.title, pair.lanes[lane].title);
        EXPECT_EQ(out.spectrogram.columns, 300u);
        EXPECT_EQ(out.spectrogram.rows, picture.axis.rows);
        EXPECT_EQ(out.spectrogram.levels.size(), 300u * picture.axis.rows);
        ASSERT_EQ(out.waveform.size(), pair.lanes[lane].channels);
        for (const auto& channel : out.waveform) {
            EXPECT_EQ(channel.size(), 300u);
        }
    }
    // The click at 1.25 s is in the Source and Removed lanes' levels, not the Result's.
    EXPECT_NEAR(picture.lanes[0].levels.peakDb, 0.0, 1e-6);
    EXPECT_NEAR(picture.lanes[1].levels.peakDb, -6.02, 0.01);
    EXPECT_NEAR(picture.lanes[2].levels.peakDb, -6.02, 0.01);
}

TEST(CompareView, CachedTilesDrawWhatTheSamplesGiveDirectly) {
    const ComparePair pair = handBuiltPair();
    // 375 columns of 256 frames: the picture's columns are the tiles' own, so they must equal a spectrogram
    // computed straight from the samples.
    constexpr std::uint32_t kColumns = 375;
    CompareView prepared(pair);
    // prepare runs on a second thread at the same time as picture is drawn, and the join comes
    // before the test reads anything the thread wrote.
    std::thread ahead([&] { prepared.prepare(kColumns); });
    const ComparePicture whole = prepared.picture(0.0, 2.0, kColumns);
    ahead.join();
    for (std::size_t lane = 0; lane < pair.lanes.size(); ++lane) {
        SCOPED_TRACE(pair.lanes[lane].title);
        const Lane& audio = pair.lanes[lane];
        const std::span<const float> samples(audio.audio);
        const auto direct =
            computeSpectrogram(samples, audio.channels, pair.rate, 0, 256.0, kColumns, whole.axis);
        EXPECT_EQ(whole.lanes[lane].spectrogram.levels, direct.levels);
        const SpanLevels levels = spanLevels(samples, audio.channels, 0, audio.frames());
        EXPECT_NEAR(whole.lanes[lane].levels.peakDb, levels.peakDb, 1e-9);
        EXPECT_NEAR(whole.lanes[lane].levels.rmsDb, levels.rmsDb, 1e-9);
    }
    // Spans that start between tiles and columns of other widths draw the same from the cache as afresh.
    for (const auto& [from, to, columns] :
         {std::tuple{0.3, 1.1, 200u}, std::tuple{0.0, 2.0, kColumns}, std::tuple{1.2, 1.3, 640u}}) {
        SCOPED_TRACE(from);
        CompareView fresh(pair);
        expectSamePicture(prepared.picture(from, to, columns), fresh.picture(from, to, columns));
    }
}

} // namespace
} // namespace aurelith
