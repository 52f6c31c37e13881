#include "metrics/loudness_meter.h"

#include "dsp/progress.h"
#include "dsp/sample_pair.h"
#include "dsp/split_frames.h"
#include "job/audio_file.h"
#include "metrics/r128_coefficients.h"

#include <algorithm>
#include <array>
#include <atomic>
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

// What every part of a measurement reads and none changes: the channels, the interpolation phases, the
// K-weighting and the block plan.
struct MeterSetup {
    MeterSetup(unsigned channels, unsigned factor, const r128::KWeighting& weighting, BlockPlan blockPlan)
        : channels(channels), factor(factor), taps(64 / factor), weighting(weighting),
          plan(std::move(blockPlan)) {
        if (factor > 1) {
            const auto prototype =
                r128::mirroredPrototype(factor == 4 ? r128::kPrototypeAHalf : r128::kPrototypeBHalf);
            // Phase p takes taps p, p + U, p + 2U, ... of U times the prototype; the 64th tap is zero.
            phasePairs.assign(static_cast<std::size_t>(factor) * taps, Pair{});
            for (unsigned p = 0; p < factor; ++p) {
                double bound = 0.0;
                for (unsigned k = 0; k < taps; ++k) {
                    const std::size_t index = static_cast<std::size_t>(factor) * k + p;
                    const double tap = index < prototype.size() ? factor * prototype[index] : 0.0;
                    phasePairs[static_cast<std::size_t>(p) * taps + k] = Pair{tap, tap};
                    bound += std::fabs(tap);
                }
                gainBound = std::max(gainBound, bound);
            }
        }
        for (unsigned c = 0; c < channels; ++c) {
            if (kChannelWeights[c] != 0.0) {
                weighted.push_back(c);
            }
        }
    }

    // The frames the K-weighted squares are summed over: up to the last block edge.
    std::uint64_t weightedFrames() const { return plan.edges.empty() ? 0 : plan.edges.back(); }

    // The segment between block edges that frame f lies in (f before the last edge).
    std::size_t segmentOf(std::uint64_t f) const {
        return static_cast<std::size_t>(std::upper_bound(plan.edges.begin(), plan.edges.end(), f) -
                                        plan.edges.begin()) -
               1;
    }

    unsigned channels;
    unsigned factor;
    unsigned taps;
    r128::KWeighting weighting;
    BlockPlan plan;
    std::vector<Pair> phasePairs;
    std::vector<unsigned> weighted;
    double gainBound = 0.0;
};

// A stretch of the current chunk that lies within one segment between block edges; head runs belong to
// the segment a later part starts inside.
struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t segment;
    bool head;
};

// The sums of one run of the segment a part starts inside, by channel.
using RunSums = std::array<double, kMaxChannels>;

constexpr std::size_t kNoSegment = std::numeric_limits<std::size_t>::max();

// One part of the stream: the frames [first, last), read once. The true peak needs only the few frames
// before first, so it is exact at once. The K-weighting's state at first depends on everything before, so
// a later part guesses it: it starts from rest leadIn frames early (Meter::settle checks the guess).
//
// Part boundaries lie on chunk boundaries of one pass, and segments are summed run by run as one pass sums
// them. A segment that starts inside the part is summed into the measurement's sums directly; the runs of a
// segment that started in an earlier part are kept apart, to be added after that part's runs, in order.
class PartStream {
public:
    PartStream(const MeterSetup& setup, std::span<double> segmentSums, std::atomic<double>& sharedPeak,
               std::uint64_t first, std::uint64_t last)
        : setup_(setup), segmentSums_(segmentSums), sharedPeak_(sharedPeak), first_(first), last_(last),
          windows_(setup.channels) {
        runs_.reserve(kChunk + 1);
        const std::uint64_t weightedFrames = setup.weightedFrames();
        if (first_ > 0 && first_ < weightedFrames) {
            const std::size_t segment = setup.segmentOf(first_);
            if (setup.plan.edges[segment] < first_) {
                headSegment_ = segment;
                // Every run but the last fills a chunk, so this bounds them and the part never allocates.
                const std::uint64_t end = std::min(setup.plan.edges[segment + 1], last_);
                head_.reserve(static_cast<std::size_t>((end - first_) / kChunk + 2));
            }
        }
    }

    // Streams the part's frames of samples; progress counts them.
    void stream(std::span<const double> samples, std::uint64_t leadIn, PartProgress& progress) {
        const unsigned channels = setup_.channels;
        const std::uint64_t weightedFrames = setup_.weightedFrames();
        if (first_ > 0) {
            // The interpolation history of the first chunk is the frames before it, as in one pass.
            const std::uint64_t from = first_ - std::min<std::uint64_t>(kHistory, first_);
            for (unsigned c = 0; c < channels; ++c) {
                double* history = windows_[c].samples.data() + kHistory - (first_ - from);
                for (std::uint64_t f = from; f < first_; ++f) {
                    *history++ = samples[f * channels + c];
                }
            }
            if (first_ < weightedFrames) {
                const std::uint64_t start = first_ - std::min(leadIn, first_);
                for (unsigned c : setup_.weighted) {
                    KState<double>& k = windows_[c].weighting;
                    for (std::uint64_t f = start; f < first_; ++f) {
                        kWeigh(k, samples[f * channels + c], setup_.weighting);
                    }
                }
            }
        }
        for (unsigned c = 0; c < channels; ++c) {
            starts_[c] = windows_[c].weighting;
        }
        std::size_t segment = first_ < weightedFrames ? setup_.segmentOf(first_) : 0;
        for (std::uint64_t first = first_; first < last_; first += kChunk) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, last_ - first));
            const double* frame = samples.data() + first * channels;
            for (unsigned c = 0; c < channels; ++c) {
                double* chunk = windows_[c].samples.data() + kHistory;
                for (std::size_t i = 0; i < n; ++i) {
                    chunk[i] = frame[i * channels + c];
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
            progress.count(n);
        }
    }

    std::uint64_t first() const { return first_; }
    std::uint64_t last() const { return last_; }
    double peak() const { return peak_; }
    std::size_t headSegment() const { return headSegment_; }
    std::vector<RunSums>& head() { return head_; }

    // The K-weighting state of channel c where the part started its own frames, and where it ended.
    const KState<double>& start(unsigned c) const { return starts_[c]; }
    const KState<double>& end(unsigned c) const { return windows_[c].weighting; }

private:
    // Interpolates the chunk of one channel and raises the peak; n frames of the chunk are real. The samples
    // count too: the short interpolation filter rolls off near the top of the band, so a tone close to it
    // interpolates below its own samples, and a true peak below the sample peak would be a plain lie.
    void peakOf(const ChannelWindow& window, std::size_t n) {
        const double* chunk = window.samples.data() + kHistory;
        const double samplePeak = maxAbs(chunk, n);
        peak_ = std::max(peak_, samplePeak);
        if (setup_.factor == 1) {
            return;
        }
        // Every output of the chunk is a sum over this window; when even its bound stays below a peak already
        // found, by this part or another, the chunk cannot hold the largest output. The chunk that holds it
        // is never skipped, so the peak of all parts is the same whichever chunks each part skipped.
        const std::size_t reach = setup_.taps - 1;
        const double windowPeak = std::max(maxAbs(chunk - reach, reach), samplePeak);
        const double known = std::max(peak_, sharedPeak_.load(std::memory_order_relaxed));
        if (windowPeak * setup_.gainBound * kSkipMargin <= known) {
            return;
        }
        const double peak = setup_.factor == 4 ? interpolatedPeak<4, 16>(chunk, setup_.phasePairs.data(), n)
                                               : interpolatedPeak<2, 32>(chunk, setup_.phasePairs.data(), n);
        if (peak > peak_) {
            peak_ = peak;
            double shared = sharedPeak_.load(std::memory_order_relaxed);
            while (peak > shared &&
                   !sharedPeak_.compare_exchange_weak(shared, peak, std::memory_order_relaxed)) {
            }
        }
    }

    // Sums the K-weighted squares of the first n frames of the chunk starting at frame first into the
    // segments they belong to; returns the segment the next chunk starts in.
    std::size_t weigh(std::uint64_t first, std::size_t n, std::size_t segment) {
        const auto& edges = setup_.plan.edges;
        runs_.clear();
        for (std::size_t i = 0; i < n;) {
            while (first + i >= edges[segment + 1]) {
                ++segment;
            }
            const std::size_t end =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, edges[segment + 1] - first));
            const bool head = segment == headSegment_;
            if (head) {
                head_.emplace_back();
            }
            runs_.push_back({i, end, head ? head_.size() - 1 : segment, head});
            i = end;
        }
        const auto& weighted = setup_.weighted;
        std::size_t c = 0;
        for (; c + 2 <= weighted.size(); c += 2) {
            weighPair(weighted[c], weighted[c + 1]);
        }
        if (c < weighted.size()) {
            weighSingle(weighted[c]);
        }
        return segment;
    }

    // Where the sums of a run go: the run's own sums in the head, else the segment's sums.
    double* sumsOf(const Run& run) {
        return run.head ? head_[run.segment].data() : segmentSums_.data() + run.segment * setup_.channels;
    }

    // Two channels are weighted as one vector: their recurrences are independent, and one walk serves both.
    void weighPair(unsigned a, unsigned b) {
        KState<Pair> k = joined(windows_[a].weighting, windows_[b].weighting);
        const double* xa = windows_[a].samples.data() + kHistory;
        const double* xb = windows_[b].samples.data() + kHistory;
        for (const Run& run : runs_) {
            Pair sum{};
            for (std::size_t i = run.begin; i < run.end; ++i) {
                const Pair z = kWeigh(k, Pair{xa[i], xb[i]}, setup_.weighting);
                sum += z * z;
            }
            double* sums = sumsOf(run);
            sums[a] += sum[0];
            sums[b] += sum[1];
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
                const double z = kWeigh(k, x[i], setup_.weighting);
                sum += z * z;
            }
            sumsOf(run)[a] += sum;
        }
        windows_[a].weighting = k;
    }

    const MeterSetup& setup_;
    std::span<double> segmentSums_;
    std::atomic<double>& sharedPeak_;
    std::uint64_t first_;
    std::uint64_t last_;
    std::vector<ChannelWindow> windows_;
    std::array<KState<double>, kMaxChannels> starts_{};
    std::vector<Run> runs_;
    std::size_t headSegment_ = kNoSegment;
    std::vector<RunSums> head_;
    double peak_ = 0.0;
};

bool sameState(const KState<double>& a, const KState<double>& b) {
    // Equal doubles give equal later outputs even where one is -0 and the other +0: a signed zero only
    // matters in a sum of zeros, whose square is +0 either way.
    return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2 && a.z1 == b.z1 && a.z2 == b.z2;
}

class Meter {
public:
    Meter(unsigned channels, unsigned factor, const r128::KWeighting& weighting, BlockPlan plan)
        : setup_(channels, factor, weighting, std::move(plan)),
          segmentSums_(setup_.plan.edges.empty() ? 0 : (setup_.plan.edges.size() - 1) * channels) {}

    // Reads every frame once, split into parts on chunk boundaries that run at once: true peak over all of
    // them, K-weighted squares up to the last block edge. The result is that of one pass to the bit.
    void stream(std::span<const double> samples, std::uint64_t frames, unsigned parts, std::uint64_t leadIn,
                ProgressCountdown& countdown) {
        const std::uint64_t chunks = (frames + kChunk - 1) / kChunk;
        parts = static_cast<unsigned>(
            std::clamp<std::uint64_t>(parts, 1, std::clamp<std::uint64_t>(chunks, 1, kMaxParts)));
        std::vector<PartStream> streams;
        streams.reserve(parts);
        for (unsigned part = 0; part < parts; ++part) {
            streams.emplace_back(setup_, segmentSums_, sharedPeak_,
                                 std::min(frames, chunks * part / parts * kChunk),
                                 std::min(frames, chunks * (part + 1) / parts * kChunk));
        }
        const auto runPart = [&](unsigned part) {
            PartProgress progress(part == 0 ? &countdown : nullptr, parts, frames);
            streams[part].stream(samples, leadIn, progress);
            progress.finish();
        };
        // One captured reference fits inside the std::function, which then allocates nothing.
        runParallel(parts, [&runPart](unsigned part) { runPart(part); });
        for (unsigned c : setup_.weighted) {
            KState<double> truth = streams[0].end(c);
            for (unsigned part = 1; part < parts; ++part) {
                truth = settle(streams[part], c, truth, samples);
            }
        }
        for (unsigned part = 1; part < parts; ++part) {
            PartStream& stream = streams[part];
            for (const RunSums& run : stream.head()) {
                for (unsigned c : setup_.weighted) {
                    segmentSums_[stream.headSegment() * setup_.channels + c] += run[c];
                }
            }
        }
        for (const PartStream& stream : streams) {
            peak_ = std::max(peak_, stream.peak());
        }
    }

    double peak() const { return peak_; }

    // The mean square of a block, weighted over the channels, on the scale where full scale is 1.
    double blockPower(std::uint64_t start, std::uint64_t length, double fullScale) const {
        const auto& edges = setup_.plan.edges;
        const auto first =
            static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), start) - edges.begin());
        const auto last = static_cast<std::size_t>(
            std::lower_bound(edges.begin(), edges.end(), start + length) - edges.begin());
        const double scale = 1.0 / (fullScale * fullScale);
        double power = 0.0;
        for (unsigned c : setup_.weighted) {
            double sum = 0.0;
            for (std::size_t s = first; s < last; ++s) {
                sum += segmentSums_[s * setup_.channels + c];
            }
            power += kChannelWeights[c] * (sum * scale / static_cast<double>(length));
        }
        return power;
    }

    const BlockPlan& plan() const { return setup_.plan; }

private:
    // Checks a later part's guess of the K-weighting state of channel c at its start against the truth, the
    // state the part before ended in, and returns the true state at the part's end. Where the two differ,
    // the part's frames are weighted again from the truth, with the guess carried alongside, and every
    // segment sum they touch is summed again, until the two states are the same at a segment's end: from
    // there on the part's own outputs are the true ones. Where they never meet (the filter rings on below
    // the last bit through silence), the whole part is weighted again, and its end becomes the true end.
    KState<double> settle(PartStream& part, unsigned c, KState<double> truth,
                          std::span<const double> samples) {
        const std::uint64_t end = std::min(part.last(), setup_.weightedFrames());
        if (part.first() >= end) {
            return truth;
        }
        KState<double> guess = part.start(c);
        if (sameState(truth, guess)) {
            return part.end(c);
        }
        const auto& edges = setup_.plan.edges;
        const unsigned channels = setup_.channels;
        std::size_t segment = setup_.segmentOf(part.first());
        std::size_t headRun = 0;
        double segmentSum = 0.0;
        for (std::uint64_t f = part.first(); f < end;) {
            const std::uint64_t runEnd = std::min({end, (f / kChunk + 1) * kChunk, edges[segment + 1]});
            double sum = 0.0;
            for (; f < runEnd; ++f) {
                const double x = samples[f * channels + c];
                const double z = kWeigh(truth, x, setup_.weighting);
                sum += z * z;
                kWeigh(guess, x, setup_.weighting);
            }
            const bool segmentEnds = f == edges[segment + 1];
            if (segment == part.headSegment()) {
                part.head()[headRun++][c] = sum;
            } else {
                segmentSum += sum;
                if (segmentEnds || f == end) {
                    segmentSums_[segment * channels + c] = segmentSum;
                    segmentSum = 0.0;
                }
            }
            if (segmentEnds) {
                ++segment;
            }
            if ((segmentEnds || f == end) && sameState(truth, guess)) {
                return part.end(c);
            }
        }
        return truth;
    }

    MeterSetup setup_;
    std::vector<double> segmentSums_;
    // The largest output any part has found so far, which lets every part skip more chunks.
    std::atomic<double> sharedPeak_{0.0};
    double peak_ = 0.0;
};

// The magnitude of the larger pole of a biquad with subtracted feedback, y = ... - a1 y[n-1] - a2 y[n-2].
double poleRadius(const r128::KBiquad& s) {
    const double discriminant = s.a1 * s.a1 - 4.0 * s.a2;
    if (discriminant < 0.0) {
        return std::sqrt(s.a2);
    }
    return (std::fabs(s.a1) + std::sqrt(discriminant)) / 2.0;
}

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
    result.rangeBlocks = gated;
    result.loudnessRange =
        gated == 0 ? 0.0 : percentile(loudness, gated, 0.05) - percentile(loudness, gated, 0.9);
    result.maxShortTermLoudness = maxLoudness;
}

} // namespace

std::uint64_t loudnessLeadInFrames(double rate) {
    const std::optional<r128::KWeighting> weighting = r128::kWeightingFor(rate);
    if (!weighting) {
        return 0;
    }
    // The state's trace shrinks by the slowest pole's radius per frame; 2^-120 of it lies far below the
    // last bit of any state, even after the near-double pole of the high-pass has grown it a little.
    const double radius = std::max(poleRadius(weighting->shelf), poleRadius(weighting->highPass));
    return static_cast<std::uint64_t>(std::ceil(120.0 * std::log(2.0) / -std::log(radius)));
}

LoudnessStatus measureLoudness(std::span<const double> samples, std::uint64_t frames, unsigned channels,
                               double rate, double fullScale, LoudnessMeasurement& result,
                               AudioFile* progressJob) {
    return measureLoudnessInParts(samples, frames, channels, rate, fullScale, result, partsFor(frames),
                                  loudnessLeadInFrames(rate), progressJob);
}

LoudnessStatus measureLoudnessInParts(std::span<const double> samples, std::uint64_t frames,
                                      unsigned channels, double rate, double fullScale,
                                      LoudnessMeasurement& result, unsigned parts, std::uint64_t leadIn,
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
        meter.stream(samples, frames, parts, leadIn, progress);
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
