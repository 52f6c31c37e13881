#include "metrics/loudness_meter.h"

#include "dsp/progress.h"
#include "dsp/sample_pair.h"
#include "job/audio_file.h"
#include "metrics/r128_coefficients.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace aurelith {
namespace {

// Frames read from the interleaved buffer per step; fixed so that the interpolation loops have a constant
// trip count the compiler turns into vector code.
constexpr std::size_t kChunk = 1024;

// History kept in front of each channel's chunk: the longest interpolation phase reaches 31 frames back.
constexpr std::size_t kHistory = 31;

constexpr unsigned kMaxChannels = 6;

// L, R, C, LFE, Ls, Rs: the LFE channel does not count, the surround channels count 1.41 times.
constexpr std::array<double, kMaxChannels> kChannelWeights = {1.0, 1.0, 1.0, 0.0, 1.41, 1.41};

constexpr double kAbsoluteGate = -70.0;
constexpr double kRelativeGate = -10.0;
constexpr double kRangeGate = -20.0;
constexpr double kLoudnessFloor = -100.0;
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Where a chunk skips the interpolation, its whole window must stay this far below the peak found so far,
// far more than the rounding of a 32-tap sum, so that a skipped chunk could never have raised the peak.
constexpr double kSkipMargin = 1.0 + 1e-9;

double loudnessOf(double weightedMeanSquare) {
    return -0.691 + 10.0 * std::log10(weightedMeanSquare);
}

// The blocks of a measurement and the sorted, distinct frame positions where any block starts or ends.
// Summing the K-weighted squares between consecutive edges once lets every block be summed from a few
// stretches instead of from its samples.
struct BlockPlan {
    std::uint64_t momentaryBlocks = 0;
    std::uint64_t momentaryLength = 0;
    std::uint64_t shortTermBlocks = 0;
    std::uint64_t shortTermLength = 0;
    std::uint64_t shortTermDivisor = 0;
    std::vector<std::uint64_t> edges;

    std::uint64_t momentaryStart(std::uint64_t j) const { return j * momentaryLength / 4; }
    std::uint64_t shortTermStart(std::uint64_t j) const { return j * shortTermLength / shortTermDivisor; }
};

// Durations are compared and divided in whole frames: the six rates are whole numbers of frames per second
// and per 100 ms, so no block edge depends on how a decimal fraction rounds.
BlockPlan planBlocks(std::uint64_t frames, std::uint64_t rate) {
    BlockPlan plan;
    if (10 * frames > 4 * rate) {
        plan.momentaryLength = 4 * rate / 10;
        plan.momentaryBlocks = 10 * frames / rate - 3;
    }
    if (frames > 3 * rate) {
        plan.shortTermLength = 3 * rate;
        // Halve the hop until there are at least 100 blocks: a short track still gets a usable range.
        for (std::uint64_t d = 3;; d *= 2) {
            const std::uint64_t blocks = frames * d / (3 * rate) - d + 1;
            if (blocks >= 100) {
                plan.shortTermDivisor = d;
                plan.shortTermBlocks = blocks;
                break;
            }
        }
    }
    plan.edges.reserve(2 * (plan.momentaryBlocks + plan.shortTermBlocks));
    for (std::uint64_t j = 0; j < plan.momentaryBlocks; ++j) {
        plan.edges.push_back(plan.momentaryStart(j));
        plan.edges.push_back(plan.momentaryStart(j) + plan.momentaryLength);
    }
    for (std::uint64_t j = 0; j < plan.shortTermBlocks; ++j) {
        plan.edges.push_back(plan.shortTermStart(j));
        plan.edges.push_back(plan.shortTermStart(j) + plan.shortTermLength);
    }
    std::sort(plan.edges.begin(), plan.edges.end());
    plan.edges.erase(std::unique(plan.edges.begin(), plan.edges.end()), plan.edges.end());
    return plan;
}

// The larger of peak and |v|, lane by lane.
Pair raisePeak(Pair peak, Pair v) {
    const Pair a = v < 0.0 ? -v : v;
    return peak < a ? a : peak;
}

// The state of the two K-weighting biquads of one channel, or of two channels as pairs.
template <class V> struct KState {
    V x1{};
    V x2{};
    V y1{};
    V y2{};
    V z1{};
    V z2{};
};

KState<Pair> joined(const KState<double>& a, const KState<double>& b) {
    return {Pair{a.x1, b.x1}, Pair{a.x2, b.x2}, Pair{a.y1, b.y1},
            Pair{a.y2, b.y2}, Pair{a.z1, b.z1}, Pair{a.z2, b.z2}};
}

KState<double> laneOf(const KState<Pair>& k, int l) {
    return {k.x1[l], k.x2[l], k.y1[l], k.y2[l], k.z1[l], k.z2[l]};
}

// One sample through the shelving and the high-pass biquad; the y[n-1] terms come last, so only one
// multiply and one subtraction stand between consecutive outputs.
template <class V> V kWeigh(KState<V>& k, V in, const r128::KWeighting& w) {
    const r128::KBiquad& s = w.shelf;
    const r128::KBiquad& h = w.highPass;
    const V y = s.b0 * in + s.b1 * k.x1 + s.b2 * k.x2 - s.a2 * k.y2 - s.a1 * k.y1;
    const V z = h.b0 * y + h.b1 * k.y1 + h.b2 * k.y2 - h.a2 * k.z2 - h.a1 * k.z1;
    k.x2 = k.x1;
    k.x1 = in;
    k.y2 = k.y1;
    k.y1 = y;
    k.z2 = k.z1;
    k.z1 = z;
    return z;
}

// One channel's samples of the current chunk behind the history the interpolation needs.
struct ChannelWindow {
    std::array<double, kHistory + kChunk> samples{};
    KState<double> weighting;
};

// The largest absolute value of n samples; four running maxima keep the comparisons independent.
double maxAbs(const double* x, std::size_t n) {
    double m[4] = {};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t l = 0; l < 4; ++l) {
            m[l] = std::max(m[l], std::fabs(x[i + l]));
        }
    }
    for (; i < n; ++i) {
        m[0] = std::max(m[0], std::fabs(x[i]));
    }
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// The largest |y| of the first n frames of the interpolated chunk x (which has Taps - 1 frames of history):
// y[U i + p] = sum over k of taps[p][k] x[i - k], each sum taken in ascending k. The outputs of all phases
// for 16 / U frames are summed together, so each input pair is read once per tap for all of them.
template <unsigned U, std::size_t Taps>
double interpolatedPeak(const double* x, const Pair* taps, std::size_t n) {
    constexpr std::size_t kPairs = 8 / U;
    constexpr std::size_t kFrames = 2 * kPairs;
    static_assert(kChunk % kFrames == 0);
    Pair peaks[kPairs] = {};
    double tailPeak = 0.0;
    for (std::size_t i = 0; i < n; i += kFrames) {
        Pair sums[U][kPairs] = {};
        for (std::size_t k = 0; k < Taps; ++k) {
            Pair in[kPairs];
#pragma GCC unroll 8
            for (std::size_t j = 0; j < kPairs; ++j) {
                in[j] = loadPair(x + i + 2 * j - k);
            }
#pragma GCC unroll 4
            for (unsigned p = 0; p < U; ++p) {
                const Pair tap = taps[p * Taps + k];
#pragma GCC unroll 8
                for (std::size_t j = 0; j < kPairs; ++j) {
                    sums[p][j] += tap * in[j];
                }
            }
        }
        if (i + kFrames <= n) {
#pragma GCC unroll 4
            for (unsigned p = 0; p < U; ++p) {
#pragma GCC unroll 8
                for (std::size_t j = 0; j < kPairs; ++j) {
                    peaks[j] = raisePeak(peaks[j], sums[p][j]);
                }
            }
        } else {
            // Frames past n are padding of the last chunk, not audio.
            for (unsigned p = 0; p < U; ++p) {
                for (std::size_t f = 0; f < n - i; ++f) {
                    tailPeak = std::max(tailPeak, std::fabs(sums[p][f / 2][f % 2]));
                }
            }
        }
    }
    for (const Pair& m : peaks) {
        tailPeak = std::max(tailPeak, std::max(m[0], m[1]));
    }
    return tailPeak;
}

// A stretch of the current chunk that lies within one segment between block edges.
struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t segment;
};

class Meter {
public:
    Meter(unsigned channels, unsigned factor, const r128::KWeighting& weighting, BlockPlan plan)
        : channels_(channels), factor_(factor), taps_(64 / factor), weighting_(weighting),
          plan_(std::move(plan)), windows_(channels),
          segmentSums_(plan_.edges.empty() ? 0 : (plan_.edges.size() - 1) * channels) {
        if (factor_ > 1) {
            const auto prototype =
                r128::mirroredPrototype(factor_ == 4 ? r128::kPrototypeAHalf : r128::kPrototypeBHalf);
            // Phase p takes taps p, p + U, p + 2U, ... of U times the prototype; the 64th tap is zero.
            phasePairs_.assign(static_cast<std::size_t>(factor_) * taps_, Pair{});
            for (unsigned p = 0; p < factor_; ++p) {
                double bound = 0.0;
                for (unsigned k = 0; k < taps_; ++k) {
                    const std::size_t index = static_cast<std::size_t>(factor_) * k + p;
                    const double tap = index < prototype.size() ? factor_ * prototype[index] : 0.0;
                    phasePairs_[static_cast<std::size_t>(p) * taps_ + k] = Pair{tap, tap};
                    bound += std::fabs(tap);
                }
                gainBound_ = std::max(gainBound_, bound);
            }
        }
        for (unsigned c = 0; c < channels_; ++c) {
            if (kChannelWeights[c] != 0.0) {
                weighted_.push_back(c);
            }
        }
    }

    // Reads every frame once: true peak over all of them, K-weighted squares up to the last block edge.
    void stream(std::span<const double> samples, std::uint64_t frames, ProgressCountdown& progress) {
        const std::uint64_t weightedFrames = plan_.edges.empty() ? 0 : plan_.edges.back();
        std::size_t segment = 0;
        for (std::uint64_t first = 0; first < frames; first += kChunk) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, frames - first));
            const double* frame = samples.data() + first * channels_;
            for (unsigned c = 0; c < channels_; ++c) {
                double* chunk = windows_[c].samples.data() + kHistory;
                for (std::size_t i = 0; i < n; ++i) {
                    chunk[i] = frame[i * channels_ + c];
                }
                std::fill(chunk + n, chunk + kChunk, 0.0);
                peakOf(windows_[c], n);
                std::copy(chunk + n - kHistory, chunk + n, windows_[c].samples.data());
            }
            if (first < weightedFrames) {
                segment =
                    weigh(first, static_cast<std::size_t>(std::min<std::uint64_t>(n, weightedFrames - first)),
                          segment);
            }
            progress.tick(n);
        }
    }

    double peak() const { return peak_; }

    // The mean square of a block, weighted over the channels, on the scale where full scale is 1.
    double blockPower(std::uint64_t start, std::uint64_t length, double fullScale) const {
        const auto& edges = plan_.edges;
        const auto first =
            static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), start) - edges.begin());
        const auto last = static_cast<std::size_t>(
            std::lower_bound(edges.begin(), edges.end(), start + length) - edges.begin());
        const double scale = 1.0 / (fullScale * fullScale);
        double power = 0.0;
        for (unsigned c : weighted_) {
            double sum = 0.0;
            for (std::size_t s = first; s < last; ++s) {
                sum += segmentSums_[s * channels_ + c];
            }
            power += kChannelWeights[c] * (sum * scale / static_cast<double>(length));
        }
        return power;
    }

    const BlockPlan& plan() const { return plan_; }

private:
    // Interpolates the chunk of one channel and raises the peak; n frames of the chunk are real.
    void peakOf(const ChannelWindow& window, std::size_t n) {
        const double* chunk = window.samples.data() + kHistory;
        if (factor_ == 1) {
            peak_ = std::max(peak_, maxAbs(chunk, n));
            return;
        }
        // Every output of the chunk is a sum over this window; when even its bound stays below the peak the
        // chunk cannot change the result.
        const std::size_t reach = taps_ - 1;
        if (maxAbs(chunk - reach, n + reach) * gainBound_ * kSkipMargin <= peak_) {
            return;
        }
        const double peak = factor_ == 4 ? interpolatedPeak<4, 16>(chunk, phasePairs_.data(), n)
                                         : interpolatedPeak<2, 32>(chunk, phasePairs_.data(), n);
        peak_ = std::max(peak_, peak);
    }

    // Sums the K-weighted squares of the first n frames of the chunk starting at frame first into the
    // segments they belong to; returns the segment the next chunk starts in.
    std::size_t weigh(std::uint64_t first, std::size_t n, std::size_t segment) {
        const auto& edges = plan_.edges;
        runs_.clear();
        for (std::size_t i = 0; i < n;) {
            while (first + i >= edges[segment + 1]) {
                ++segment;
            }
            const std::size_t end =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, edges[segment + 1] - first));
            runs_.push_back({i, end, segment});
            i = end;
        }
        std::size_t c = 0;
        for (; c + 2 <= weighted_.size(); c += 2) {
            weighPair(weighted_[c], weighted_[c + 1]);
        }
        if (c < weighted_.size()) {
            weighSingle(weighted_[c]);
        }
        return segment;
    }

    // Two channels are weighted as one vector: their recurrences are independent, and one walk serves both.
    void weighPair(unsigned a, unsigned b) {
        KState<Pair> k = joined(windows_[a].weighting, windows_[b].weighting);
        const double* xa = windows_[a].samples.data() + kHistory;
        const double* xb = windows_[b].samples.data() + kHistory;
        for (const Run& run : runs_) {
            Pair sum{};
            for (std::size_t i = run.begin; i < run.end; ++i) {
                const Pair z = kWeigh(k, Pair{xa[i], xb[i]}, weighting_);
                sum += z * z;
            }
            segmentSums_[run.segment * channels_ + a] += sum[0];
            segmentSums_[run.segment * channels_ + b] += sum[1];
        }
        windows_[a].weighting = laneOf(k, 0);
        windows_[b].weighting = laneOf(k, 1);
    }

    void weighSingle(unsigned a) {
        KState<double> k = windows_[a].weighting;
        const double* x = windows_[a].samples.data() + kHistory;
        for (const Run& run : runs_) {
            double sum = 0.0;
            for (std::size_t i = run.begin; i < run.end; ++i) {
                const double z = kWeigh(k, x[i], weighting_);
                sum += z * z;
            }
            segmentSums_[run.segment * channels_ + a] += sum;
        }
        windows_[a].weighting = k;
    }

    unsigned channels_;
    unsigned factor_;
    unsigned taps_;
    r128::KWeighting weighting_;
    BlockPlan plan_;
    std::vector<ChannelWindow> windows_;
    std::vector<double> segmentSums_;
    std::vector<Pair> phasePairs_;
    std::vector<unsigned> weighted_;
    std::vector<Run> runs_;
    double gainBound_ = 0.0;
    double peak_ = 0.0;
};

// Progress of a sweep over n items that spends at most span percentage points.
ProgressCountdown sweep(AudioFile* job, std::uint64_t n, std::uint32_t span, std::uint32_t from) {
    return ProgressCountdown(job, (n + span - 1) / span, from);
}

void gateMomentary(const Meter& meter, double fullScale, LoudnessMeasurement& result, AudioFile* job) {
    const BlockPlan& plan = meter.plan();
    std::vector<double> power(plan.momentaryBlocks);
    std::vector<double> loudness(plan.momentaryBlocks);
    ProgressCountdown progress = sweep(job, plan.momentaryBlocks, 20, 60);
    double maxLoudness = kLoudnessFloor;
    double absoluteSum = 0.0;
    std::uint64_t absoluteCount = 0;
    for (std::uint64_t j = 0; j < plan.momentaryBlocks; ++j) {
        power[j] = meter.blockPower(plan.momentaryStart(j), plan.momentaryLength, fullScale);
        loudness[j] = loudnessOf(power[j]);
        maxLoudness = std::max(maxLoudness, loudness[j]);
        if (loudness[j] > kAbsoluteGate) {
            absoluteSum += power[j];
            ++absoluteCount;
        }
        progress.tick();
    }
    // The gated loudness is the loudness of the mean of the gated blocks' powers; with no block above a gate
    // there is no power at all, and the loudness is minus infinity rather than the logarithm of 0 / 0.
    const double absolute =
        absoluteCount == 0 ? kMinusInfinity : loudnessOf(absoluteSum / static_cast<double>(absoluteCount));
    double relativeSum = 0.0;
    std::uint64_t relativeCount = 0;
    for (std::uint64_t j = 0; j < plan.momentaryBlocks; ++j) {
        if (loudness[j] > kAbsoluteGate && loudness[j] > absolute + kRelativeGate) {
            relativeSum += power[j];
            ++relativeCount;
        }
    }
    result.momentaryMeasured = true;
    result.momentaryBlocks = plan.momentaryBlocks;
    result.absoluteGatedLoudness = absolute;
    result.integratedLoudness =
        relativeCount == 0 ? kMinusInfinity : loudnessOf(relativeSum / static_cast<double>(relativeCount));
    result.maxMomentaryLoudness = maxLoudness;
}

// The value at fraction q of the first count entries of a descending list, interpolated between neighbours.
double percentile(const std::vector<double>& descending, std::uint64_t count, double q) {
    const double r = static_cast<double>(count - 1) * q;
    const auto i = static_cast<std::size_t>(r);
    const double f = r - static_cast<double>(i);
    return f == 0.0 ? descending[i] : (1.0 - f) * descending[i] + f * descending[i + 1];
}

void shortTermRange(const Meter& meter, double fullScale, LoudnessMeasurement& result, AudioFile* job) {
    const BlockPlan& plan = meter.plan();
    std::vector<double> loudness(plan.shortTermBlocks);
    ProgressCountdown progress = sweep(job, plan.shortTermBlocks, 20, 80);
    double maxLoudness = kLoudnessFloor;
    for (std::uint64_t j = 0; j < plan.shortTermBlocks; ++j) {
        loudness[j] = loudnessOf(meter.blockPower(plan.shortTermStart(j), plan.shortTermLength, fullScale));
        maxLoudness = std::max(maxLoudness, loudness[j]);
        progress.tick();
    }
    std::sort(loudness.begin(), loudness.end(), std::greater<>());
    const double gate = result.absoluteGatedLoudness + kRangeGate;
    const auto gated = static_cast<std::uint64_t>(std::count_if(
        loudness.begin(), loudness.end(), [gate](double l) { return l > kAbsoluteGate && l > gate; }));
    result.shortTermMeasured = true;
    result.shortTermBlocks = plan.shortTermBlocks;
    result.shortTermDivisor = plan.shortTermDivisor;
    result.loudnessRange =
        gated == 0 ? 0.0 : percentile(loudness, gated, 0.05) - percentile(loudness, gated, 0.9);
    result.maxShortTermLoudness = maxLoudness;
}

} // namespace

LoudnessStatus measureLoudness(std::span<const double> samples, std::uint64_t frames, unsigned channels,
                               double rate, double fullScale, LoudnessMeasurement& result,
                               AudioFile* progressJob) {
    const unsigned factor = r128::truePeakFactor(rate);
    const std::optional<r128::KWeighting> weighting = r128::kWeightingFor(rate);
    if (factor == 0 || !weighting) {
        return LoudnessStatus::unsupportedRate;
    }
    if (channels == 0 || channels > kMaxChannels) {
        return LoudnessStatus::unsupportedChannels;
    }
    if (frames > samples.size() / channels) {
        return LoudnessStatus::bufferTooSmall;
    }
    try {
        Meter meter(channels, factor, *weighting, planBlocks(frames, static_cast<std::uint64_t>(rate)));
        ProgressCountdown progress = sweep(progressJob, frames, 60, 0);
        meter.stream(samples, frames, progress);
        LoudnessMeasurement measured;
        measured.maxTruePeakLevel = 20.0 * std::log10(meter.peak() / fullScale);
        if (progressJob != nullptr) {
            progressJob->updateProgressTableText(60);
        }
        if (meter.plan().momentaryBlocks != 0) {
            gateMomentary(meter, fullScale, measured, progressJob);
        }
        if (progressJob != nullptr) {
            progressJob->updateProgressTableText(80);
        }
        if (meter.plan().shortTermBlocks != 0) {
            shortTermRange(meter, fullScale, measured, progressJob);
        }
        if (progressJob != nullptr) {
            progressJob->updateProgressTableText(100);
        }
        result = measured;
        return LoudnessStatus::measured;
    } catch (const std::bad_alloc&) {
        return LoudnessStatus::outOfMemory;
    } catch (const std::length_error&) {
        return LoudnessStatus::outOfMemory;
    }
}

} // namespace aurelith
