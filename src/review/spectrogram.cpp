#include "review/spectrogram.h"

#include "core/kernel_dispatch.h"
#include "core/parallel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numbers>

namespace aurelith {
namespace {

constexpr std::uint64_t kBlockFrames = WaveformSummary::kBlockFrames;

// FFTs per column at most. A column wider than half a window gets several windows spread across it, and
// one of them is moved onto the column's loudest moment so that a click anywhere in it shows; more windows
// would only refine the columns of long spans, at a cost that grows with the width of the view.
constexpr std::uint32_t kMaxWindowsPerColumn = 2;

// The level reported for silence and for spans without samples.
constexpr double kSilenceDb = -200.0;

// The FFT size at rate: bins of at most 12 Hz up to 96 kHz, so that the lowest rows of the log axis still
// see bins of their own; capped at 8192 above that, where a longer FFT would only slow every column.
std::size_t fftSizeFor(double rate) {
    std::size_t size = 256;
    while (size < 8192 && static_cast<double>(size) * 12.0 < rate) {
        size *= 2;
    }
    return size;
}

double levelDb(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : kSilenceDb;
}

float spectrogramDb(double power) {
    if (!(power > 0.0)) {
        return kSpectrogramFloorDb;
    }
    return std::clamp(static_cast<float>(10.0 * std::log10(power)), kSpectrogramFloorDb,
                      kSpectrogramCeilingDb);
}

// Walks [first, end) as raw frames up to the first block boundary, whole blocks, and the raw frames after
// the last whole block, so that a span costs its blocks plus at most two blocks of samples.
template <class Raw, class Block>
void walkSpan(std::uint64_t first, std::uint64_t end, Raw&& raw, Block&& block) {
    const std::uint64_t headEnd = std::min(end, (first + kBlockFrames - 1) / kBlockFrames * kBlockFrames);
    if (first < headEnd) {
        raw(first, headEnd);
    }
    if (headEnd >= end) {
        return;
    }
    const std::uint64_t blockEnd = end / kBlockFrames;
    for (std::uint64_t b = headEnd / kBlockFrames; b < blockEnd; ++b) {
        block(b);
    }
    if (blockEnd * kBlockFrames < end) {
        raw(blockEnd * kBlockFrames, end);
    }
}

// Values a vectorised loop takes at a time, each into running values of its own.
constexpr std::size_t kLanes = 8;

// Runs one(i, lane) for i in [0, count), kLanes at a time and lane i % kLanes, so that the loop runs in
// vector registers.
template <class One> [[gnu::always_inline]] inline void inLanes(std::size_t count, One&& one) {
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            one(i + k, k);
        }
    }
    for (; i < count; ++i) {
        one(i, i % kLanes);
    }
}

// Blocks a part of a summary's construction takes at least: fewer take less time than starting a thread.
constexpr std::uint64_t kMinBlocksPerPart = 256;

// Summarises the blocks of frames [firstFrame, endFrame) of interleaved samples (endFrame on a block boundary
// or the last frame's end): the min/max of each channel into the block's extremes, and the sum of the
// squares of all its samples. With a channel count that kLanes is a multiple of, lane k holds channel
// k % channels alone and the loop runs in vector registers; with any other, one sample at a time.
struct SummaryKernel {
    [[gnu::always_inline]] static void run(const float* samples, std::uint32_t channels,
                                           std::uint64_t firstFrame, std::uint64_t endFrame,
                                           OverviewColumn* blocks, double* squares) {
        for (std::uint64_t first = firstFrame; first < endFrame; first += kBlockFrames) {
            const float* block = samples + first * channels;
            const std::size_t count = (std::min(first + kBlockFrames, endFrame) - first) * channels;
            const std::uint64_t index = first / kBlockFrames;
            OverviewColumn* extremes = blocks + index * channels;
            squares[index] = kLanes % channels == 0 ? lanesOf(block, count, channels, extremes)
                                                    : oneByOne(block, count, channels, extremes);
        }
    }

    [[gnu::always_inline]] static double lanesOf(const float* samples, std::size_t count,
                                                 std::uint32_t channels, OverviewColumn* extremes) {
        std::array<float, kLanes> low;
        std::array<float, kLanes> high;
        std::array<double, kLanes> power{};
        for (std::size_t k = 0; k < kLanes; ++k) {
            low[k] = high[k] = samples[k % channels];
        }
        std::size_t i = 0;
        for (; i + kLanes <= count; i += kLanes) {
            for (std::size_t k = 0; k < kLanes; ++k) {
                const float x = samples[i + k];
                low[k] = std::min(low[k], x);
                high[k] = std::max(high[k], x);
                power[k] += double(x) * x;
            }
        }
        for (; i < count; ++i) {
            const float x = samples[i];
            low[i % kLanes] = std::min(low[i % kLanes], x);
            high[i % kLanes] = std::max(high[i % kLanes], x);
            power[i % kLanes] += double(x) * x;
        }
        double squares = 0.0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            extremes[c] = {low[c], high[c]};
        }
        for (std::size_t k = 0; k < kLanes; ++k) {
            OverviewColumn& e = extremes[k % channels];
            e.min = std::min(e.min, low[k]);
            e.max = std::max(e.max, high[k]);
            squares += power[k];
        }
        return squares;
    }

    [[gnu::always_inline]] static double oneByOne(const float* samples, std::size_t count,
                                                  std::uint32_t channels, OverviewColumn* extremes) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            extremes[c] = {samples[c], samples[c]};
        }
        double squares = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const float x = samples[i];
            OverviewColumn& e = extremes[i % channels];
            e.min = std::min(e.min, x);
            e.max = std::max(e.max, x);
            squares += double(x) * x;
        }
        return squares;
    }
};

// The largest magnitude of any channel and the first frame that has it.
struct Loudest {
    std::uint64_t frame = 0;
    float magnitude = 0.0f;

    void add(std::uint64_t at, float value) {
        if (value > magnitude) {
            magnitude = value;
            frame = at;
        }
    }

    void addRaw(std::span<const float> samples, std::uint32_t channels, std::uint64_t first,
                std::uint64_t end) {
        for (std::uint64_t f = first; f < end; ++f) {
            float largest = 0.0f;
            for (std::uint32_t c = 0; c < channels; ++c) {
                largest = std::max(largest, std::abs(samples[f * channels + c]));
            }
            add(f, largest);
        }
    }

    std::optional<std::uint64_t> frameIfAny() const {
        return magnitude > 0.0f ? std::optional<std::uint64_t>(frame) : std::nullopt;
    }
};

// Peak magnitude and sum of squares of all channels over frames.
struct LevelSum {
    double peak = 0.0;
    double squares = 0.0;

    void addRaw(std::span<const float> samples, std::uint32_t channels, std::uint64_t first,
                std::uint64_t end) {
        for (std::size_t i = first * channels; i < end * channels; ++i) {
            const double x = samples[i];
            peak = std::max(peak, std::abs(x));
            squares += x * x;
        }
    }

    SpanLevels levels(std::uint64_t frames, std::uint32_t channels) const {
        const double count = static_cast<double>(frames) * channels;
        return {levelDb(peak), count > 0.0 ? levelDb(std::sqrt(squares / count)) : kSilenceDb};
    }
};

// The mean of the channels of count interleaved frames times the window into input; whether any mean is not
// zero. Channels is the channel count, or 0 for the one given: mono and stereo, which lanes hold, run in
// vector registers.
template <std::uint32_t Channels>
bool windowedMean(const float* __restrict frames, std::uint32_t channels, const float* __restrict window,
                  float toMean, float* __restrict input, std::size_t count) {
    const std::uint32_t n = Channels != 0 ? Channels : channels;
    std::array<std::int32_t, kLanes> sound{};
    inLanes(count, [&](std::size_t i, std::size_t k) {
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < n; ++c) {
            sum += frames[i * n + c];
        }
        sound[k] |= static_cast<std::int32_t>(sum != 0.0f);
        input[i] = sum * toMean * window[i];
    });
    return std::any_of(sound.begin(), sound.end(), [](std::int32_t s) { return s != 0; });
}

// The power of each of count bins of a spectrum.
void powersOf(const kiss_fft_cpx* __restrict spectrum, double* __restrict power, std::size_t count) {
    inLanes(count, [&](std::size_t k, std::size_t) {
        const double re = spectrum[k].r;
        const double im = spectrum[k].i;
        power[k] = re * re + im * im;
    });
}

// Which bins a row reads: the strongest of bins [first, last] when its band holds a bin, else the power
// interpolated at bin position at (a row narrower than the bin spacing); nothing above the Nyquist frequency.
struct RowBins {
    std::size_t first = 1;
    std::size_t last = 0;
    double at = -1.0;
};

struct FftFree {
    void operator()(kiss_fftr_state* state) const { kiss_fftr_free(state); }
};

// Hann-windowed FFTs of the channels' mean, reduced to the rows of an axis.
class RowAnalyser {
public:
    RowAnalyser(std::span<const float> samples, std::uint32_t channels, double rate,
                const FrequencyAxis& axis)
        : samples_(samples), channels_(channels), frames_(samples.size() / channels), size_(fftSizeFor(rate)),
          fft_(kiss_fftr_alloc(static_cast<int>(size_), 0, nullptr, nullptr)), window_(size_), input_(size_),
          spectrum_(size_ / 2 + 1), power_(size_ / 2 + 1), rows_(axis.rows),
          mean_(channels == 2   ? windowedMean<2>
                : channels == 1 ? windowedMean<1>
                                : windowedMean<0>) {
        double windowSum = 0.0;
        for (std::size_t i = 0; i < size_; ++i) {
            window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size_));
            windowSum += window_[i];
        }
        // A sine of amplitude A puts A x windowSum / 2 into its bin: this brings it back to A squared.
        scale_ = 4.0 / (windowSum * windowSum);
        const double binHz = rate / static_cast<double>(size_);
        const std::size_t nyquist = size_ / 2;
        for (std::uint32_t row = 0; row < axis.rows; ++row) {
            const double low = axis.lowHz * std::pow(axis.highHz / axis.lowHz, double(row) / axis.rows);
            const double high = axis.lowHz * std::pow(axis.highHz / axis.lowHz, double(row + 1) / axis.rows);
            if (low >= rate / 2.0) {
                continue;
            }
            RowBins& bins = rows_[row];
            bins.first = static_cast<std::size_t>(std::ceil(low / binHz));
            bins.last = std::min(static_cast<std::size_t>(std::ceil(high / binHz)) - 1, nyquist);
            if (bins.first > bins.last) {
                bins.at = std::min(axis.rowHz(row) / binHz, static_cast<double>(nyquist));
            }
        }
    }

    std::size_t size() const { return size_; }

    // Raises rowPower to the row powers of the window centred on frame centre; a window without a sound
    // leaves it alone.
    void addWindow(double centre, std::vector<double>& rowPower) {
        const std::int64_t start = std::llround(centre) - static_cast<std::int64_t>(size_ / 2);
        const std::int64_t size = static_cast<std::int64_t>(size_);
        const std::int64_t first = std::clamp<std::int64_t>(-start, 0, size);
        const std::int64_t end =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(frames_) - start, first, size);
        if (first == end) {
            return;
        }
        std::fill(input_.begin(), input_.begin() + first, 0.0f);
        std::fill(input_.begin() + end, input_.end(), 0.0f);
        const float* frames = samples_.data() + static_cast<std::size_t>(start + first) * channels_;
        const auto count = static_cast<std::size_t>(end - first);
        const float toMean = 1.0f / static_cast<float>(channels_);
        float* input = input_.data() + first;
        const float* window = window_.data() + first;
        if (!mean_(frames, channels_, window, toMean, input, count)) {
            return;
        }
        kiss_fftr(fft_.get(), input_.data(), spectrum_.data());
        powersOf(spectrum_.data(), power_.data(), power_.size());
        for (std::size_t row = 0; row < rows_.size(); ++row) {
            const RowBins& bins = rows_[row];
            double power = 0.0;
            if (bins.first <= bins.last) {
                power = *std::max_element(power_.begin() + bins.first, power_.begin() + bins.last + 1);
            } else if (bins.at >= 0.0) {
                const auto below = static_cast<std::size_t>(bins.at);
                const std::size_t above = std::min(below + 1, power_.size() - 1);
                const double fraction = bins.at - static_cast<double>(below);
                power = power_[below] * (1.0 - fraction) + power_[above] * fraction;
            }
            rowPower[row] = std::max(rowPower[row], power * scale_);
        }
    }

private:
    std::span<const float> samples_;
    std::uint32_t channels_;
    std::uint64_t frames_;
    std::size_t size_;
    std::unique_ptr<kiss_fftr_state, FftFree> fft_;
    std::vector<float> window_;
    std::vector<float> input_;
    std::vector<kiss_fft_cpx> spectrum_;
    std::vector<double> power_;
    std::vector<RowBins> rows_;
    bool (*mean_)(const float*, std::uint32_t, const float*, float, float*, std::size_t);
    double scale_ = 1.0;
};

} // namespace

double FrequencyAxis::rowHz(std::uint32_t row) const {
    return lowHz * std::pow(highHz / lowHz, (row + 0.5) / static_cast<double>(rows));
}

std::uint32_t FrequencyAxis::rowOf(double hz) const {
    if (rows == 0 || !(hz > lowHz) || !(highHz > lowHz)) {
        return 0;
    }
    const double position = std::log(hz / lowHz) / std::log(highHz / lowHz) * rows;
    return static_cast<std::uint32_t>(std::min(std::floor(position), static_cast<double>(rows - 1)));
}

SpectrogramTile computeSpectrogram(std::span<const float> samples, std::uint32_t channels, double rate,
                                   std::uint64_t firstFrame, double framesPerColumn, std::uint32_t columns,
                                   const FrequencyAxis& axis, const WaveformSummary* summary) {
    SpectrogramTile tile{firstFrame, framesPerColumn, columns, axis.rows,
                         std::vector<float>(std::size_t(columns) * axis.rows, kSpectrogramFloorDb)};
    if (channels == 0 || columns == 0 || axis.rows == 0 || !(rate > 0.0) || !(framesPerColumn > 0.0) ||
        !(axis.highHz > axis.lowHz) || !(axis.lowHz > 0.0)) {
        return tile;
    }
    RowAnalyser analyser(samples, channels, rate, axis);
    // A column up to half a window wide is read by one window centred on it, in which each of its frames
    // weighs at least half.
    const double halfWindow = static_cast<double>(analyser.size()) / 2.0;
    const std::uint32_t windows =
        framesPerColumn <= halfWindow
            ? 1
            : std::min(kMaxWindowsPerColumn,
                       static_cast<std::uint32_t>(std::ceil(framesPerColumn / halfWindow)));
    std::vector<double> rowPower(axis.rows);
    std::vector<double> centres(windows);
    for (std::uint32_t column = 0; column < columns; ++column) {
        const double start = static_cast<double>(firstFrame) + column * framesPerColumn;
        for (std::uint32_t w = 0; w < windows; ++w) {
            centres[w] = start + (w + 0.5) * framesPerColumn / windows;
        }
        if (windows > 1) {
            const auto first = static_cast<std::uint64_t>(start);
            const auto end = std::max(first + 1, static_cast<std::uint64_t>(start + framesPerColumn));
            std::optional<std::uint64_t> loudest;
            if (summary != nullptr) {
                loudest = summary->loudestFrame(first, end);
            } else {
                Loudest scan;
                const std::uint64_t frames = samples.size() / channels;
                scan.addRaw(samples, channels, std::min(first, frames), std::min(end, frames));
                loudest = scan.frameIfAny();
            }
            if (loudest) {
                const double at = static_cast<double>(*loudest);
                *std::min_element(centres.begin(), centres.end(), [at](double a, double b) {
                    return std::abs(a - at) < std::abs(b - at);
                }) = at;
            }
        }
        std::fill(rowPower.begin(), rowPower.end(), 0.0);
        for (const double centre : centres) {
            analyser.addWindow(centre, rowPower);
        }
        std::transform(rowPower.begin(), rowPower.end(),
                       tile.levels.begin() + std::size_t(column) * axis.rows, spectrogramDb);
    }
    return tile;
}

WaveformSummary::WaveformSummary(std::span<const float> samples, std::uint32_t channels)
    : WaveformSummary(samples, channels, Deferred{}) {
    // Blocks are independent of each other: a long lane's are shared between the processors.
    const std::uint64_t blocks = blockSquares_.size();
    const auto parts =
        static_cast<unsigned>(std::clamp<std::uint64_t>(blocks / kMinBlocksPerPart, 1, parallelParts()));
    runParallel(parts, [&](unsigned part) {
        summarise(blocks * part / parts * kBlockFrames,
                  std::min(frames_, blocks * (part + 1) / parts * kBlockFrames));
    });
}

WaveformSummary::WaveformSummary(std::span<const float> samples, std::uint32_t channels, Deferred)
    : samples_(samples), channels_(channels), frames_(channels == 0 ? 0 : samples.size() / channels),
      blocks_((frames_ + kBlockFrames - 1) / kBlockFrames * channels_),
      blockSquares_((frames_ + kBlockFrames - 1) / kBlockFrames) {}

void WaveformSummary::summarise(std::uint64_t firstFrame, std::uint64_t endFrame) {
    runKernel<SummaryKernel>(samples_.data(), channels_, firstFrame, endFrame, blocks_.data(),
                             blockSquares_.data());
}

std::vector<OverviewColumn> WaveformSummary::columns(std::uint32_t channel, std::uint64_t firstFrame,
                                                     double framesPerColumn, std::uint32_t columns) const {
    std::vector<OverviewColumn> result(columns);
    if (channel >= channels_ || !(framesPerColumn > 0.0)) {
        return result;
    }
    for (std::uint32_t column = 0; column < columns; ++column) {
        const std::uint64_t first = firstFrame + static_cast<std::uint64_t>(column * framesPerColumn);
        const std::uint64_t end = std::min(
            frames_,
            std::max(first + 1, firstFrame + static_cast<std::uint64_t>((column + 1) * framesPerColumn)));
        if (first >= end) {
            continue;
        }
        OverviewColumn extremes{std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
        walkSpan(
            first, end,
            [&](std::uint64_t from, std::uint64_t to) {
                for (std::uint64_t f = from; f < to; ++f) {
                    const float x = samples_[f * channels_ + channel];
                    extremes.min = std::min(extremes.min, x);
                    extremes.max = std::max(extremes.max, x);
                }
            },
            [&](std::uint64_t block) {
                const OverviewColumn& b = blocks_[block * channels_ + channel];
                extremes.min = std::min(extremes.min, b.min);
                extremes.max = std::max(extremes.max, b.max);
            });
        result[column] = extremes;
    }
    return result;
}

SpanLevels WaveformSummary::levels(std::uint64_t firstFrame, std::uint64_t endFrame) const {
    endFrame = std::min(endFrame, frames_);
    LevelSum sum;
    if (firstFrame >= endFrame) {
        return sum.levels(0, channels_);
    }
    walkSpan(
        firstFrame, endFrame,
        [&](std::uint64_t from, std::uint64_t to) { sum.addRaw(samples_, channels_, from, to); },
        [&](std::uint64_t block) {
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const OverviewColumn& b = blocks_[block * channels_ + c];
                sum.peak = std::max({sum.peak, -double(b.min), double(b.max)});
            }
            sum.squares += blockSquares_[block];
        });
    return sum.levels(endFrame - firstFrame, channels_);
}

std::optional<std::uint64_t> WaveformSummary::loudestFrame(std::uint64_t firstFrame,
                                                           std::uint64_t endFrame) const {
    endFrame = std::min(endFrame, frames_);
    if (firstFrame >= endFrame) {
        return std::nullopt;
    }
    Loudest loudest;
    walkSpan(
        firstFrame, endFrame,
        [&](std::uint64_t from, std::uint64_t to) { loudest.addRaw(samples_, channels_, from, to); },
        [&](std::uint64_t block) {
            float largest = 0.0f;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const OverviewColumn& b = blocks_[block * channels_ + c];
                largest = std::max({largest, -b.min, b.max});
            }
            loudest.add(block * kBlockFrames + kBlockFrames / 2, largest);
        });
    return loudest.frameIfAny();
}

SpanLevels spanLevels(std::span<const float> samples, std::uint32_t channels, std::uint64_t firstFrame,
                      std::uint64_t endFrame) {
    LevelSum sum;
    if (channels == 0) {
        return sum.levels(0, 0);
    }
    endFrame = std::min<std::uint64_t>(endFrame, samples.size() / channels);
    if (firstFrame >= endFrame) {
        return sum.levels(0, channels);
    }
    sum.addRaw(samples, channels, firstFrame, endFrame);
    return sum.levels(endFrame - firstFrame, channels);
}

} // namespace aurelith
