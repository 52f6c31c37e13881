#pragma once
// Spectrogram columns and waveform overviews of a lane's audio: what the Compare view draws, computed from
// the samples once and kept instead of the samples' doubles. Columns use a Hann-windowed real FFT of the
// channels' mean and a log-spaced frequency axis that every lane of a view shares.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace aurelith {

class WaveformSummary;

/// The frequency rows of a spectrogram: rows log-spaced from lowHz to highHz, row 0 the lowest.
struct FrequencyAxis {
    double lowHz = 20.0;
    double highHz = 22050.0;
    std::uint32_t rows = 256;

    /// The centre frequency of row.
    double rowHz(std::uint32_t row) const;
    /// The row whose band holds hz, clamped to the axis.
    std::uint32_t rowOf(double hz) const;
};

/// The lowest and highest level the colour scale shows, in dB relative to full scale.
inline constexpr float kSpectrogramFloorDb = -120.0f;
inline constexpr float kSpectrogramCeilingDb = 0.0f;

/// Columns of levels in dB full scale: column c covers frames [firstFrame + c x framesPerColumn, +
/// framesPerColumn) and holds rows values, row 0 the lowest frequency (levels[c * rows + row]).
struct SpectrogramTile {
    std::uint64_t firstFrame = 0;
    double framesPerColumn = 1.0;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::vector<float> levels;
};

/// The spectrogram of interleaved samples of channels channels at rate over the tile's columns: each
/// column is the strongest level per row of the FFTs whose windows fall in its frames; a sine of full scale
/// reads 0 dB in its row, silence the floor. summary, when given, is the samples' own and finds a long
/// column's loudest moment from its blocks instead of its samples.
SpectrogramTile computeSpectrogram(std::span<const float> samples, std::uint32_t channels, double rate,
                                   std::uint64_t firstFrame, double framesPerColumn, std::uint32_t columns,
                                   const FrequencyAxis& axis, const WaveformSummary* summary = nullptr);

/// Peak and RMS of all channels over a span of frames, in dB full scale (the floor for silence).
struct SpanLevels {
    double peakDb = -200.0;
    double rmsDb = -200.0;
};

/// The smallest and largest sample of one channel over a pixel column.
struct OverviewColumn {
    float min = 0.0f;
    float max = 0.0f;
};

/// A lane's min/max per block of frames for each channel, so that an overview at any zoom costs its
/// columns rather than the frames it covers.
class WaveformSummary {
public:
    /// Frames per block: few enough that a column's partial blocks are cheap to read raw, many enough that
    /// the summary of an hour at 96 kHz stays a few megabytes.
    static constexpr std::uint64_t kBlockFrames = 256;
    /// Tags a summary that its maker fills span by span with summarise() while it passes over the samples
    /// for ends of its own, instead of reading them all again.
    struct Deferred {};

    /// Summarises interleaved samples of channels channels; the samples must outlive the summary.
    WaveformSummary(std::span<const float> samples, std::uint32_t channels);
    /// A summary of samples whose blocks are left for summarise(); every frame must be summarised before
    /// anything is read from it.
    WaveformSummary(std::span<const float> samples, std::uint32_t channels, Deferred);
    /// Summarises frames [firstFrame, endFrame): firstFrame on a block boundary, endFrame too or at the end
    /// of the samples. Spans apart from each other may be summarised on several threads at once.
    void summarise(std::uint64_t firstFrame, std::uint64_t endFrame);
    /// Min/max columns of channel over columns spans of framesPerColumn frames from firstFrame; columns past
    /// the end of the samples are zero.
    std::vector<OverviewColumn> columns(std::uint32_t channel, std::uint64_t firstFrame,
                                        double framesPerColumn, std::uint32_t columns) const;
    /// The levels of frames [firstFrame, endFrame), as spanLevels gives them but at the cost of the blocks.
    SpanLevels levels(std::uint64_t firstFrame, std::uint64_t endFrame) const;
    /// The frame of the largest magnitude of any channel in [firstFrame, endFrame), to the block; none when
    /// the span is silent.
    std::optional<std::uint64_t> loudestFrame(std::uint64_t firstFrame, std::uint64_t endFrame) const;

private:
    std::span<const float> samples_;
    std::uint32_t channels_ = 0;
    std::uint64_t frames_ = 0;
    // Per block, min/max of each channel (blocks_[block * channels_ + channel]) and the sum of squares of all
    // channels, so that levels over whole blocks never read the samples.
    std::vector<OverviewColumn> blocks_;
    std::vector<double> blockSquares_;
};

/// The levels of frames [firstFrame, endFrame) of interleaved samples.
SpanLevels spanLevels(std::span<const float> samples, std::uint32_t channels, std::uint64_t firstFrame,
                      std::uint64_t endFrame);

} // namespace aurelith
