#include "dsp/phono/pop_click.h"

#include "dsp/filter_primitives.h"
#include "dsp/noise/noise_stage.h"
#include "dsp/sample_pair.h"
#include "dsp/split_frames.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace aurelith {
namespace {

// The 2 kHz crossover of crackle mode: Butterworth low-pass and high-pass sections (Q 0.707, prewarped
// bilinear transform) that share one denominator; b1 is 2 b0 for the low-pass and -2 b0 for the high-pass.
struct CrossoverRow {
    double rate;
    double c1;
    double c2;
    double lowB0;
    double highB0;
};

// clang-format off
constexpr std::array<CrossoverRow, 4> kCrossover{{
    {44100.0, 1.60105229772851, -0.668327213336304, 0.016818728901948, 0.817344877766205},
    {48000.0, 1.63295500774148, -0.690559423196119, 0.014401103863659, 0.8308786077344},
    {88200.0, 1.79907161659565, -0.817487356709623, 0.004603935028493, 0.904139743326319},
    {96000.0, 1.81531791567421, -0.830982222409013, 0.003916076683699, 0.911575034520807},
}};
// clang-format on

// The first pass judges each channel alone and runs only when the channels correlate weakly, that is when
// a click in both channels cannot be told from the music by the side signal.
constexpr double kFirstPassBelowCorrelation = 20.0;
constexpr kernel::ClickPass kFirstPass{16.0, false, 0.0, -14.0};
constexpr kernel::ClickPass kSecondPass{14.0, true, 9.0, -16.0};

// A look-ahead this long would come from a frame rate no stage is built for; it is refused as a fault.
constexpr std::uint64_t kLookAheadLimit = 150;

// The frame flags of a pass: a hit bit and a mark (to be repaired) bit per channel.
constexpr std::uint8_t kHit[2] = {0x01, 0x02};
constexpr std::uint8_t kMark[2] = {0x04, 0x08};

// The result of comparing two Pairs: lanes of all ones or all zeros.
typedef std::int64_t PairMask __attribute__((vector_size(2 * sizeof(std::int64_t))));

// 20 log10(|v| / RMS) for an RMS window of window frames whose squares sum to sum: the ratio by which
// samples are judged and repaired.
double levelRatio(double v, double sum, double window) {
    return 20.0 * std::log10(std::abs(v) / std::sqrt(sum / window));
}

// Whether levelRatio(v, sum, window) > dB. The squares decide without a logarithm; only a sample within a
// hair of the threshold, where their rounding and that of the ratio could disagree, and a window that is
// not plainly positive, take the ratio itself, so that every decision is the ratio's.
class ThresholdTest {
public:
    ThresholdTest(double dB, std::uint64_t window)
        : dB_(dB), window_(static_cast<double>(window)), inverseWindow_(1.0 / window_),
          above_(std::pow(10.0, dB / 10.0) * (1.0 + kTolerance)),
          below_(std::pow(10.0, dB / 10.0) * (1.0 - kTolerance)) {}

    bool passes(double v, double sum) const {
        const double meanSquare = sum * inverseWindow_;
        if (meanSquare > 0.0) {
            const double square = v * v;
            if (square > meanSquare * above_) {
                return true;
            }
            if (square < meanSquare * below_) {
                return false;
            }
        } else if (sum == 0.0) {
            // Against an RMS of 0 any sound is infinitely loud and silence has no ratio at all.
            return v != 0.0;
        }
        return levelRatio(v, sum, window_) > dB_;
    }

    // 1 / window: passes() takes the mean square of a window as its sum times this.
    double inverseWindow() const { return inverseWindow_; }

    // For both channels at once, the two tests of passes() by the squares alone: squares plainly above and
    // plainly below the threshold of meanSquares.
    PairMask above(Pair squares, Pair meanSquares) const { return squares > meanSquares * above_; }
    PairMask below(Pair squares, Pair meanSquares) const { return squares < meanSquares * below_; }

private:
    static constexpr double kTolerance = 1e-9;
    double dB_;
    double window_;
    double inverseWindow_;
    double above_;
    double below_;
};

// Where the RMS window of frame n lies: frames n - half + 1 to n + ahead, held at the first and at the last
// window frames of the track. From frame half up to moveEnd each frame moves it on by one: frame n + ahead
// enters and frame n - half leaves.
struct WindowGeometry {
    explicit WindowGeometry(std::uint64_t frames, std::uint64_t window)
        : window(window), half(window / 2), ahead(window - window / 2), moveEnd(frames - ahead) {}

    std::uint64_t window;
    std::uint64_t half;
    std::uint64_t ahead;
    std::uint64_t moveEnd;
};

// The flagging of a pass keeps the window sums at every multiple of this many frames (as they are before that
// frame moves the window), so that its repair can start at any of them without running the sums from the
// first frame.
constexpr std::uint64_t kCheckpointFrames = 1024;

double squareOf(const double* x, std::uint64_t n, std::size_t c) {
    return x[2 * n + c] * x[2 * n + c];
}

// The sums of the squares of both channels over the first window frames, added in frame order.
void firstWindowSums(const double* x, std::uint64_t window, double sums[2]) {
    sums[0] = 0.0;
    sums[1] = 0.0;
    for (std::uint64_t k = 0; k < window; ++k) {
        sums[0] += squareOf(x, k, 0);
        sums[1] += squareOf(x, k, 1);
    }
}

// Calls body(n, sum0, sum1) for the frames n of [first, last) with the sums of the squares of each channel
// over the window of frame n; sums holds them before first and is left holding them after last - 1. Each
// frame that moves the window adds the square that enters less the square that leaves, which leaving(k, c)
// gives for frame k. A rounding of this running sum is never undone, so the sums at a frame depend on every
// frame before it: a sweep only ever takes them up where a run from the first frame in this one order left
// them, and so every sweep sees, to the bit, the same sums at the same frame.
template <class Leaving, class Body>
void runSums(const double* x, const WindowGeometry& g, std::uint64_t first, std::uint64_t last,
             double sums[2], Leaving leaving, Body body) {
    double sum0 = sums[0];
    double sum1 = sums[1];
    // In locals, which the flags that body writes cannot alias.
    const std::uint64_t half = g.half;
    const std::uint64_t ahead = g.ahead;
    const std::uint64_t moveFirst = std::clamp(half, first, last);
    const std::uint64_t moveLast = std::clamp(g.moveEnd, moveFirst, last);
    // body is called from this one place, so that the compiler inlines it into the loop.
    for (std::uint64_t n = first; n < last; ++n) {
        if (n >= moveFirst && n < moveLast) {
            const std::uint64_t entering = n + ahead;
            const std::uint64_t leavingFrame = n - half;
            sum0 += squareOf(x, entering, 0) - leaving(leavingFrame, std::size_t{0});
            sum1 += squareOf(x, entering, 1) - leaving(leavingFrame, std::size_t{1});
        }
        body(n, sum0, sum1);
    }
    sums[0] = sum0;
    sums[1] = sum1;
}

// The first frame of [from, to) whose flags have one of bits, or to; eight frames are tested at once.
std::uint64_t nextWith(const std::uint8_t* flags, std::uint64_t from, std::uint64_t to, std::uint8_t bits) {
    constexpr std::uint64_t kEveryByte = 0x0101010101010101;
    const std::uint64_t mask = kEveryByte * bits;
    std::uint64_t k = from;
    for (; k + 8 <= to; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, flags + k, sizeof word);
        word &= mask;
        if (word != 0) {
            const int bit =
                std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
            return k + static_cast<std::uint64_t>(bit) / 8;
        }
    }
    while (k < to && (flags[k] & bits) == 0) {
        ++k;
    }
    return k;
}

// The parts a pass over frames is split into: at most parts, each at least two windows long, so that the
// frames one part leaves alone for its neighbours (see Part) lie inside it.
unsigned usableParts(std::uint64_t frames, std::uint64_t window, unsigned parts) {
    const std::uint64_t most = std::min<std::uint64_t>(kMaxParts, frames / (2 * window));
    return static_cast<unsigned>(std::clamp<std::uint64_t>(parts, 1, std::max<std::uint64_t>(most, 1)));
}

// What one part of a pass keeps in the work buffer. A part reads the samples of the window frames before
// it and after it, which its neighbours repair at the same time; so when the pass is split each part repairs
// its own first and last window frames into edges, and the samples go back into place once all parts have
// finished. saved holds the squares of the part's marked samples as they were before their repair, which
// the window sums still take away when those frames leave the window: 2 x savedLength doubles, savedLength a
// power of two above half, frame k at k & savedMask.
struct Part {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t edge = 0;
    double* firstEdge = nullptr;
    double* lastEdge = nullptr;
    double* saved = nullptr;
    std::uint64_t savedMask = 0;
};

// The layout of the work buffer: the window sums at every checkpoint, then for each part its edges and its
// saved squares.
struct WorkLayout {
    WorkLayout(std::uint64_t frames, std::uint64_t window, unsigned parts)
        : checkpoints(2 * ((frames + kCheckpointFrames - 1) / kCheckpointFrames)),
          edge(parts > 1 ? window : 0), savedLength(std::bit_ceil(window)),
          perPart(4 * edge + 2 * savedLength) {}

    std::size_t total(unsigned parts) const { return checkpoints + parts * perPart; }

    Part part(double* work, unsigned index, std::uint64_t first, std::uint64_t last) const {
        double* own = work + checkpoints + index * perPart;
        return {first, last, edge, own, own + 2 * edge, own + 4 * edge, savedLength - 1};
    }

    std::uint64_t checkpoints;
    std::uint64_t edge;
    std::uint64_t savedLength;
    std::uint64_t perPart;
};

// Flags the hits of both channels in the frames of one part and counts them. The part first runs the sums
// alone over all frames before it, the only way to have them at its first frame to the bit; it keeps them in
// start, and the sums at each checkpoint it meets in checkpoints.
template <bool UseSide>
std::array<std::uint64_t, 2> flagHits(const double* x, const WindowGeometry& g, const kernel::ClickPass& pass,
                                      std::uint64_t first, std::uint64_t last, std::uint8_t* flags,
                                      double* checkpoints, double start[2], PartProgress& progress) {
    const ThresholdTest sampleTest(pass.sampleDb, g.window);
    const ThresholdTest sideTest(pass.sideDb, g.window);
    const auto fromSamples = [x](std::uint64_t k, std::size_t c) { return squareOf(x, k, c); };
    double sums[2];
    firstWindowSums(x, g.window, sums);
    runSums(x, g, 0, first, sums, fromSamples, [](std::uint64_t, double, double) {});
    start[0] = sums[0];
    start[1] = sums[1];
    std::uint64_t counts[2] = {0, 0};
    // Both channels are judged at once by their squares, most frames by the lower bound of the sample test
    // alone; a frame where the squares do not decide both channels takes the tests one by one.
    const double inverseWindow = sampleTest.inverseWindow();
    const auto judge = [&](std::uint64_t n, double sum0, double sum1) {
        const Pair v = loadPair(x + 2 * n);
        const Pair meanSquares = Pair{sum0, sum1} * inverseWindow;
        const Pair squares = v * v;
        const PairMask positive = meanSquares > Pair{};
        const PairMask below = sampleTest.below(squares, meanSquares);
        if ((below[0] & positive[0] & below[1] & positive[1]) != 0) {
            flags[n] = 0;
            return;
        }
        const double side = (x[2 * n] - x[2 * n + 1]) * 0.5;
        PairMask hits = sampleTest.above(squares, meanSquares);
        PairMask plain = hits | below;
        if constexpr (UseSide) {
            const Pair sideSquares = splat(side * side);
            const PairMask sideAbove = sideTest.above(sideSquares, meanSquares);
            plain = (plain & ~hits) | (hits & (sideAbove | sideTest.below(sideSquares, meanSquares)));
            hits &= sideAbove;
        }
        plain &= positive;
        std::uint8_t bits = 0;
        if (plain[0] != 0 && plain[1] != 0) {
            bits = static_cast<std::uint8_t>((hits[0] & kHit[0]) | (hits[1] & kHit[1]));
        } else {
            const double sums[2] = {sum0, sum1};
            for (std::size_t c = 0; c < 2; ++c) {
                if (sampleTest.passes(x[2 * n + c], sums[c]) &&
                    (!UseSide || sideTest.passes(side, sums[c]))) {
                    bits |= kHit[c];
                }
            }
        }
        counts[0] += (bits & kHit[0]) != 0 ? 1 : 0;
        counts[1] += (bits & kHit[1]) != 0 ? 1 : 0;
        flags[n] = bits;
    };
    for (std::uint64_t begin = first; begin < last;) {
        const std::uint64_t end = std::min((begin / kCheckpointFrames + 1) * kCheckpointFrames, last);
        if (begin % kCheckpointFrames == 0) {
            checkpoints[2 * (begin / kCheckpointFrames)] = sums[0];
            checkpoints[2 * (begin / kCheckpointFrames) + 1] = sums[1];
        }
        runSums(x, g, begin, end, sums, fromSamples, judge);
        // The sweep judges both channels and so counts for two passes over the frames, one per channel.
        progress.count(2 * (end - begin));
        begin = end;
    }
    return {counts[0], counts[1]};
}

// Sets every marked sample of one part that is louder than its local RMS to levelDb below it, sign kept. The
// RMS is that of the samples before the repair, as the flagging saw them. Stretches between checkpoints that
// hold no mark are skipped; the others take up the sums at their checkpoint (or at the part's first frame).
void repairMarked(double* x, const WindowGeometry& g, double levelDb, const std::uint8_t* flags,
                  const double* checkpoints, const double start[2], const Part& part,
                  PartProgress& progress) {
    const double w = static_cast<double>(g.window);
    constexpr std::uint8_t kAnyMark = kMark[0] | kMark[1];
    std::copy(x + 2 * part.first, x + 2 * (part.first + part.edge), part.firstEdge);
    std::copy(x + 2 * (part.last - part.edge), x + 2 * part.last, part.lastEdge);
    double* saved[2] = {part.saved, part.saved + part.savedMask + 1};
    const auto original = [&](std::uint64_t k, std::size_t c) {
        return k >= part.first && (flags[k] & kMark[c]) != 0 ? saved[c][k & part.savedMask]
                                                             : squareOf(x, k, c);
    };
    const auto repair = [&](std::uint64_t n, double sum0, double sum1) {
        const std::uint8_t bits = flags[n];
        if ((bits & kAnyMark) == 0) {
            return;
        }
        const double channelSums[2] = {sum0, sum1};
        double* const target = n < part.first + part.edge ? part.firstEdge + 2 * (n - part.first)
                               : n >= part.last - part.edge
                                   ? part.lastEdge + 2 * (n - (part.last - part.edge))
                                   : x + 2 * n;
        for (std::size_t c = 0; c < 2; ++c) {
            if ((bits & kMark[c]) != 0) {
                const double v = x[2 * n + c];
                saved[c][n & part.savedMask] = v * v;
                const double ratio = levelRatio(v, channelSums[c], w);
                if (ratio > 0.0) {
                    target[c] = v * std::pow(10.0, (levelDb - ratio) / 20.0);
                }
            }
        }
    };
    for (std::uint64_t begin = part.first; begin < part.last;) {
        const std::uint64_t end = std::min((begin / kCheckpointFrames + 1) * kCheckpointFrames, part.last);
        if (nextWith(flags, begin, end, kAnyMark) < end) {
            double sums[2];
            const double* from = begin == part.first ? start : checkpoints + 2 * (begin / kCheckpointFrames);
            sums[0] = from[0];
            sums[1] = from[1];
            runSums(x, g, begin, end, sums, original, repair);
        }
        progress.count(end - begin);
        begin = end;
    }
}

double percentOf(std::uint64_t count, std::uint64_t frames) {
    return static_cast<double>(count) * 100.0 / static_cast<double>(frames);
}

} // namespace

namespace kernel {

PopClickLengths popClickLengths(double fs) {
    return {static_cast<std::uint64_t>(0.02 * fs), static_cast<std::uint64_t>(0.00057 * fs),
            static_cast<std::uint64_t>(0.00035 * fs)};
}

std::uint64_t markEvents(std::span<std::uint8_t> flags, std::uint8_t hit, std::uint8_t mark,
                         std::uint64_t lookAhead, std::uint64_t margin) {
    const std::uint64_t frames = flags.size();
    std::uint64_t marked = 0;
    // The first frame that no earlier event has marked: a frame is repaired once, with its own ratio.
    std::uint64_t unmarked = 0;
    std::uint64_t n = nextWith(flags.data(), 0, frames, hit);
    while (n < frames) {
        // The event stays open while the look-ahead of the next frame holds a hit. Every frame up to that
        // hit has it in its own look-ahead, so the scan resumes after it: each frame is scanned about once.
        const std::uint64_t start = n;
        std::uint64_t lastHit = n;
        for (;;) {
            const std::uint64_t from = lastHit + 1;
            if (from >= frames) {
                return marked;
            }
            const std::uint64_t to = std::min(from + lookAhead, frames);
            const std::uint64_t k = nextWith(flags.data(), from, to, hit);
            if (k == to) {
                break;
            }
            lastHit = k;
        }
        const std::uint64_t first = std::max(start > margin ? start - margin : 0, unmarked);
        const std::uint64_t last = std::min(lastHit + margin, frames - 1);
        for (std::uint64_t k = first; k <= last; ++k) {
            flags[k] |= mark;
        }
        marked += last + 1 - first;
        unmarked = last + 1;
        n = nextWith(flags.data(), last + 1, frames, hit);
    }
    return marked;
}

std::size_t clickPassWork(std::uint64_t frames, const PopClickLengths& lengths, unsigned parts) {
    const unsigned usable = usableParts(frames, lengths.window, parts);
    return WorkLayout(frames, lengths.window, usable).total(usable);
}

std::array<std::uint64_t, 2> clickPass(std::span<double> stereo, const PopClickLengths& lengths,
                                       const ClickPass& pass, unsigned parts, std::span<std::uint8_t> flags,
                                       std::span<double> work, ProgressCountdown& progress) {
    const std::uint64_t frames = flags.size();
    parts = usableParts(frames, lengths.window, parts);
    const WorkLayout layout(frames, lengths.window, parts);
    const WindowGeometry geometry(frames, lengths.window);
    double* x = stereo.data();
    double* checkpoints = work.data();
    // Per part: its hits of both channels and the window sums at its first frame.
    std::array<std::array<std::uint64_t, 2>, kMaxParts> partCounts{};
    std::array<std::array<double, 2>, kMaxParts> starts{};
    splitFrames(parts, frames, 2, progress,
                [&](unsigned part, std::uint64_t first, std::uint64_t last, PartProgress& partProgress) {
                    partCounts[part] = pass.useSide
                                           ? flagHits<true>(x, geometry, pass, first, last, flags.data(),
                                                            checkpoints, starts[part].data(), partProgress)
                                           : flagHits<false>(x, geometry, pass, first, last, flags.data(),
                                                             checkpoints, starts[part].data(), partProgress);
                });
    std::array<std::uint64_t, 2> counts{0, 0};
    for (unsigned part = 0; part < parts; ++part) {
        counts[0] += partCounts[part][0];
        counts[1] += partCounts[part][1];
    }
    // Events are grouped in one walk over the flags, which a split would have to start inside an open event;
    // the walk takes a small part of the time of the sweeps.
    std::uint64_t marked = 0;
    for (std::size_t c = 0; c < 2; ++c) {
        if (counts[c] != 0) {
            marked += markEvents(flags, kHit[c], kMark[c], lengths.lookAhead, lengths.margin);
        }
        progress.tick(frames);
    }
    if (marked == 0) {
        progress.tick(frames);
        return counts;
    }
    std::array<Part, kMaxParts> repairs;
    splitFrames(parts, frames, 1, progress,
                [&](unsigned part, std::uint64_t first, std::uint64_t last, PartProgress& partProgress) {
                    repairs[part] = layout.part(work.data(), part, first, last);
                    repairMarked(x, geometry, pass.levelDb, flags.data(), checkpoints, starts[part].data(),
                                 repairs[part], partProgress);
                });
    // Now that no part reads them any more, the edges go back into place.
    for (unsigned part = 0; part < parts; ++part) {
        const Part& p = repairs[part];
        std::copy(p.firstEdge, p.firstEdge + 2 * p.edge, x + 2 * p.first);
        std::copy(p.lastEdge, p.lastEdge + 2 * p.edge, x + 2 * (p.last - p.edge));
    }
    return counts;
}

} // namespace kernel

void PopClick_Crackle(AudioFile& job, std::span<double> stereo, bool popClick, bool crackle) {
    if (!popClick && !crackle) {
        reportInternalFault(job.error, "bPopClickRemoval or bCrackleRemoval must be set in %s", __func__);
        return;
    }
    const CrossoverRow* crossover = rowForJobRate(job, kCrossover, __func__);
    if (crossover == nullptr) {
        return;
    }
    const std::uint64_t frames = job.dstFrames;
    if (stereo.size() / 2 < frames) {
        reportInternalFault(job.error, "Unexpected buffer size in %s", __func__);
        return;
    }
    const kernel::PopClickLengths lengths = kernel::popClickLengths(job.dstFrameRate);
    if (lengths.lookAhead >= kLookAheadLimit) {
        reportInternalFault(job.error, "Buffer overrun failure in %s", __func__);
        return;
    }
    if (lengths.window >= frames) {
        logLine("<WARNING>  Track is too short to perform Pop-Click Removal");
        job.error &= kErrorCancelled;
        return;
    }

    logLine("<Info>  Pop-Click Removal");
    job.setText(&RowTexts::stateTableText, "Pop-Click Removal: Allocating buffers...");
    job.postRefresh();
    const unsigned parts = partsFor(frames);
    SpillVector<std::uint8_t> flags;
    SampleBuffer work;
    SampleBuffer lowBand;
    if (!allocateBuffer(job, flags, frames) ||
        !allocateBuffer(job, work, kernel::clickPassWork(frames, lengths, parts)) ||
        (crackle && !allocateBuffer(job, lowBand, 2 * frames))) {
        return;
    }
    job.setText(&RowTexts::stateTableText, "Pop-Click Removal...");
    job.postRefresh();
    job.updateProgressTableText(0);

    const bool firstPass = job.ccc < kFirstPassBelowCorrelation;
    const std::uint64_t passes = 5 + (firstPass ? 5 : 0) + (crackle ? 8 : 0);
    ProgressCountdown progress = phaseProgress(job, passes * frames, 0, 1);
    const std::span<double> samples = stereo.first(2 * frames);
    const double c1 = crossover->c1;
    const double c2 = crossover->c2;

    if (crackle) {
        // The low band of the untouched input comes back unchanged; only the band above it is repaired.
        const BiquadCoefficients lowPass{crossover->lowB0, 2.0 * crossover->lowB0, crossover->lowB0, c1, c2};
        kernel::biQuad(samples, lowBand, frames, 2, lowPass, false, progress);
        kernel::biQuad(lowBand, lowBand, frames, 2, lowPass, true, progress);
    }
    if (firstPass) {
        const auto counts = kernel::clickPass(samples, lengths, kFirstPass, parts, flags, work, progress);
        for (unsigned long c = 0; c < 2; ++c) {
            logFormat("<Info>  Pop/click pass 1 : channel = %lu, samples over threshold = %lu (%.6f%%)", c,
                      static_cast<unsigned long>(counts[c]), percentOf(counts[c], frames));
        }
    }
    const auto counts = kernel::clickPass(samples, lengths, kSecondPass, parts, flags, work, progress);
    for (unsigned long c = 0; c < 2; ++c) {
        logFormat("<Info>  Pop/click pass 2 : channel = %lu, samples over threshold = %lu (%.3f%%)", c,
                  static_cast<unsigned long>(counts[c]), percentOf(counts[c], frames));
    }
    if (crackle) {
        const BiquadCoefficients highPass{crossover->highB0, -2.0 * crossover->highB0, crossover->highB0, c1,
                                          c2};
        kernel::biQuad(samples, samples, frames, 2, highPass, false, progress);
        kernel::biQuad(samples, samples, frames, 2, highPass, true, progress);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = lowBand[i] + samples[i];
        }
    }
    job.updateProgressTableText(100);
    job.error &= kErrorCancelled;
}

} // namespace aurelith
